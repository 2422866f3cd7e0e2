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

// Bytes of one counter per slot that are taken from the start. For more slots only those the
// requests touch are counted, until that takes an eighth of the memory a counter per slot
// would. A counter takes 1, 2 or 4 bytes, as the capacity needs.
inline constexpr std::uint64_t default_dense_budget = std::uint64_t{1} << 24;

// How the units taken are counted; the program takes the defaults.
struct counting {
  // When counters go dense (see default_dense_budget): tests lower it to reach the move from
  // sparse to dense counters with few requests.
  std::uint64_t dense_budget = default_dense_budget;
  // Counters for the slots touched alone, however few slots there are and whatever the memory
  // (tests hold them to counters per slot on the same requests).
  bool sparse_only = false;
};

// Reads q, n and v, then q requests "a b", and serves each in input order before reading the
// next: one unit from slot a if it has any left, else from slot b if it has any left, else
// none. Every slot starts with v units. Fails on a negative n, a slot number outside 1 ... n
// (first or second choice, consulted or not), input that ends early or a token that is not
// a 32-bit integer. Nothing after the q-th request is read.
common::result<counts> solve(common::reader& in, const counting& how = {});

}  // namespace slotpick
