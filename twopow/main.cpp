// twopow: reads n, writes n * 2^(n-3) modulo 1000000007 (1 for n = 2, n for other n <= 3).
#include <unistd.h>

#include <string>

#include "common/cli.hpp"
#include "common/output.hpp"
#include "twopow/twopow.hpp"

namespace {

constexpr const char* usage =
    "Usage: twopow [--help] [--version] < INPUT\n"
    "\n"
    "Reads n (a 32-bit decimal integer) from standard input and writes n * 2^(n-3) modulo\n"
    "1000000007; for n = 2 it writes 1, for every other n <= 3 the number n itself.\n"
    "\n"
    "Accepted: any 32-bit n.\n"
    "\n"
    "Example:\n"
    "  $ echo 9 | twopow\n"
    "  576\n";

}  // namespace

int main(int argc, char** argv) {
  return common::guarded("twopow", [&] {
    // A status that is set here ends the program with that exit code before the reader exists, so
    // a run settled by its arguments never waits for standard input.
    if (const auto status = common::handle_arguments(argc, argv, "twopow", usage)) {
      return *status;
    }
    common::reader in(STDIN_FILENO);
    const auto answer = twopow::solve(in);
    // Covers missing, malformed and out-of-range numbers as well as failed reads; solve has
    // already put the reason into the error text, and nothing is computed.
    if (!answer.ok()) return common::fail("twopow", answer.error());
    return common::finish("twopow", std::to_string(answer.value()));
  });
}
