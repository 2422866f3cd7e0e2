// make_inputs: writes the large benchmark inputs into a folder (the same bytes every time).
//
//   make_inputs FOLDER
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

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

// 10^7 random requests over 10^6 slots of capacity 8 (about 138 MB).
std::string requests() {
  std::mt19937_64 random(2026);
  std::uniform_int_distribution<std::int32_t> slot(1, 1'000'000);
  std::string s = "10000000 1000000 8\n";
  s.reserve(140'000'000);
  for (int i = 0; i < 10'000'000; ++i) {
    s += std::to_string(slot(random));
    s += ' ';
    s += std::to_string(slot(random));
    s += '\n';
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_inputs FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = write_file(dir + "/nestprod_100mb.txt", brackets(')')) &&
                  write_file(dir + "/nestprod_100mb_general.txt", brackets(']')) &&
                  write_file(dir + "/slotpick_10m.txt", requests()) &&
                  write_file(dir + "/slotpick_huge_n.txt",
                             "5 2147483647 3\n1 2147483647\n2147483647 1\n5 5\n7 2147483646\n"
                             "1 1\n");
  if (!ok) std::perror("make_inputs");
  return ok ? 0 : 1;
}
