#pragma once

// The loops behind reader::read_plain_integers: one for the x86-64 baseline, one for
// processors with AVX2 (in a unit of its own, built for them; call it only where
// avx2_usable()).
//
// Each takes the plain tokens at `pos` — whitespace, then 1 to 9 digits, then whitespace;
// see reader::read_plain_integers — stores up to `count` of their values in `out`, and moves
// `pos` past the last one taken. They read only below `end`, and from 8 bytes before `pos`
// on, and stop where fewer than 72 bytes are left, before a token of any other form, or
// before a byte that is neither a digit nor whitespace. Returns how many were taken. `pos`
// must not be inside a run of digits: if it is a digit, the byte before it is not.

#include <cstddef>
#include <cstdint>

namespace common::plain_scan {

std::size_t scan_baseline(const char*& pos, const char* end, std::int32_t* out, std::size_t count);
std::size_t scan_avx2(const char*& pos, const char* end, std::int32_t* out, std::size_t count);

// True when the processor runs scan_avx2 (AVX2, BMI1 and POPCNT).
bool avx2_usable();

}  // namespace common::plain_scan
