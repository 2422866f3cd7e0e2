// make_inputs: writes the large benchmark inputs into a folder (the same bytes every time).
//
//   make_inputs FOLDER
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
