// make_inputs: writes the large benchmark inputs into a folder (the same bytes every time).
//
//   make_inputs FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A bracket string of 100 MB: 98 MB of empty pairs, then 10^6 nested pairs. Closed by
// ")" the empty pairs take nestprod's shortcut for runs of "()"; closed by "]" they take
// the general path, one character at a time.
std::string brackets(char closing) {
  std::string s = "100000000 ";
  s.reserve(100'000'020);
  for (int i = 0; i < 49'000'000; ++i) {
    s += '(';
    s += closing;
  }
  s.append(1'000'000, '(');
  s.append(1'000'000, ')');
  s += '\n';
  return s;
}

// Bracket strings of shapes a branch predictor cannot learn, closed by a random one of
// ")", "]", "x" and "}".
class bracket_writer {
 public:
  explicit bracket_writer(std::uint64_t seed) : random_(seed) { text_ = "1000 "; }
  void open() { text_ += '('; }
  void close() { text_ += ")]x}"[random_() % 4]; }
  void leaves(int count) {
    for (int i = 0; i < count; ++i)
      open(), close();
  }
  std::uint64_t pick(std::uint64_t n) { return random_() % n; }
  std::string done() { return text_ + '\n'; }

 private:
  std::mt19937_64 random_;
  std::string text_;
};

// A chain of 3*10^6 pairs, each holding 0 to 8 empty pairs on either side of the next
// (value 3000001 or so; about 54 MB).
std::string bracket_chain() {
  bracket_writer w(1);
  const int levels = 3'000'000;
  std::vector<int> right(levels);
  for (int level = 0; level < levels; ++level) {
    w.open();
    w.leaves(static_cast<int>(w.pick(9)));
    right[static_cast<std::size_t>(level)] = static_cast<int>(w.pick(9));
  }
  for (int level = levels; level-- > 0;) {
    w.leaves(right[static_cast<std::size_t>(level)]);
    w.close();
  }
  return w.done();
}

// A random tree whose values stay small (about 50 MB): each pair holds 0 to 3 empty pairs
// on either side of its other pairs: mostly one, sometimes none, and in 1 case of 200 two.
// A pair's value never exceeds the budget it is given, and the inner pairs share it: one
// gets the budget less one; of two, a small one gets 2 to 256 and the other the rest. The
// long path keeps a budget above 2^40 (no more second pairs below it), so it is never cut
// short, and the whole string's value stays below 2^62.
std::string bracket_small_tree() {
  bracket_writer w(2);
  struct pair {
    std::uint64_t inner[2];  // budgets of the inner pairs still to write, last first
    int left;
  };
  std::vector<pair> open;
  std::size_t length = 0;
  const auto open_pair = [&](std::uint64_t budget) {
    w.open();
    const auto before = static_cast<int>(w.pick(4));
    w.leaves(before);
    length += 1 + 2 * static_cast<std::size_t>(before);
    pair p{{0, 0}, 0};
    const bool long_path = budget > (std::uint64_t{1} << 40);
    const std::uint64_t pick = w.pick(200);
    if (length < 25'000'000 && budget >= 2 && (long_path || pick < 190)) {
      const std::uint64_t small = 2 + w.pick(255);
      if (pick == 0 && (budget - 1) / small > (std::uint64_t{1} << 40)) {
        const std::uint64_t big = (budget - 1) / small;
        p = w.pick(2) == 0 ? pair{{small, big}, 2} : pair{{big, small}, 2};
      } else {
        p = {{budget - 1, 0}, 1};
      }
    }
    open.push_back(p);
  };
  open_pair(std::uint64_t{1} << 62);
  while (!open.empty()) {
    pair& top = open.back();
    if (top.left > 0) {
      --top.left;
      open_pair(top.inner[top.left]);
      continue;
    }
    const auto after = static_cast<int>(w.pick(4));
    w.leaves(after);
    w.close();
    length += 1 + 2 * static_cast<std::size_t>(after);
    open.pop_back();
  }
  return w.done();
}

