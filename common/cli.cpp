#include "common/cli.hpp"

#include <string>

#include "common/output.hpp"
#include "version.hpp"

namespace common {

std::optional<int> handle_arguments(int argc, char** argv, std::string_view program,
                                    std::string_view usage) {
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--help") {
      return write_text(
          program,
          std::string(usage) +
              "\n"
              "Exit status: 0 with the answer on standard output; 1 with one line on "
              "standard\n"
              "error, and nothing on standard output, when the input has no answer, reading "
              "or\n"
              "writing fails, or an argument is not one of the above.\n",
          "the help text");
    }
    if (options && arg == "--version") {
      return write_text(program, std::string(program) + " " + build_info::version + "\n",
                        "the version");
    }
    if (options && arg == "--") {
      options = false;
      continue;
    }
    return fail(program, "unexpected argument " + quoted(arg) +
                             " (the input is read from standard input; see " +
                             std::string(program) + " --help)");
  }
  return std::nullopt;
}

}  // namespace common
