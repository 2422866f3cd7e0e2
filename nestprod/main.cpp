// nestprod: reads a count (unused) and a bracket string, writes the product-plus-one value
// of the string's nesting structure.
#include <unistd.h>

#include <string>

#include "common/cli.hpp"
#include "common/output.hpp"
#include "nestprod/nestprod.hpp"

namespace {

// Connects the evaluator to the command line: arguments are handled first, then standard input
// goes through a reader to nestprod::solve, and the result leaves as a number or as an error
// message.
constexpr const char* usage =
    "Usage: nestprod [--help] [--version] < INPUT\n"
    "\n"
    "Reads a count (a 32-bit integer, not used) and a bracket string from standard input and\n"
    "writes the string's value: a pair is worth 1 plus the product of the pairs directly\n"
    "inside it, the string the product of its outermost pairs. \"(\" opens a pair, any other\n"
    "character closes one, and whitespace ends the string.\n"
    "\n"
    "No count gives 1; a pair left open gives 0. A character that closes no pair, or a value\n"
    "above 2^63-1 when every pair is closed, has no answer.\n"
    "\n"
    "Example:\n"
    "  $ echo '10 ((())(()))' | nestprod\n"
    "  5\n";

}  // namespace

int main(int argc, char** argv) {
  return common::guarded("nestprod", [&] {
    // A status here means the arguments already settled the run, so standard input is not read.
    if (const auto status = common::handle_arguments(argc, argv, "nestprod", usage)) {
      return *status;
    }
    common::reader in(STDIN_FILENO);
    // For the usage text's example each (()) is 1 + 1 = 2, so the outer pair is 1 + 2 * 2 = 5.
    const auto value = nestprod::solve(in);
    if (!value.ok()) return common::fail("nestprod", value.error());
    return common::finish("nestprod", std::to_string(value.value()));
  });
}
