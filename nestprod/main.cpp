// nestprod: reads a count (unused) and a bracket string, writes the product-plus-one value
// of the string's nesting structure.
#include <unistd.h>

#include <string>

#include "common/output.hpp"
#include "nestprod/nestprod.hpp"

int main() {
  common::reader in(STDIN_FILENO);
  const auto value = nestprod::solve(in);
  if (!value.ok()) return common::fail("nestprod", value.error());
  return common::finish("nestprod", std::to_string(value.value()));
}
