#pragma once

// A folder that keeps a long series run's state (`ballsum --checkpoint DIR`), so that a run
// stopped part way (killed, the machine rebooted, a signal) goes on where it stopped when it is
// run again with the same input and folder, with the answer it would have given in one go.
//
// The folder holds three files of its own, never others':
//   ballsum-state    the record (checkpoint_record.hpp): what run the folder belongs to
//                    (input, modulus, the program's version, the format), where the saved
//                    coefficients end, and a CRC-32C for each block of them and for the record
//                    itself; or, once the run has answered, the answer alone;
//   ballsum-low      the coefficients' low digits, 4 bytes each, from g_0 on;
//   ballsum-high     their high digits up to the square's end (past k*k = m only).
// The coefficients are final once computed, so the data files only grow: each save appends a
// block to each, syncs it to the disk, and then replaces the record (written beside it as
// ballsum-state.new, synced, renamed over it, the folder synced). A kill at any instant leaves
// either the record before the save, whose blocks are all on the disk, or the one after it;
// bytes past what the record names (a save cut short) are not read, and are cut off once the
// resume is taken up.
//
// The folder is one that others may write in too (own_folder.hpp): it is used through one
// descriptor, locked while the run lasts (a second run on it is refused), and nothing in it is
// opened, written or removed unless it is a plain file of this user's under one of those
// names. A resume changes nothing until everything it reads has been checked: the record's
// checksum, each of its fields against the others and against the series (it must stand where
// one of the series' pieces ends), the data files' sizes, and each block's checksum; a folder
// that fails any check is refused and left as it is.
//
// Saves are made by a thread of their own from the coefficients in memory while the series
// goes on: at least every `interval`, at the end of the square's phase (before its high
// digits are given up), and at once when SIGINT, SIGTERM or SIGHUP asks the run to stop. A
// save that fails (a full disk, an I/O error) ends the checkpoint, not the run: it is said
// once (`warning`), and the run goes on without it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ballsum/running/workers.hpp"
#include "ballsum/series/series.hpp"
#include "common/result.hpp"

namespace ballsum {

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
  // The page cache a save dirties at a time (its data is written and synced in parts of this
  // size), which a memory cgroup charges to the run until it is written.
  static constexpr std::uint64_t dirty_bytes = std::uint64_t{8} << 20;
  // What a checkpoint takes from the memory budget: its thread and the pages it dirties.
  static constexpr std::uint64_t memory_bytes = workers::thread_bytes + dirty_bytes;

  // The checkpoint of the series `plan` of n and k in `folder`, made (with the folder where
  // it is missing): or why it cannot be one, as a line to say: the folder cannot be made,
  // read, locked or written, is a symbolic link or not a folder, is in use by another run,
  // holds files that are not the checkpoint's (or, under its names, anything but plain files
  // of this user's), belongs to another run (what it holds is named), or does not match what
  // its record says; or its file system has less room than the rest of the series'
  // coefficients need (both figures). A checkpoint of a finished run holds its answer alone.
  static common::result<std::unique_ptr<checkpoint>> open(const std::string& folder, std::int64_t n,
                                                          std::int64_t k, const series_plan& plan,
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
  // Reads what is kept, checked block by block; only then is the folder taken up (a data
  // file that is missing made, the bytes past the record's blocks cut off).
  common::result<void> load(std::uint32_t* low, std::uint32_t* high) override;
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
