#pragma once

// The bookmark file export's reading side: the chosen categories' rows streamed
// as the stored UTF-8 bytes (Database::visit_for_export).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>

namespace linkory {

// What to export of one category: all its bookmarks, or only those visible by default.
struct ExportChoice {
    qint64 category_id = 0;
    bool only_unhidden = false;
};

// Receives the rows as they are read; the views hold until the call returns.
class ExportVisitor {
public:
    virtual ~ExportVisitor() = default;
    virtual void folder(QByteArrayView name) = 0;
    // added and last_visit: seconds since the epoch of the stored stamps, 0 when empty or malformed.
    virtual void entry(QByteArrayView title, QByteArrayView url, qint64 added, qint64 last_visit) = 0;
    virtual void folder_end() = 0;
};

// A text as the export keeps it: UTF-8 with a lone surrogate as U+FFFD (Qt's own
// conversion would write '?').
QByteArray export_utf8(const QString& text);

// Whether the bytes are valid UTF-8 (ASCII checked first, without the validator's call).
bool valid_utf8(const char* data, std::size_t size);

} // namespace linkory
