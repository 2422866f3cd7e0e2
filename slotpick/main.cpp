// slotpick: serves first-choice / second-choice requests against slots of equal capacity and
// writes how many requests each choice served.
#include <unistd.h>

#include <string>

#include "common/output.hpp"
#include "slotpick/slotpick.hpp"

int main() {
  common::reader in(STDIN_FILENO);
  const auto served = slotpick::solve(in);
  if (!served.ok()) return common::fail("slotpick", served.error());
  return common::finish("slotpick", std::to_string(served.value().first) + " " +
                                        std::to_string(served.value().second));
}
