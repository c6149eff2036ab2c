#include "core/shell/outside_input.h"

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

} // namespace linkory
