/*
 * Builds two comparison keys from the UTF-8 bytes of an address. page_keys cuts the text into
 * scheme, authority, path, query and fragment, writes each in one spelling into the `same` buffer
 * and notes where host and query land. The similar key is then cut out of that finished buffer by
 * those offsets, so it works on text that is already normalised. The helpers before it handle
 * escapes, host names, default ports and tracking parameters.
 */
#include "core/tidy/same_page.h"

#include <QByteArray>
#include <QUrl>

#include <array>
#include <optional>
#include <string_view>

namespace linkory {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Gives -1 for a byte that is no hex digit, so callers check both digits of an escape with >= 0.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_unreserved(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Characters a browser escapes before it sends them, in any part.
bool must_escape(unsigned char c)
{
    // The upper bound takes in DEL and every byte of a multi-byte UTF-8 character. "%" is not
    // listed, so a stray one is copied as it stands.
    return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
           c == '{' || c == '|' || c == '}';
}

void append_escape(QByteArray& out, unsigned char c)
{
    out += '%';
    // The high four bits come first: 0xE4 gives 14 and 4, written "%E4".
    out += HEX[c >> 4];
    out += HEX[c & 15];
}

// One spelling of a part: unreserved characters plain, everything else that a
// server reads differently (reserved characters) as given, the rest escaped
// with capital digits, so that 中, %E4%B8%AD and %e4%b8%ad are one text and
// %2F stays apart from "/".
void append_part(QByteArray& out, std::string_view part, bool backslash_is_slash)
{
    for (size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c == '\\' && backslash_is_slash) {
            out += '/';
            continue;
        }
        // A "%" without two hex digits after it is no escape: "100%" stays "100%".
        if (c == '%' && i + 2 < part.size() && hex_value(part[i + 1]) >= 0 && hex_value(part[i + 2]) >= 0) {
            // "%7e" is 7 * 16 + 14 = 126, the unreserved "~", and is written plain; "%2f" is 47,
            // the reserved "/", and comes out as "%2F".
            const auto decoded = static_cast<unsigned char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
            if (is_unreserved(decoded))
                out += static_cast<char>(decoded);
            else
                append_escape(out, decoded);
            i += 2;
        } else if (must_escape(c)) {
            append_escape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

QByteArray percent_decoded(std::string_view text)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The host as a browser resolves it: letters small, an internationalised name in its punycode form.
QByteArray host_key(std::string_view host)
{
    // A bracketed IPv6 literal is only lowered; it has neither escapes to decode nor a punycode
    // form.
    if (!host.empty() && host.front() == '[')
        return QByteArray(host.data(), static_cast<qsizetype>(host.size())).toLower();
    QByteArray bytes = host.find('%') != std::string_view::npos
                           ? percent_decoded(host)
                           : QByteArray(host.data(), static_cast<qsizetype>(host.size()));
    bool ascii = true;
    for (const char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        // toAce() gives an empty result for a name it cannot convert; the lowered bytes then serve
        // as the key.
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(bytes));
        if (!ace.isEmpty())
            return ace.toLower();
    }
    return bytes.toLower();
}

// The -1 for other schemes has a second use: page_keys treats only schemes with a positive port as
// special.
int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}


// Entries must be lower case, because equal_folded folds only the name under test. The array size
// must match the number of entries: a larger one would add empty names, which would match an empty
// parameter.
constexpr std::array<std::string_view, 24> TRACKING{
    "spm",        "spm_id_from", "scm",       "from",      "fbclid",       "gclid",        "gclsrc",    "dclid",
    "msclkid",    "yclid",       "igshid",    "mc_cid",    "mc_eid",       "_hsenc",       "_hsmi",     "vd_source",
    "share_source", "share_medium", "share_from", "share_plat", "ttclid", "wbraid", "gbraid", "_gl",
};

bool equal_folded(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

bool tracking_name(std::string_view name)
{
    if (name.size() >= 4 && equal_folded(name.substr(0, 4), "utm_"))
        return true;
    for (const std::string_view known : TRACKING) {
        if (equal_folded(name, known))
            return true;
    }
    return false;
}

// The query without its tracking parameters ("a=1&utm_source=x" → "a=1"); none
// when it has none (the common case costs no copy).
std::optional<QByteArray> without_tracking(std::string_view query)
{
    // Stays unset until the first tracking parameter turns up. In "a=1&utm_source=x&b=2" the first
    // pair sets kept_until to 4, the second starts the copy with 4 - 1 = 3 bytes, "a=1", and the
    // third adds "&b=2". A query of tracking parameters alone gives a set but empty result, which
    // page_keys tells apart from an unset one.
    std::optional<QByteArray> out;
    size_t start = 0;
    size_t kept_until = 0; // everything before it is kept, when nothing was removed yet
    // The last pair sets start to size + 1 and so ends the loop; with "<=" an empty query or one
    // ending in "&" still gets its empty last pair looked at, which is kept.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const std::string_view name = pair.substr(0, pair.find('='));
        if (tracking_name(name)) {
            if (!out)
                out = QByteArray(query.data(), static_cast<qsizetype>(kept_until > 0 ? kept_until - 1 : 0));
        } else if (out) {
            if (!out->isEmpty())
                *out += '&';
            out->append(pair.data(), static_cast<qsizetype>(pair.size()));
        } else {
            kept_until = end + 1;
        }
        start = end + 1;
    }
    return out;
}

} // namespace

bool is_tracking_parameter(QStringView name) { return tracking_name(name.toUtf8().toStdString()); }

PageKeys page_keys(const QString& url)
{
    const QByteArray bytes = url.toUtf8();
    const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t colon = 0;
    // A scheme starts with a letter; digits, "+", "-" and "." count only after that.
    // "example.com/a" stops at "/", not at ":", and so has no scheme.
    while (colon < text.size() && (is_alpha(static_cast<unsigned char>(text[colon])) ||
                                   (colon > 0 && (is_digit(static_cast<unsigned char>(text[colon])) ||
                                                  text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))))
        ++colon;
    if (colon == 0 || colon >= text.size() || text[colon] != ':')
        return {bytes, bytes}; // no scheme: only the same text is the same address

    // One buffer, written once: this runs for every stored bookmark.
    QByteArray same;
    same.reserve(bytes.size() + 16);
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        same += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // This view points into `same` and may dangle once the buffer grows, so it is used for the
    // port lookup only, before anything more is appended.
    const std::string_view scheme(same.constData(), static_cast<size_t>(same.size()));
    const int port_of_scheme = default_port(scheme);
    // True for http, https, ws, wss and ftp. For these a backslash in the path counts as "/" and
    // an empty path becomes "/".
    const bool special = port_of_scheme > 0;
    same += ':';
    std::string_view rest = text.substr(colon + 1);

    // The fragment, then the query, come off the end.
    std::string_view fragment;
    // The fragment has to go first, since a "?" inside it starts no query: "/a#b?c" has none.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1); // an empty fragment is no fragment
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    // Kept apart from the text of the query, because "/a?" and "/a" get different keys.
    bool has_query = false;
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        has_query = true;
        rest = rest.substr(0, question);
    }

