#pragma once

#include <new>
#include <string>
#include <string_view>

namespace common {

// Writes `answer` and a line feed to standard output and returns the exit status: 0, or 1
// after a message on standard error when the write fails (a full disk, a closed descriptor).
int finish(std::string_view program, std::string_view answer);

// Writes `text` as it stands to standard output and returns the exit status: 0, or 1 after
// "<program>: cannot write <what>: <reason>" on standard error when the write fails.
int write_text(std::string_view program, std::string_view text, std::string_view what);

// Writes "<program>: <message>" and a line feed to standard error and returns 1. Takes no
// memory, so that it can say that memory ran out.
int fail(std::string_view program, std::string_view message);

// The exit status of `body` (a program's whole run); where memory runs out outside the
// tables the budget guards (the few small objects of the run itself, under a limit that
// leaves next to nothing), "<program>: memory exhausted" and 1, never an abort.
template <class Body>
int guarded(std::string_view program, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(program, "memory exhausted");
  }
}

// `text` between single quotes, with bytes outside printable ASCII (and the quote and the
// backslash) written as \xNN, so that a message stays one readable line.
std::string quoted(std::string_view text);

}  // namespace common
