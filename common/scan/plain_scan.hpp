#pragma once

// The loops behind reader::read_plain_integers, one per tier (see simd.hpp), all the same
// walk (plain_scan_walk.inl) over windows of 64 bytes classified at once.
//
// Each takes the plain tokens at `pos` (whitespace, then 1 to 9 digits, then a whitespace
// byte), stores up to `count` of their values in `out`, moves `pos` past the last one taken
// and returns how many it took. It stops short of `count` only before a token of any other
// form, or before one whose last byte lies within the last `window` bytes before `end`.
//
// Buffer rules: the loops read only below `end`, and from `lookbehind` bytes before `pos` on
// (bytes there that are not part of the input must not be digits). `pos` must not be inside
// a run of digits: if *pos is a digit, pos[-1] is not.

#include <cstddef>
#include <cstdint>

#include "common/scan/window.hpp"
#include "common/simd.hpp"

namespace common::plain_scan {

// The loop of tier t; the processor must support t.
std::size_t scan(simd::tier t, const char*& pos, const char* end, std::int32_t* out,
                 std::size_t count);

// Each tier's loop, scan_<tier>: the portable one in plain_scan.cpp, the others in
// plain_scan_<tier>.cpp.
#define COMMON_SCAN_FORM(id, name, features, width, emulated) \
  std::size_t scan_##id(const char*& pos, const char* end, std::int32_t* out, std::size_t count);
COMMON_SIMD_TIERS(COMMON_SCAN_FORM)
#undef COMMON_SCAN_FORM

}  // namespace common::plain_scan
