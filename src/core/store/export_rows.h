#pragma once

// The bookmark file export's reading side: the chosen categories' rows streamed
// as the stored UTF-8 bytes (Database::visit_for_export).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Most texts are ASCII: checked inline, without the validator's call (the export's hot path).
inline bool ascii_only(const char* data, std::size_t size)
{
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        seen |= word;
    }
    for (; i < size; ++i)
        seen |= static_cast<unsigned char>(data[i]);
    return (seen & 0x8080808080808080ULL) == 0;
}

bool valid_non_ascii_utf8(const char* data, std::size_t size);

// Whether the bytes are valid UTF-8.
inline bool valid_utf8(const char* data, std::size_t size)
{
    return ascii_only(data, size) || valid_non_ascii_utf8(data, size);
}

} // namespace linkory
