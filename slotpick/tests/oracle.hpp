#pragma once

// The plain allocation slotpick is held to: every slot named starts with v units, and the
// requests take them one at a time, in order, with an explicit branch for each choice.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "slotpick/slotpick.hpp"

namespace slotpick::oracle {

using requests = std::vector<std::pair<std::int32_t, std::int32_t>>;

struct outcome {
  counts served;
  std::map<std::int32_t, std::int64_t> left;  // units left in each slot named
};

inline outcome allocate(std::int32_t v, const requests& list) {
  outcome out;
  for (const auto& [a, b] : list) {
    std::int64_t& first = out.left.try_emplace(a, v).first->second;
    if (first > 0) {
      --first;
      ++out.served.first;
      continue;
    }
    std::int64_t& second = out.left.try_emplace(b, v).first->second;
    if (second > 0) {
      --second;
      ++out.served.second;
    }
  }
  return out;
}

}  // namespace slotpick::oracle
