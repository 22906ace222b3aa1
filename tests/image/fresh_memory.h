// In the test programs that link fresh_memory.cpp, every operator new (and
// so every raster, vector and string) hands out memory filled with one
// chosen byte, so that a decode whose result depends on memory it never
// wrote shows up as two different results.
#pragma once

#include <cstddef>
#include <optional>

namespace imgtest {

// nullopt leaves fresh memory as the allocator gives it.
void fill_fresh_memory_with(std::optional<unsigned char> byte);

// The largest block asked for since the last reset: a decoder that refuses a
// file before allocating its pixels leaves it small.
std::size_t largest_fresh_block();
void reset_largest_fresh_block();

}  // namespace imgtest
