#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common {

// An option of a program's own that takes a value: "--name VALUE" or "--name=VALUE" (the last
// one given counts). `what` names the value in the error for a missing or empty one.
struct valued_option {
  std::string_view name;
  std::string_view what;
  std::optional<std::string>* value;
};

// The command line of a program whose input is all on standard input: `--help` writes
// `usage` and the exit statuses to standard output, `--version` writes "<program> <version>";
// either ends the run with status 0 (1 when the text cannot be written). The program's
// `options` take their values; any other argument is an error, status 1. Returns the exit
// status when the run ends here, nothing when it goes on to read the input (no arguments but
// options, or "--" after them).
std::optional<int> handle_arguments(int argc, char** argv, std::string_view program,
                                    std::string_view usage,
                                    std::span<const valued_option> options = {});

}  // namespace common
