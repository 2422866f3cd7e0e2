#pragma once

// A folder that keeps a long series run's state (`ballsum --checkpoint DIR`), so that a run
// stopped part way (killed, the machine rebooted, a signal) goes on where it stopped when it is
// run again with the same input and folder, with the answer it would have given in one go.
//
// The folder holds three files of its own, never others':
//   ballsum-state    the record: what run the folder belongs to (input, modulus, the
//                    program's version, the format), where the saved coefficients end, and a
//                    CRC-32C for each block of them and for the record itself; or, once the
//                    run has answered, the answer alone;
//   ballsum-low      the coefficients' low digits, 4 bytes each, from g_0 on;
//   ballsum-high     their high digits up to the square's end (past k*k = m only).
// The coefficients are final once computed, so the data files only grow: each save appends a
// block to each, syncs it to the disk, and then replaces the record (written beside it, synced,
// renamed over it, the folder synced). A kill at any instant leaves either the record before
// the save, whose blocks are all on the disk, or the one after it; bytes past what the record
// names (a save cut short) are not read, and are overwritten by the next save. A resume checks
// the record's checksum and each block's against what it reads, and refuses a folder whose
// data does not match its record, which belongs to another run, or which holds anything else.
//
// Saves are made by a thread of their own from the coefficients in memory while the series
// goes on: at least every `interval`, at the end of the square's phase (before its high
// digits are given up), and at once when SIGINT, SIGTERM or SIGHUP asks the run to stop. A
// save that fails (a full disk, an I/O error, the folder removed) ends the checkpoint, not the
// run: it is said once (`warning`), and the run goes on without it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ballsum/series.hpp"
#include "common/result.hpp"

namespace ballsum {

// The run a checkpoint belongs to.
struct checkpoint_identity {
  std::int64_t n = 0;
  std::int64_t k = 0;  // its absolute value: k and -k are one series
  std::uint64_t modulus = 0;
  std::uint64_t low_count = 0;   // coefficients of the series: k*k + 1
  std::uint64_t high_count = 0;  // high digits: the square's end + 1 (0 where there is none)
};

struct checkpoint_options {
  // The longest time between two saves while the series runs.
  std::chrono::steady_clock::duration interval = std::chrono::minutes(2);
  // A save after every piece (tests, to stop and resume at every place).
  bool every_piece = false;
  // Told once, with the reason, where a save fails and the checkpoint ends.
  std::function<void(const std::string&)> warning = {};
  // Told the share of the work a resumed run starts at.
  std::function<void(double)> resumed = {};
  // Called after each piece ("piece", on the series' thread) and at each step of a save
  // ("data", "synced", "record", "renamed", "folder synced", on the thread that saves): tests
  // stop the process there.
  std::function<void(std::string_view)> step = {};
};

class checkpoint final : public series_keeper {
 public:
  // The checkpoint of the run `run` in `folder`, made (with the folder where it is missing):
  // or why it cannot be one, as a line to say: the folder cannot be made, read or written, is
  // not a folder, holds files that are not the checkpoint's, belongs to another run (what it
  // holds is named), or does not match what its record says; or its file system has less room
  // than the rest of the series' coefficients need (both figures). A checkpoint of a finished
  // run holds its answer alone.
  static common::result<std::unique_ptr<checkpoint>> open(const std::string& folder,
                                                          const checkpoint_identity& run,
                                                          checkpoint_options options = {});
  ~checkpoint() override;
  checkpoint(const checkpoint&) = delete;
  checkpoint& operator=(const checkpoint&) = delete;

  // The answer of a run that has finished, if this is one.
  std::optional<std::int64_t> answer() const { return answer_; }
  // Records the answer (the data files removed) once the run has it.
  void finish(std::int64_t answer);

  // The signal that asked the run to stop (0: none): SIGINT, SIGTERM and SIGHUP, which a
  // checkpoint catches while it lives, the defaults restored after it.
  static int stop_signal();
  // Asks a run to stop as the signal would (tests).
  static void ask_to_stop(int signal);

  std::optional<series_position> kept() const override { return kept_; }
  std::optional<std::string> load(std::uint32_t* low, std::uint32_t* high) override;
  void resumed_at(double share) override;
  bool after_piece(const series_position& at, const std::uint32_t* low, const std::uint32_t* high,
                   bool phase_end) override;
  void settle() override;

 private:
  struct state;
  explicit checkpoint(std::unique_ptr<state> s);
  std::unique_ptr<state> state_;
  std::optional<series_position> kept_;
  std::optional<std::int64_t> answer_;
};

}  // namespace ballsum
