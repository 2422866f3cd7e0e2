/*
 * Walks the arguments once, left to right, acting on each as it is met: a valued option is stored
 * through its pointer, while help, version or an error returns at once, so whichever comes first
 * decides the status. Values stored before such a return stay stored.
 */
#include "common/cli.hpp"

#include <string>

#include "common/output.hpp"
#include "version.hpp"

namespace common {

std::optional<int> handle_arguments(int argc, char** argv, std::string_view program,
                                    std::string_view usage, std::span<const valued_option> valued) {
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool taken = false;
    for (const valued_option& option : valued) {
      if (!options || !arg.starts_with(option.name)) continue;
      const std::string_view rest = arg.substr(option.name.size());
      if (!rest.empty() && rest.front() != '=') continue;  // another option's name
      // "--name=a=b" gives "a=b"; "--name=" gives an empty value, which fails below instead of
      // taking the next argument.
      std::string_view value = rest.empty() ? std::string_view() : rest.substr(1);
      // The next argument is taken whatever it looks like, so "--name --help" stores "--help"; ++i
      // keeps the outer loop from reading it again.
      if (rest.empty() && i + 1 < argc) value = argv[++i];
      if (value.empty()) {
        return fail(program, "option " + quoted(option.name) + " needs " +
                                 std::string(option.what) + " (see " + std::string(program) +
                                 " --help)");
      }
      *option.value = std::string(value);
      taken = true;
      break;
    }
    if (taken) continue;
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
      // Later arguments now skip every option test, so even a second "--" reaches the error below.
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
