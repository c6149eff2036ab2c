#pragma once

// When two stored addresses are the same page. The store's own duplicate rule
// compares the trimmed text exactly; this finds more and leaves the decision to
// the user. Two keys: equal "same" keys are addresses a browser asks for as the
// one request; equal "similar" keys differ only in tracking parameters or a
// leading "www.", which is usually, not always, the same page.

#include <QByteArray>
#include <QString>

namespace linkory {

// Bytes (an escaped address, ASCII unless a host could not be converted): cheap to hash and compare.
struct PageKeys {
    QByteArray same;
    QByteArray similar;
};

// Both keys of an address as stored. Scheme and host letter case, the default
// port, an empty path and "/", an escape and its character (reserved ones such
// as %2F, %3F, %26, %3D, %23 excepted: decoding them changes the address), a
// punycode host and its Unicode form and an empty fragment make no difference;
// path case, query values and the scheme do. Text without a scheme is its own key.
PageKeys page_keys(const QString& url);

inline QString same_page_key(const QString& url) { return QString::fromUtf8(page_keys(url).same); }
inline QString similar_page_key(const QString& url) { return QString::fromUtf8(page_keys(url).similar); }

// Whether a query parameter's name is one of the well-known tracking ones (utm_*, spm, from, fbclid, …).
bool is_tracking_parameter(QStringView name);

} // namespace linkory
