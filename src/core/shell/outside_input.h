#pragma once

// Helpers for text that comes from outside (files, replies, pasted strings).

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace linkory {

// How deep outside JSON may nest where it becomes a tree that is copied or
// written out recursively (replies, payloads): far beyond any real document.
constexpr int JSON_DEPTH_LIMIT = 64;

// How deep a bookmark store or file may nest (JSON levels, two per folder) before
// it is refused: no browser writes anything near it (Chromium's own reader stops
// at 200), and below it reading costs memory linear in the file.
constexpr int STORE_DEPTH_LIMIT = 200000;
inline const QString STORE_TOO_DEEP = QStringLiteral("书签文件的文件夹嵌套过深，无法读取");

// How many objects (bookmarks and folders) and values a bookmark store or file may
// hold before it is refused: a big real profile holds some ten thousand, and the
// tree read into memory costs some hundred bytes per value.
constexpr std::size_t STORE_OBJECT_LIMIT = 500000;
constexpr std::size_t STORE_VALUE_LIMIT = 10000000;
inline const QString STORE_TOO_MANY = QStringLiteral("书签文件的条目过多（超过 50 万个），无法读取");

// Whether a JSON text holds at most `objects` objects and about `values` values
// (counted by their separators). Linear, ignores what is inside strings.
bool json_counts_within(const char* data, std::size_t size, std::size_t objects = STORE_OBJECT_LIMIT,
                        std::size_t values = STORE_VALUE_LIMIT);
inline bool json_counts_within(const QByteArray& bytes, std::size_t objects = STORE_OBJECT_LIMIT,
                               std::size_t values = STORE_VALUE_LIMIT)
{
    return json_counts_within(bytes.constData(), static_cast<std::size_t>(bytes.size()), objects, values);
}

// Whether the arrays and objects of a JSON text nest at most `limit` deep.
// Linear, ignores brackets inside strings, and does not check the syntax.
bool json_depth_within(const char* data, std::size_t size, int limit = JSON_DEPTH_LIMIT);
inline bool json_depth_within(const QByteArray& bytes, int limit = JSON_DEPTH_LIMIT)
{
    return json_depth_within(bytes.constData(), static_cast<std::size_t>(bytes.size()), limit);
}

// UTF-8 bytes as text; every maximal invalid sequence becomes one U+FFFD, as
// the Unicode standard recommends (and as browsers decode).
QString decode_utf8_lossy(const char* data, std::size_t size);
inline QString decode_utf8_lossy(const QByteArray& bytes)
{
    return decode_utf8_lossy(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A name or title from outside (a file, a browser, a payload) as it may be stored
// and shown: control characters (C0, DEL, C1) and the invisible characters that
// reorder or hide text (bidirectional controls, zero-width spaces, byte-order
// marks) are dropped, line and tab characters become blanks. A zero-width joiner
// stays inside an emoji sequence, where it joins two pictures into one. The text
// comes back shared and unchanged when nothing needs removing.
QString clean_outside_name(const QString& text);

// Whether a character is one that clean_outside_name drops or replaces (the
// emoji joiner included), for code that escapes rather than removes.
bool is_invisible_control(char32_t c);

} // namespace linkory
