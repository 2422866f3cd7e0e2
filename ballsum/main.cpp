// ballsum: reads n and k, writes the sum of the L1 norms of all integer points of the
// n-dimensional ball of radius k, modulo 1000000007.
#include <unistd.h>

#include <string>

#include "ballsum/ballsum.hpp"
#include "common/output.hpp"

int main() {
  common::reader in(STDIN_FILENO);
  const auto sum = ballsum::solve(in);
  if (!sum.ok()) return common::fail("ballsum", sum.error());
  return common::finish("ballsum", std::to_string(sum.value()));
}
