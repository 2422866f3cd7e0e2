// The plain version nestprod is measured against: formatted extraction from unsynced streams of the
// count and the whole token, then one pass with a stack of -1 markers, 0 seeds and finished values.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

int main() {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  int count = 0;
  std::string token;
  std::cin >> count >> token;
  std::vector<std::int64_t> stack;
  for (const char c : token) {
    if (c == '(') {
      stack.push_back(-1);
      stack.push_back(0);
      continue;
    }
    std::int64_t v = stack.back();
    if (v != -1) {
      for (;;) {
        stack.pop_back();
        const std::int64_t t = stack.back();
        if (t == -1) break;
        if (t != 0) v *= t;
      }
    }
    stack.back() = v + 1;
  }
  std::int64_t result = 1;
  for (const std::int64_t v : stack)
    result *= v;
  std::cout << result << '\n';
}
