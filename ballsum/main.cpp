// ballsum: reads n and k, writes the sum of the L1 norms of all integer points of the
// n-dimensional ball of radius k, modulo 1000000007.
#include <signal.h>
#include <unistd.h>

#include <optional>

#include <string>

#include "ballsum/ballsum.hpp"
#include "ballsum/running/progress.hpp"
#include "common/cli.hpp"
#include "common/output.hpp"

namespace {

// Parses the command line, hands standard input to the solver and turns its outcome into output
// and an exit status. While the solver runs, it reports back through callbacks that redraw a
// progress line on standard error or print warnings there. Its result then takes one of three ways
// out: an error message, a stop that ends the process by the signal received, or the answer as a
// decimal number. The progress line is cleared before any of these.
constexpr const char* usage =
    "Usage: ballsum [--help] [--version] [--checkpoint DIR] < INPUT\n"
    "\n"
    "Reads n and k (decimal integers) from standard input and writes the sum, over every\n"
    "integer point x of the n-dimensional ball x1^2 + ... + xn^2 <= k^2, of the L1 norm\n"
    "|x1| + ... + |xn|, modulo 1000000007.\n"
    "\n"
    "Accepted: 0 <= n <= 2^63-1 and |k| <= 46339. Where n - 1 is at most 11 modulo\n"
    "1000000007 (n = 1 ... 12, and those plus any multiple of it) the answer comes from\n"
    "closed forms, in about k^2 steps and little memory; for every other n time grows\n"
    "like |k|^3 and memory like k^2, and an input that needs more memory than the process\n"
    "may use is refused (see ballsum(1)).\n"
    "\n"
    "  --checkpoint DIR  keep the state of a long run in the folder DIR (made if missing),\n"
    "                    saved every two minutes and when SIGINT, SIGTERM or SIGHUP stops\n"
    "                    the run; run again with the same input and DIR, it goes on where\n"
    "                    it stopped, with the same answer. DIR needs about 4 bytes of disk\n"
    "                    per j <= k^2 (8 below the largest multiple of 1000000007); once\n"
    "                    the answer is written, only a record of it is left there; a run\n"
    "                    stopped so ends by the signal. One run at a time: a second\n"
    "                    given the same DIR is refused.\n"
    "\n"
    "Examples:\n"
    "  $ echo '2 1' | ballsum\n"
    "  4\n"
    "  $ echo '14 31623' | ballsum --checkpoint ~/ballsum-14-31623\n"
    "  ^C ballsum: stopped; run it again with the same input and --checkpoint ...\n"
    "  $ echo '14 31623' | ballsum --checkpoint ~/ballsum-14-31623   # goes on\n";

}  // namespace

int main(int argc, char** argv) {
  return common::guarded("ballsum", [&] {
    // Stays empty unless --checkpoint is given, and is passed on to the run as it is.
    std::optional<std::string> folder;
    const common::valued_option options[] = {{"--checkpoint", "a folder", &folder}};
    // A status here means the arguments already settled the outcome, so main returns before it
    // reads any input.
    if (const auto status = common::handle_arguments(argc, argv, "ballsum", usage, options)) {
      return *status;
    }
    common::reader in(STDIN_FILENO);
    ballsum::progress_line progress(STDERR_FILENO);
    const auto done =
        ballsum::run(in, {.progress = [&](double share) { progress.update(share); },
                          .checkpoint = folder,
                          .resumed = [&](double share) { progress.resumed_at(share); },
                          .warning =
                              [&](const std::string& why) {
                                // Rubbed out first, or the warning would start in the middle of
                                // the progress text.
                                progress.clear();
                                common::fail("ballsum", why);
                              }});
    // Needed here although the destructor clears too: that would come after the messages below,
    // and not at all when raise ends the process.
    progress.clear();
    if (!done.ok()) return common::fail("ballsum", done.error());
    // Tested before the answer is used, so a stopped run prints none. Reading *folder below relies
    // on a stop being reported only for a run with a checkpoint folder.
    if (const int signal = done.value().stopped_by; signal != 0) {
      common::fail("ballsum", "stopped; run it again with the same input and --checkpoint " +
                                  common::quoted(*folder) + " to go on");
      // The status a signal gives: end by it, its disposition the default again.
      ::signal(signal, SIG_DFL);
      ::raise(signal);
      // Reached only if raise returns, as with a blocked signal; the status follows the shell's
      // convention, so SIGINT (2) gives 130.
      return 128 + signal;
    }
    return common::finish("ballsum", std::to_string(done.value().answer));
  });
}