// A random walk, opening and closing with equal chances (never below depth 0): its value
// leaves the 64-bit range early, and from there only the depth is followed. Ends with one
// pair still open, so the answer is 0 (about 50 MB).
std::string bracket_walk() {
  bracket_writer w(3);
  std::uint64_t depth = 0;
  w.open();
  for (int i = 0; i < 50'000'000; ++i) {
    if (depth == 0 || w.pick(2) == 0) {
      w.open();
      ++depth;
    } else {
      w.close();
      --depth;
    }
  }
  return w.done();
}

// 10^7 opening brackets, then 10^7 closing ones (value 10^7).
std::string bracket_deep() {
  bracket_writer w(4);
  for (int i = 0; i < 10'000'000; ++i)
    w.open();
  for (int i = 0; i < 10'000'000; ++i)
    w.close();
  return w.done();
}

// q random requests over n slots of capacity v (10^7 over 10^6: about 138 MB).
std::string requests(std::int32_t q, std::int32_t n, std::int32_t v) {
  std::mt19937_64 random(2026);
  std::uniform_int_distribution<std::int32_t> slot(1, n);
  std::string s = std::to_string(q) + " " + std::to_string(n) + " " + std::to_string(v) + "\n";
  s.reserve(static_cast<std::size_t>(q) * 22);
  for (std::int32_t i = 0; i < q; ++i) {
    s += std::to_string(slot(random));
    s += ' ';
    s += std::to_string(slot(random));
    s += '\n';
  }
  return s;
}

// 80,000 requests over slots that a fixed multiplicative hash (the top bits of the product
// with 0x9E3779B97F4A7C15) sends to one place: the 131072 below 2^31 whose product has its
// top 14 bits zero. A table hashed that way takes time that grows with the square of the
// count.
std::string crowded_requests() {
  std::vector<std::int32_t> slots;
  for (std::uint64_t s = 1; s < (std::uint64_t{1} << 31); ++s) {
    if ((s * 0x9E3779B97F4A7C15ULL) >> 50 == 0) slots.push_back(static_cast<std::int32_t>(s));
  }
  std::string out = "80000 2147483647 1\n";
  for (std::size_t i = 0; i < 160'000; i += 2) {
    out += std::to_string(slots[i % slots.size()]) + ' ' +
           std::to_string(slots[(i + 1) % slots.size()]) + '\n';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_inputs FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok =
      write_file(dir + "/nestprod_100mb.txt", brackets(')')) &&
      write_file(dir + "/nestprod_100mb_general.txt", brackets(']')) &&
      write_file(dir + "/nestprod_chain.txt", bracket_chain()) &&
      write_file(dir + "/nestprod_small_tree.txt", bracket_small_tree()) &&
      write_file(dir + "/nestprod_walk.txt", bracket_walk()) &&
      write_file(dir + "/nestprod_deep.txt", bracket_deep()) &&
      write_file(dir + "/slotpick_10m.txt", requests(10'000'000, 1'000'000, 8)) &&
      write_file(dir + "/slotpick_10k_slots.txt", requests(10'000'000, 10'000, 8)) &&
      write_file(dir + "/slotpick_2p27_slots.txt", requests(10'000'000, 1 << 27, 8)) &&
      write_file(dir + "/slotpick_v1.txt", requests(10'000'000, 1'000'000, 1)) &&
      write_file(dir + "/slotpick_v5.txt", requests(10'000'000, 1'000'000, 5)) &&
      write_file(dir + "/slotpick_v1e6.txt", requests(10'000'000, 1'000'000, 1'000'000)) &&
      write_file(dir + "/slotpick_crowded.txt", crowded_requests()) &&
      write_file(dir + "/slotpick_scattered.txt", requests(80'000, 2'147'483'647, 1)) &&
      write_file(dir + "/slotpick_huge_n.txt",
                 "5 2147483647 3\n1 2147483647\n2147483647 1\n5 5\n7 2147483646\n"
                 "1 1\n");
  if (!ok) std::perror("make_inputs");
  return ok ? 0 : 1;
}
