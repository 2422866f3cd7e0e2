#pragma once

#include <optional>
#include <string_view>

namespace common {

// The command line of a program whose input is all on standard input: `--help` writes
// `usage` and the exit statuses to standard output, `--version` writes "<program> <version>";
// either ends the run with status 0 (1 when the text cannot be written). Any other argument
// is an error, status 1. Returns the exit status when the run ends here, nothing when it goes
// on to read the input (no arguments, or only "--").
std::optional<int> handle_arguments(int argc, char** argv, std::string_view program,
                                    std::string_view usage);

}  // namespace common
