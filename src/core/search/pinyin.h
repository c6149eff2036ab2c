#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>

namespace linkory::pinyin {

// The toneless readings of a Han character (ü written v), the most common first,
// as indices of syllable(); empty for anything else.
std::span<const uint16_t> readings(char32_t c);
const char* syllable(uint16_t index);
int syllable_count();

// The same as text, for tests and tools: "行" → {"xing", "hang", "heng"}.
QStringList readings_of(char32_t c);

} // namespace linkory::pinyin
