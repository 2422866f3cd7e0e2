#pragma once

// Bracket strings of shapes a branch predictor cannot learn, for nestprod's tests (small) and
// benchmarks (tens of megabytes). Each closing character is a random one of ")]x}".

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace nestprod {

class bracket_shapes {
 public:
  explicit bracket_shapes(std::uint64_t seed) : random_(seed) {}

  void open() { s_ += '('; }
  void close() { s_ += ")]x}"[random_() % 4]; }
  void leaves(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i)
      open(), close();
  }
  std::uint64_t pick(std::uint64_t n) { return random_() % n; }
  // What was written since the last take.
  std::string take() { return std::exchange(s_, std::string()); }
  std::size_t size() const { return s_.size(); }

  // A chain of `levels` pairs, each holding 0 to 8 empty pairs on either side of the next.
  std::string chain(int levels) {
    std::vector<std::uint64_t> right;
    for (int level = 0; level < levels; ++level) {
      open();
      leaves(pick(9));
      right.push_back(pick(9));
    }
    for (; !right.empty(); right.pop_back()) {
      leaves(right.back());
      close();
    }
    return take();
  }

  // A random tree of about `length` characters whose values stay small: each pair holds 0 to
  // 3 empty pairs on either side of its other pairs: mostly one, sometimes none, and in 1 case
  // of 200 two. A pair's value never exceeds the budget it is given, and the inner pairs share
  // it: one gets the budget less one; of two, a small one gets 2 to 256 and the other the
  // rest. The long path keeps a budget above 2^40 (no more second pairs below it), so it is
  // never cut short, and the string's value stays below 2^62.
  std::string small_tree(std::size_t length) {
    struct pair {
      std::uint64_t inner[2];  // budgets of the inner pairs still to write, last first
      int left;
    };
    std::vector<pair> open_pairs;
    const auto open_pair = [&](std::uint64_t budget) {
      open();
      leaves(pick(4));
      pair p{{0, 0}, 0};
      const bool long_path = budget > (std::uint64_t{1} << 40);
      const std::uint64_t chance = pick(200);
      if (size() < length && budget >= 2 && (long_path || chance < 190)) {
        const std::uint64_t small = 2 + pick(255);
        if (chance == 0 && (budget - 1) / small > (std::uint64_t{1} << 40)) {
          const std::uint64_t big = (budget - 1) / small;
          p = pick(2) == 0 ? pair{{small, big}, 2} : pair{{big, small}, 2};
        } else {
          p = {{budget - 1, 0}, 1};
        }
      }
      open_pairs.push_back(p);
    };
    open_pair(std::uint64_t{1} << 62);
    while (!open_pairs.empty()) {
      pair& top = open_pairs.back();
      if (top.left > 0) {
        --top.left;
        open_pair(top.inner[top.left]);
        continue;
      }
      leaves(pick(4));
      close();
      open_pairs.pop_back();
    }
    return take();
  }

  // A random walk of `steps` characters, opening and closing with equal chances (never below
  // depth 0); its value soon leaves the 64-bit range. Then the open pairs are closed, all of
  // them or all but one.
  std::string walk(int steps, bool leave_open) {
    int depth = 0;
    for (int i = 0; i < steps; ++i) {
      if (depth == 0 || pick(2) == 0) {
        open(), ++depth;
      } else {
        close(), --depth;
      }
    }
    for (; depth > (leave_open ? 1 : 0); --depth)
      close();
    return take();
  }

  // `count` runs of up to 300 opening brackets, each followed by a few empty pairs and fewer
  // closing characters; at the end, with even chances, every open pair is closed.
  std::string runs(int count) {
    for (int i = 0; i < count; ++i) {
      const auto up = static_cast<int>(pick(300));
      const auto down = static_cast<int>(pick(static_cast<std::uint64_t>(up) + 1));
      s_ += std::string(static_cast<std::size_t>(up), '(');
      leaves(pick(3));
      for (int j = 0; j < down; ++j)
        close();
    }
    if (pick(2) == 0) {
      int depth = 0;
      for (const char c : s_)
        depth += c == '(' ? 1 : -1;
      for (; depth > 0; --depth)
        close();
    }
    return take();
  }

 private:
  std::mt19937_64 random_;
  std::string s_;
};

}  // namespace nestprod
