#pragma once

#include <cstdint>

#include "common/reader.hpp"
#include "common/result.hpp"

namespace slotpick {

// How many requests their first choice served, and how many their second.
struct counts {
  std::int32_t first = 0;
  std::int32_t second = 0;
  bool operator==(const counts&) const = default;
};

// Slot counts up to this get one counter per slot (4 bytes each); larger n counts only the
// slots the requests touch.
inline constexpr std::int32_t dense_limit = std::int32_t{1} << 22;

// Reads q, n and v, then q requests "a b", and serves each in input order before reading the
// next: one unit from slot a if it has any left, else from slot b if it has any left, else
// none. Every slot starts with v units. Fails on a negative n, a slot number outside 1 ... n
// (first or second choice, consulted or not), input that ends early or a token that is not
// a 32-bit integer. Nothing after the q-th request is read.
common::result<counts> solve(common::reader& in);

}  // namespace slotpick
