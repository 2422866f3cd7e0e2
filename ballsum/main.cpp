// ballsum: reads n and k, writes the sum of the L1 norms of all integer points of the
// n-dimensional ball of radius k, modulo 1000000007.
#include <unistd.h>

#include <string>

#include "ballsum/ballsum.hpp"
#include "ballsum/progress.hpp"
#include "common/cli.hpp"
#include "common/output.hpp"

namespace {

constexpr const char* usage =
    "Usage: ballsum [--help] [--version] < INPUT\n"
    "\n"
    "Reads n and k (decimal integers) from standard input and writes the sum, over every\n"
    "integer point x of the n-dimensional ball x1^2 + ... + xn^2 <= k^2, of the L1 norm\n"
    "|x1| + ... + |xn|, modulo 1000000007.\n"
    "\n"
    "Accepted: 0 <= n <= 2^63-1 and |k| <= 46339. Where n - 1 is 0, 1, 2, 4, 6 or 8\n"
    "modulo 1000000007 (n = 3, 5, 7, 9, ...) the answer takes about k^2 steps and little\n"
    "memory; for every other n time grows like |k|^3 and memory like k^2, and an input\n"
    "that needs more memory than the process may use is refused (see ballsum(1)).\n"
    "\n"
    "Example:\n"
    "  $ echo '2 1' | ballsum\n"
    "  4\n";

}  // namespace

int main(int argc, char** argv) {
  return common::guarded("ballsum", [&] {
    if (const auto status = common::handle_arguments(argc, argv, "ballsum", usage)) {
      return *status;
    }
    common::reader in(STDIN_FILENO);
    ballsum::progress_line progress(STDERR_FILENO);
    const auto sum = ballsum::solve(in, [&](double done) { progress.update(done); });
    progress.clear();
    if (!sum.ok()) return common::fail("ballsum", sum.error());
    return common::finish("ballsum", std::to_string(sum.value()));
  });
}
