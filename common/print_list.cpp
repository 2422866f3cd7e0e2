#include "common/print_list.hpp"

#include <iostream>
#include <utility>

namespace common {

void print_list(std::vector<std::int64_t> list) {
  print_list(std::move(list), std::cout);
}

// Taken by value on purpose: the function works on its own copy of the list.
void print_list(std::vector<std::int64_t> list,  // NOLINT(performance-unnecessary-value-param)
                std::ostream& out) {
  for (const std::int64_t value : list)
    out << value << ' ';
  out << '\n';
}

}  // namespace common
