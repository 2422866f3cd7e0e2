#pragma once

#include <string>
#include <string_view>

namespace common {

// Writes `answer` and a line feed to standard output and returns the exit status: 0, or 1
// after a message on standard error when the write fails (a full disk, a closed descriptor).
int finish(std::string_view program, std::string_view answer);

// Writes `text` as it stands to standard output and returns the exit status: 0, or 1 after
// "<program>: cannot write <what>: <reason>" on standard error when the write fails.
int write_text(std::string_view program, std::string_view text, std::string_view what);

// Writes "<program>: <message>" and a line feed to standard error and returns 1.
int fail(std::string_view program, std::string_view message);

// `text` between single quotes, with bytes outside printable ASCII (and the quote and the
// backslash) written as \xNN, so that a message stays one readable line.
std::string quoted(std::string_view text);

}  // namespace common
