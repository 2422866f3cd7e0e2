#pragma once

// The range of k that every part of ballsum works within.

#include <cstdint>

namespace ballsum {

// Largest |k| accepted: the last whose (|k|+1)^2 fits a signed 32-bit integer, as the
// recurrences' loop over c needs.
inline constexpr std::int64_t k_limit = 46339;

}  // namespace ballsum