    qsizetype host_at = -1;
    qsizetype host_size = 0;
    std::string_view path = rest;
    const bool has_authority = rest.substr(0, 2) == "//";
    if (has_authority) {
        rest = rest.substr(2);
        size_t end = 0;
        while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\'))
            ++end;
        std::string_view authority = rest.substr(0, end);
        path = rest.substr(end);
        same += "//";
        // The last "@" ends the user part, which keeps its letter case, unlike the host.
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
            append_part(same, authority.substr(0, at), false);
            same += '@';
            authority = authority.substr(at + 1);
        }
        std::string_view port;
        const size_t bracket = authority.rfind(']');
        const size_t port_colon = authority.rfind(':');
        // A colon inside the brackets belongs to an IPv6 address. In "[::1]:8080" the last colon,
        // at 5, lies behind the bracket at 4 and starts a port; in "[::1]" it lies before it, at
        // 2.
        if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
            port = authority.substr(port_colon + 1);
            authority = authority.substr(0, port_colon);
        }
        host_at = same.size();
        // A plain ASCII host without escapes is lowered straight into the buffer; only the others
        // pay for host_key's extra copies.
        bool plain = true;
        for (const char c : authority)
            plain = plain && static_cast<unsigned char>(c) < 0x80 && c != '%';
        if (plain) {
            for (const char c : authority)
                same += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            same += host_key(authority);
        }
        host_size = same.size() - host_at;
        bool digits = true;
        for (const char c : port)
            digits = digits && is_digit(static_cast<unsigned char>(c));
        // "0080" becomes "80", so it is also recognised as the default port; a lone "0" is left.
        while (digits && port.size() > 1 && port.front() == '0')
            port.remove_prefix(1);
        // At most five digits reach stoi, so it cannot overflow. A default port and an empty one
        // ("host:") are dropped; a port that is not a number is kept as written.
        if (!port.empty() && !(digits && port.size() <= 5 && std::stoi(std::string(port)) == port_of_scheme)) {
            same += ':';
            same.append(port.data(), static_cast<qsizetype>(port.size()));
        }
    }

    if (path.empty() && has_authority && special)
        same += '/';
    else
        append_part(same, path, special);
    qsizetype query_at = -1;
    qsizetype query_end = -1;
    if (has_query) {
        same += '?';
        query_at = same.size();
        append_part(same, query, false);
        query_end = same.size();
    }
    if (!fragment.empty()) {
        same += '#';
        append_part(same, fragment, false);
    }

    // The similar key: tracking parameters and a leading "www." left out.
    const std::string_view key(same.constData(), static_cast<size_t>(same.size()));
    const bool www = host_at >= 0 && key.substr(static_cast<size_t>(host_at), 4) == "www." &&
                     key.substr(static_cast<size_t>(host_at + 4), static_cast<size_t>(host_size - 4)).find('.') !=
                         std::string_view::npos;
    std::optional<QByteArray> stripped;
    if (has_query)
        stripped = without_tracking(key.substr(static_cast<size_t>(query_at), static_cast<size_t>(query_end - query_at)));
    if (!www && !stripped)
        return {same, same};
    QByteArray similar;
    similar.reserve(same.size());
    const qsizetype head_end = has_query ? query_at - 1 : -1; // the '?'
    if (www) {
        similar.append(same.constData(), host_at);
        similar.append(same.constData() + host_at + 4, (head_end >= 0 ? head_end : same.size()) - host_at - 4);
    } else {
        similar.append(same.constData(), head_end >= 0 ? head_end : same.size());
    }
    if (has_query) {
        // When every parameter was a tracking one the "?" goes as well, so "/a?utm_source=x" meets
        // "/a". The fragment, which lies behind query_end, is added after either case.
        if (!stripped)
            similar.append(same.constData() + head_end, query_end - head_end);
        else if (!stripped->isEmpty())
            similar += '?' + *stripped;
        similar.append(same.constData() + query_end, same.size() - query_end);
    }
    return {same, similar};
}

} // namespace linkory
