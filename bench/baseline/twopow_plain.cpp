// The plain version twopow is measured against: n - 3 successive doublings.
#include <cstdint>
#include <iostream>

int main() {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  int n = 0;
  std::cin >> n;
  std::int64_t r = n;
  if (n > 3) {
    for (int i = 0; i < n - 3; ++i)
      r = 2 * r % 1000000007;
  }
  std::cout << (n == 2 ? 1 : r) << '\n';
}
