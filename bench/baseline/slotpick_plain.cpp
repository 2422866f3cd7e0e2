// The plain version slotpick is measured against: formatted extraction from unsynced streams and a
// list of n capacities.
#include <iostream>
#include <vector>

int main() {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  int q = 0;
  int n = 0;
  int v = 0;
  std::cin >> q >> n >> v;
  std::vector<int> capacity(static_cast<std::size_t>(n), v);
  int first = 0;
  int second = 0;
  for (int i = 0; i < q; ++i) {
    int a = 0;
    int b = 0;
    std::cin >> a >> b;
    if (capacity[static_cast<std::size_t>(a - 1)] > 0) {
      --capacity[static_cast<std::size_t>(a - 1)];
      ++first;
    } else if (capacity[static_cast<std::size_t>(b - 1)] > 0) {
      --capacity[static_cast<std::size_t>(b - 1)];
      ++second;
    }
  }
  std::cout << first << ' ' << second << '\n';
}
