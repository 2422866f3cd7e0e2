#pragma once

// The loops behind reader::read_plain_integers: one for the x86-64 baseline, one for
// processors with AVX2 and one for those with AVX-512 (each in a unit of its own, built for
// them; call them only where avx2_usable() and avx512_usable() say so).
//
// Each takes the plain tokens at `pos` — whitespace, then 1 to 9 digits, then whitespace;
// see reader::read_plain_integers — stores up to `count` of their values in `out`, moves
// `pos` past the last one taken and returns how many it took. It stops short of `count` only
// before a token of any other form, or before one that ends within the last 72 bytes before
// `end`. It reads only below `end`, and from 16 bytes before `pos` on. `pos` must not be
// inside a run of digits: if it is a digit, the byte before it is not.

#include <cstddef>
#include <cstdint>

namespace common::plain_scan {

std::size_t scan_baseline(const char*& pos, const char* end, std::int32_t* out, std::size_t count);
std::size_t scan_avx2(const char*& pos, const char* end, std::int32_t* out, std::size_t count);
std::size_t scan_avx512(const char*& pos, const char* end, std::int32_t* out, std::size_t count);

// The part of scan_avx2 that scan_avx512 shares: the tokens of the 64-byte window at w, one
// by one (`digits`, `spaces`: its bytes of each class), for windows that hold other bytes or
// long runs of digits. Takes up to `room` plain tokens that start before its first byte of
// another class, and returns how many; `next` becomes where the next window starts, `taken`
// the end of the last token taken, and `stop` says whether scanning must end here.
std::size_t take_window(const char* w, std::uint64_t digits, std::uint64_t spaces,
                        std::int32_t* out, std::size_t room, const char*& next, const char*& taken,
                        bool& stop);

// True when the processor runs scan_avx2 (AVX2, BMI1 and POPCNT).
bool avx2_usable();
// True when it runs scan_avx512 (AVX-512 F, BW, VL, VBMI and VBMI2, BMI2, and scan_avx2).
bool avx512_usable();

}  // namespace common::plain_scan
