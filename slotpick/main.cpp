// slotpick: serves first-choice / second-choice requests against slots of equal capacity and
// writes how many requests each choice served.
#include <unistd.h>

#include <string>

#include "common/cli.hpp"
#include "common/output.hpp"
#include "slotpick/slotpick.hpp"

namespace {

// In the example both slots hold one unit: request 1 takes slot 1's, request 2 finds slot 1 empty
// and takes slot 2's, and request 3 gets none, hence "1 1".
constexpr const char* usage =
    "Usage: slotpick [--help] [--version] < INPUT\n"
    "\n"
    "Reads q, n and v, then q requests \"a b\" (32-bit decimal integers) from standard input.\n"
    "Each of the n slots starts with v units; in input order, each request takes a unit from\n"
    "slot a if it has one left, else from slot b if it has one left, else none. Writes how\n"
    "many requests their first choice served and how many their second.\n"
    "\n"
    "Accepted: n >= 0 and every slot number in 1 ... n; q <= 0 reads no request.\n"
    "\n"
    "Example:\n"
    "  $ echo '3 2 1  1 2  1 2  1 2' | slotpick\n"
    "  1 1\n";

}  // namespace

int main(int argc, char** argv) {
  return common::guarded("slotpick", [&] {
    // A status here ends the run before any input is read; without one, control goes on to the
    // requests.
    if (const auto status = common::handle_arguments(argc, argv, "slotpick", usage)) {
      return *status;
    }
    common::reader in(STDIN_FILENO);
    const auto served = slotpick::solve(in);
    // This check must precede value(): a bad request, however late, yields only the error, with no
    // counts for the requests served before it.
    if (!served.ok()) return common::fail("slotpick", served.error());
    return common::finish("slotpick", std::to_string(served.value().first) + " " +
                                          std::to_string(served.value().second));
  });
}
