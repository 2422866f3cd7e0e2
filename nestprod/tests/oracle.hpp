#pragma once

// A second way to a bracket string's value, for the tests and the fuzzer: build the tree of
// pairs explicitly, then evaluate it with 128-bit arithmetic held at a ceiling of 2^64.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nestprod::oracle {

struct node {
  std::vector<std::unique_ptr<node>> children;
};

enum class outcome { value, stray, too_large };

struct evaluation {
  outcome kind = outcome::value;
  std::int64_t value = 0;
  std::size_t stray_at = 0;  // 1-based character of a stray closing character
};

inline constexpr unsigned __int128 ceiling = static_cast<unsigned __int128>(1) << 64;

inline unsigned __int128 capped_product(unsigned __int128 a, unsigned __int128 b) {
  return (a >= ceiling || b >= ceiling) ? ceiling : (a * b >= ceiling ? ceiling : a * b);
}

inline unsigned __int128 worth(const node& pair) {
  if (pair.children.empty()) return 1;
  unsigned __int128 product = 1;
  for (const auto& child : pair.children)
    product = capped_product(product, worth(*child));
  return product >= ceiling ? ceiling : product + 1;
}

// Evaluates the token (the characters up to the first whitespace).
inline evaluation evaluate(std::string_view text) {
  node root;
  std::vector<node*> open = {&root};
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) break;
    if (c == '(') {
      open.back()->children.push_back(std::make_unique<node>());
      open.push_back(open.back()->children.back().get());
    } else if (open.size() == 1) {
      return {outcome::stray, 0, i + 1};
    } else {
      open.pop_back();
    }
  }
  if (open.size() > 1) return {outcome::value, 0, 0};
  unsigned __int128 product = 1;
  for (const auto& child : root.children)
    product = capped_product(product, worth(*child));
  if (product > static_cast<unsigned __int128>(INT64_MAX)) return {outcome::too_large, 0, 0};
  return {outcome::value, static_cast<std::int64_t>(product), 0};
}

// One pair worth exactly v >= 1: "(" + pairs whose values multiply to v-1 + ")".
inline std::string pair_worth(std::uint64_t v);

// Pairs side by side whose values multiply to p >= 1 (nothing for 1).
inline std::string pairs_with_product(std::uint64_t p) {
  std::string out;
  for (std::uint64_t f = 2; f * f <= p; ++f) {
    while (p % f == 0) {
      out += pair_worth(f);
      p /= f;
    }
  }
  if (p > 1) out += pair_worth(p);
  return out;
}

inline std::string pair_worth(std::uint64_t v) {
  if (v == 1) return "()";
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "(" + std::string here.
  std::string out = "(";
  out += v == 2 ? std::string("()") : pairs_with_product(v - 1);
  out += ')';
  return out;
}

}  // namespace nestprod::oracle
