#pragma once

// The bytes the loops that take many plain numbers at once (plain_scan.hpp) look at: what a
// buffer they read must allow for, without the loops themselves.

#include <cstddef>

namespace common::plain_scan {

inline constexpr std::size_t window = 64;      // bytes classified at once
inline constexpr std::size_t lookbehind = 16;  // bytes before `pos` the loops may read

}  // namespace common::plain_scan
