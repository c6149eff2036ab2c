#include "core/shell/outside_input.h"

#include <QList>

namespace linkory {

bool json_depth_within(const char* data, std::size_t size, int limit)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

bool json_counts_within(const char* data, std::size_t size, std::size_t objects, std::size_t values)
{
    std::size_t seen_objects = 0;
    std::size_t seen_values = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '{':
            if (++seen_objects > objects)
                return false;
            [[fallthrough]];
        case '[':
        case ',':
            if (++seen_values > values)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

QString decode_utf8_lossy(const char* data, std::size_t size)
{
    // Fast path: valid UTF-8 needs no repair (Qt's decoder would replace
    // byte by byte where a sequence is cut off).
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    QString out;
    out.reserve(static_cast<qsizetype>(size));
    std::size_t i = 0;
    std::size_t clean_start = 0;
    const auto flush = [&](std::size_t end) {
        if (end > clean_start)
            out += QString::fromUtf8(data + clean_start, static_cast<qsizetype>(end - clean_start));
    };
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The bounds of the second byte depend on the lead (no overlong forms,
        // no surrogates, nothing above U+10FFFF); later bytes are 80..BF.
        int need = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        std::size_t j = i + 1;
        bool valid = need > 0;
        for (int k = 0; valid && k < need; ++k, ++j) {
            if (j >= size || bytes[j] < low || bytes[j] > high) {
                valid = false;
                break;
            }
            low = 0x80;
            high = 0xBF;
        }
        if (valid) {
            i = j;
            continue;
        }
        // The maximal invalid sequence: the lead and the continuation bytes it
        // accepted before failing (just the lead when it cannot begin a sequence).
        flush(i);
        out += QChar(QChar::ReplacementCharacter);
        i = need > 0 ? j : i + 1;
        clean_start = i;
    }
    flush(size);
    return out;
}

namespace {

// Line and tab characters read as blanks: a title broken over lines in a file keeps its words apart.
bool is_blank_control(char32_t c)
{
    return c == u'\t' || c == u'\n' || c == 0x0B || c == 0x0C || c == u'\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// The pictures an emoji sequence joins, and what may stand between a picture and
// its joiner (a presentation selector, a skin tone, a keycap).
bool is_pictograph(char32_t c)
{
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2190 && c <= 0x21FF) || c == 0x00A9 || c == 0x00AE ||
           c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139;
}

bool continues_pictograph(char32_t c) { return c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF); }

} // namespace

bool is_invisible_control(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return true;
    if (c < 0x061C)
        return false;
    return c == 0x061C                      // Arabic letter mark
           || c == 0x180E                   // Mongolian vowel separator
           || (c >= 0x200B && c <= 0x200F)  // zero-width space, non-joiner, joiner, marks LRM and RLM
           || (c >= 0x2028 && c <= 0x202E)  // line and paragraph separators, embeddings and overrides
           || (c >= 0x2060 && c <= 0x206F)  // word joiner, invisible operators, isolates, deprecated formats
           || c == 0xFEFF                   // byte-order mark, zero-width no-break space
           || (c >= 0xFFF9 && c <= 0xFFFB); // interlinear annotations
}

QString clean_outside_name(const QString& text)
{
    const qsizetype size = text.size();
    qsizetype first = 0;
    while (first < size && !is_invisible_control(text.at(first).unicode()))
        ++first;
    if (first == size)
        return text;
    const QList<uint> points = text.toUcs4();
    QString out;
    out.reserve(size);
    char32_t previous = 0; // the last character kept
    for (qsizetype i = 0; i < points.size(); ++i) {
        const auto c = static_cast<char32_t>(points.at(i));
        if (!is_invisible_control(c)) {
            out.append(QChar::fromUcs4(c));
            previous = c;
            continue;
        }
        if (is_blank_control(c)) {
            out.append(QLatin1Char(' '));
            previous = u' ';
        } else if (c == 0x200D && (is_pictograph(previous) || continues_pictograph(previous)) &&
                   i + 1 < points.size() && is_pictograph(static_cast<char32_t>(points.at(i + 1)))) {
            out.append(QChar(0x200D));
            previous = c;
        }
    }
    return out;
}

} // namespace linkory
