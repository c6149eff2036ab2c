#pragma once

// The bytes the program holds on the heap now and at most since the last reset,
// counted by wrappers of malloc and its relatives (heap_counter.cpp), so that a
// benchmark can state a peak without sampling.

#include <cstddef>

namespace heap_counter {

std::size_t current();
std::size_t peak();
// The peak starts again from what is held now.
void reset_peak();

} // namespace heap_counter
