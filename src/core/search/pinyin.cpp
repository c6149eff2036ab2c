#include "core/search/pinyin.h"

#include <algorithm>
#include <iterator>

namespace linkory::pinyin {

namespace {
#include "core/search/pinyin_data.inc"
} // namespace

std::span<const uint16_t> readings(char32_t c)
{
    uint16_t set = 0;
    if (c >= PINYIN_DENSE_FIRST && c <= PINYIN_DENSE_LAST) {
        set = PINYIN_DENSE_SET[c - PINYIN_DENSE_FIRST];
    } else {
        const auto* end = std::end(PINYIN_SPARSE);
        const auto* found = std::lower_bound(std::begin(PINYIN_SPARSE), end, c,
                                             [](const auto& entry, char32_t code) { return entry.code < code; });
        if (found != end && found->code == c)
            set = found->set;
    }
    if (set == 0)
        return {};
    return {PINYIN_SET_ITEMS + PINYIN_SET_START[set], PINYIN_SET_ITEMS + PINYIN_SET_START[set + 1]};
}

const char* syllable(uint16_t index)
{
    return index < std::size(PINYIN_SYLLABLES) ? PINYIN_SYLLABLES[index] : "";
}

int syllable_count() { return static_cast<int>(std::size(PINYIN_SYLLABLES)); }

QStringList readings_of(char32_t c)
{
    QStringList out;
    for (const uint16_t index : readings(c))
        out << QString::fromLatin1(syllable(index));
    return out;
}

} // namespace linkory::pinyin
