// make_inputs: writes the large benchmark inputs into a folder (the same bytes every time).
//
//   make_inputs FOLDER
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "nestprod/tests/shapes.hpp"
#include "slotpick/tests/crowded.hpp"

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

// The shapes of nestprod/tests/shapes.hpp, large: "1000 ", the string, a line feed.
std::string counted(const std::string& token) {
  return "1000 " + token + "\n";
}

// A chain of 3*10^6 pairs with random empty pairs on either side of the next (value 3000001
// or so; about 54 MB).
std::string bracket_chain() {
  return counted(nestprod::bracket_shapes(1).chain(3'000'000));
}

// A random tree whose values stay small (about 50 MB).
std::string bracket_small_tree() {
  return counted(nestprod::bracket_shapes(2).small_tree(25'000'000));
}

// A random walk of 5*10^7 characters, left with one pair open: its value leaves the 64-bit
// range early, and from there only the depth is followed; the answer is 0 (about 50 MB).
std::string bracket_walk() {
  return counted(nestprod::bracket_shapes(3).walk(50'000'000, true));
}

// 10^7 opening brackets, then 10^7 closing ones (value 10^7).
std::string bracket_deep() {
  nestprod::bracket_shapes shapes(4);
  for (int i = 0; i < 10'000'000; ++i)
    shapes.open();
  for (int i = 0; i < 10'000'000; ++i)
    shapes.close();
  return counted(shapes.take());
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

// 80,000 requests over slots crafted to crowd one place of a fixed multiplicative hash.
std::string crowded_requests() {
  const std::vector<std::int32_t> slots = slotpick::crowded_slots(std::size_t{1} << 17);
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
