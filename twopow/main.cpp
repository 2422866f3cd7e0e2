// twopow: reads n, writes n * 2^(n-3) modulo 1000000007 (1 for n = 2, n for other n <= 3).
#include <unistd.h>

#include <string>

#include "common/output.hpp"
#include "twopow/twopow.hpp"

int main() {
  common::reader in(STDIN_FILENO);
  const auto answer = twopow::solve(in);
  if (!answer.ok()) return common::fail("twopow", answer.error());
  return common::finish("twopow", std::to_string(answer.value()));
}
