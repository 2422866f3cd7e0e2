// The checkpoint (checkpoint.hpp): series stopped anywhere (SIGKILL after a piece, inside a
// save, between saves; a signal that asks them to stop) and resumed, perhaps several times,
// give the answer of a run in one go; and what a folder holds that is not a whole state of
// the same run is refused, never taken up.
#include "ballsum/checkpoint/checkpoint.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ballsum/checkpoint/checksum.hpp"
#include "ballsum/series/series.hpp"
#include "common/testing/scratch_folder.hpp"
#include "common/testing/tiers.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with what is in it, with the place for a checkpoint.
class scratch_folder : public testing_support::scratch_folder {
 public:
  scratch_folder() : testing_support::scratch_folder("ballsum_checkpoint") {}
  // A folder for a checkpoint inside it (not made yet).
  std::string checkpoint() const { return *this / "state"; }
};

// One series of the tests: modulo a small prime, in pieces small enough for many (some 50).
struct series_case {
  std::int64_t n;
  std::int64_t k;
  std::uint64_t p;
  std::uint64_t piece;
};
// k*k past p and 2p: the square's phase and the plain one; n - 1 = 5 p + 7.
constexpr series_case past_2p{5 * 1009 + 8, 54, 1009, 64};
// k*k below p: a plain phase alone.
constexpr series_case below_p{12, 60, 10007, 64};

ballsum::series_plan plan_of(const series_case& c) {
  return {c.n, c.k, c.p, c.piece};
}

common::result<std::unique_ptr<ballsum::checkpoint>> open_for(
    const series_case& c, const std::string& folder, ballsum::checkpoint_options options = {}) {
  return ballsum::checkpoint::open(folder, c.n, c.k, plan_of(c), std::move(options));
}

// A run with a checkpoint in `folder`: the answer, nothing where it was stopped, or its
// refusal as the error.
common::result<std::optional<std::int64_t>> run_kept(const series_case& c,
                                                     const std::string& folder, unsigned threads,
                                                     ballsum::checkpoint_options options) {
  auto opened = open_for(c, folder, std::move(options));
  if (!opened.ok()) return common::failure{opened.error()};
  ballsum::checkpoint& kept = *opened.value();
  if (kept.answer()) return kept.answer();
  const ballsum::series_plan plan(c.n, c.k, c.p, c.piece);
  auto sum = plan.sum_kept(kept, threads);
  if (sum.ok() && sum.value()) kept.finish(*sum.value());
  return sum;
}

// Runs run_kept in a child that SIGKILLs itself at the `kill_at`-th step the checkpoint takes
// (counting "piece" and every step of a save); true where it was killed, false where it ran to
// its end first.
bool run_killed(const series_case& c, const std::string& folder, unsigned threads, bool every_piece,
                int kill_at) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::atomic<int> steps{0};  // counted by the caller's thread and the checkpoint's
    ballsum::checkpoint_options options{.interval = std::chrono::seconds(0),
                                        .every_piece = every_piece,
                                        .step = [&](std::string_view) {
                                          if (++steps == kill_at) ::raise(SIGKILL);
                                        }};
    const auto done = run_kept(c, folder, threads, options);
    ::_exit(done.ok() && done.value() ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return false;
}

class CheckpointTiers : public testing_support::each_tier {};

// Killed at steps all along the run (every fifth or ninth: after a piece and in every part of a
// save, with saves at every piece on the series' thread, and as often as they can be on the
// checkpoint's own), then killed again as far into the resumed run, then resumed to the end,
// the answer is the one a run in one go gives; with 1 to 3 threads.
TEST_P(CheckpointTiers, KilledAnywhereAndResumedGivesTheSameAnswer) {
  for (const series_case& c : {past_2p, below_p}) {
    const std::int64_t expected = ballsum::series_sum(c.n, c.k, {.piece = c.piece, .modulus = c.p});
    for (const bool every_piece : {true, false}) {
      for (int kill_at = 1; kill_at < 400; kill_at += every_piece ? 5 : 9) {
        const unsigned threads = 1 + static_cast<unsigned>(kill_at % 3);
        const scratch_folder scratch;
        // Killed once, then again as far into the resumed run, then to the end.
        if (!run_killed(c, scratch.checkpoint(), threads, every_piece, kill_at)) break;
        (void)run_killed(c, scratch.checkpoint(), threads, every_piece, kill_at);
        const auto done = run_kept(c, scratch.checkpoint(), threads, {});
        ASSERT_TRUE(done.ok()) << done.error();
        ASSERT_TRUE(done.value().has_value());
        ASSERT_EQ(*done.value(), expected)
            << "n=" << c.n << " k=" << c.k << " killed at step " << kill_at
            << (every_piece ? ", saved every piece" : ", saved by its thread");
        // Answered: the data gone, the answer kept, and given again at once.
        EXPECT_FALSE(fs::exists(scratch.checkpoint() + "/ballsum-low"));
        const auto again = run_kept(c, scratch.checkpoint(), threads, {});
        ASSERT_TRUE(again.ok() && again.value());
        EXPECT_EQ(*again.value(), expected);
      }
    }
  }
}

INSTANTIATE_EACH_TIER(CheckpointTiers);

// A run stopped part way goes on in pieces of any other size (as the pieces of another number
// of threads are), from where its coefficients end, to the same answer.
TEST(Checkpoint, ResumedInOtherPiecesGivesTheSameAnswer) {
  for (const series_case& c : {past_2p, below_p}) {
    const std::int64_t expected = ballsum::series_sum(c.n, c.k, {.piece = c.piece, .modulus = c.p});
    for (const std::uint64_t piece : {std::uint64_t{128}, std::uint64_t{512}}) {
      for (const int stop_at : {3, 17, 30}) {
        const scratch_folder scratch;
        int pieces = 0;
        const auto stopped = run_kept(c, scratch.checkpoint(), 2,
                                      {.every_piece = true, .step = [&](std::string_view step) {
                                         if (step == "piece" && ++pieces == stop_at) {
                                           ballsum::checkpoint::ask_to_stop(SIGINT);
                                         }
                                       }});
        ASSERT_TRUE(stopped.ok()) << stopped.error();
        const series_case other{c.n, c.k, c.p, piece};
        const auto done = run_kept(other, scratch.checkpoint(), 3, {});
        ASSERT_TRUE(done.ok() && done.value()) << (done.ok() ? "stopped" : done.error());
        EXPECT_EQ(*done.value(), expected)
            << "n=" << c.n << " stopped at piece " << stop_at << ", resumed in pieces of " << piece;
      }
    }
  }
}

// A signal that asks the run to stop (as SIGINT, SIGTERM and SIGHUP do once the checkpoint
// catches them) stops it after the piece at hand, saved; the run resumed finishes alike.
TEST(Checkpoint, AskedToStopSavesAndResumes) {
  const series_case c = past_2p;
  const std::int64_t expected = ballsum::series_sum(c.n, c.k, {.piece = c.piece, .modulus = c.p});
  const scratch_folder scratch;
  int pieces = 0;
  const auto stopped = run_kept(c, scratch.checkpoint(), 2, {.step = [&](std::string_view step) {
                                  if (step == "piece" && ++pieces == 40) {
                                    ballsum::checkpoint::ask_to_stop(SIGTERM);
                                  }
                                }});
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_FALSE(stopped.value().has_value());
  EXPECT_EQ(ballsum::checkpoint::stop_signal(), SIGTERM);
  double resumed_at = -1;
  const auto done =
      run_kept(c, scratch.checkpoint(), 3, {.resumed = [&](double share) { resumed_at = share; }});
  ASSERT_TRUE(done.ok() && done.value()) << (done.ok() ? "" : done.error());
  EXPECT_EQ(*done.value(), expected);
  EXPECT_GT(resumed_at, 0.0);
  EXPECT_LT(resumed_at, 1.0);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A record edited and given a right checksum again (as another program or version would).
void rewrite_record(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = read_all(path);
  text = text.substr(0, text.rfind("checksum "));
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, from.size(), to);
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", ballsum::crc32c(text.data(), text.size()));
  write_all(path, text + "checksum " + sum + "\n");
}

// Every entry of a folder as it stands: its bytes (or where a link points), its kind, size,
// modification and change times; and the folder's own times.
class folder_snapshot {
 public:
  explicit folder_snapshot(const std::string& folder) {
    entries_.push_back(describe(folder, false));
    for (const auto& entry : fs::directory_iterator(folder))
      entries_.push_back(describe(entry.path().string(), true));
    std::sort(entries_.begin(), entries_.end());
  }
  bool operator==(const folder_snapshot&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const folder_snapshot& s) {
    for (const std::string& e : s.entries_)
      out << "\n  " << e.substr(0, 200);
    return out;
  }

 private:
  static std::string describe(const std::string& path, bool with_bytes) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return path + ": gone";
    std::ostringstream text;
    text << path << " mode " << info.st_mode << " size " << info.st_size << " links "
         << info.st_nlink << " mtime " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec
         << " ctime " << info.st_ctim.tv_sec << "." << info.st_ctim.tv_nsec;
    if (with_bytes && S_ISREG(info.st_mode)) text << " bytes " << read_all(path);
    if (S_ISLNK(info.st_mode)) text << " to " << fs::read_symlink(path).string();
    return text.str();
  }
  std::vector<std::string> entries_;
};

// A folder left part way: a run stopped after some saves.
void stop_part_way(const series_case& c, const std::string& folder) {
  int pieces = 0;
  const auto stopped =
      run_kept(c, folder, 1, {.every_piece = true, .step = [&](std::string_view step) {
                                if (step == "piece" && ++pieces == 30) {
                                  ballsum::checkpoint::ask_to_stop(SIGINT);
                                }
                              }});
  ASSERT_TRUE(stopped.ok() && !stopped.value().has_value());
}

// Whatever in the folder is not whole is refused, with what is wrong, and left as it is.
TEST(Checkpoint, DamageIsRefused) {
  struct damage {
    const char* name;
    void (*apply)(const std::string& folder);
    const char* refusal;
  };
  const damage cases[] = {
      {"a byte of the record flipped",
       [](const std::string& f) {
         std::string text = read_all(f + "/ballsum-state");
         text[text.find("position") + 10] ^= 1;
         write_all(f + "/ballsum-state", text);
       },
       "cannot be taken up: its record is damaged"},
      {"a byte of the record's input flipped (which would name another run)",
       [](const std::string& f) {
         std::string text = read_all(f + "/ballsum-state");
         text[text.find("input ") + 7] ^= 1;
         write_all(f + "/ballsum-state", text);
       },
       "cannot be taken up: its record is damaged"},
      {"a byte of the record's format flipped (its checksum comes first)",
       [](const std::string& f) {
         std::string text = read_all(f + "/ballsum-state");
         text[text.find("format ") + 7] ^= 6;
         write_all(f + "/ballsum-state", text);
       },
       "cannot be taken up: its record is damaged"},
      {"the record cut short",
       [](const std::string& f) {
         const std::string text = read_all(f + "/ballsum-state");
         write_all(f + "/ballsum-state", text.substr(0, text.size() / 2));
       },
       "cannot be taken up: its record is damaged"},
      {"a byte of the low digits flipped",
       [](const std::string& f) {
         std::string data = read_all(f + "/ballsum-low");
         data[data.size() / 3] ^= 0x10;
         write_all(f + "/ballsum-low", data);
       },
       "is damaged: ballsum-low from value"},
      {"a byte of the high digits flipped",
       [](const std::string& f) {
         std::string data = read_all(f + "/ballsum-high");
         data[data.size() / 2] ^= 0x01;
         write_all(f + "/ballsum-high", data);
       },
       "is damaged: ballsum-high from value"},
      {"the low digits cut short",
       [](const std::string& f) { fs::resize_file(f + "/ballsum-low", 100); },
       "cannot be taken up: ballsum-low holds 100 bytes, where its record names"},
      {"the high digits cut short",
       [](const std::string& f) {
         fs::resize_file(f + "/ballsum-high", fs::file_size(f + "/ballsum-high") - 4);
       },
       "cannot be taken up: ballsum-high holds"},
      {"the high digits gone", [](const std::string& f) { fs::remove(f + "/ballsum-high"); },
       "cannot be taken up: ballsum-high holds 0 bytes, where its record names"},
      {"bytes appended to the low digits (a save cut short), and one of its blocks flipped",
       [](const std::string& f) {
         std::string data = read_all(f + "/ballsum-low");
         data[8] ^= 0x40;
         write_all(f + "/ballsum-low", data + std::string(1 << 20, '\x5a'));
       },
       "is damaged: ballsum-low from value 0 does not match its checksum"},
      {"the record of another input copied over it",
       [](const std::string& f) {
         const series_case other{past_2p.n + 1, past_2p.k, past_2p.p, past_2p.piece};
         const std::string elsewhere = f + ".other";
         stop_part_way(other, elsewhere);
         fs::copy_file(elsewhere + "/ballsum-state", f + "/ballsum-state",
                       fs::copy_options::overwrite_existing);
         fs::remove_all(elsewhere);
       },
       "holds the checkpoint of n = 5054, k = 54 (modulo 1009) that ballsum"},
      {"another format",
       [](const std::string& f) { rewrite_record(f + "/ballsum-state", "format 2", "format 3"); },
       "cannot be taken up: it was written in another format (3) by ballsum"},
      {"another version",
       [](const std::string& f) {
         rewrite_record(f + "/ballsum-state", "version ", "version 0.9-");
       },
       "holds the checkpoint of n = 5053, k = 54 (modulo 1009) that ballsum 0.9-"},
      {"another input",
       [](const std::string& f) {
         rewrite_record(f + "/ballsum-state", "input 5053 54", "input 7 54");
       },
       "holds the checkpoint of n = 7, k = 54 (modulo 1009) that ballsum"},
  };
  for (const damage& d : cases) {
    const scratch_folder scratch;
    stop_part_way(past_2p, scratch.checkpoint());
    d.apply(scratch.checkpoint());
    const folder_snapshot before(scratch.checkpoint());
    const auto done = run_kept(past_2p, scratch.checkpoint(), 2, {});
    ASSERT_FALSE(done.ok() && done.value()) << d.name << ": answered";
    EXPECT_NE(done.error().find(d.refusal), std::string::npos) << d.name << ": " << done.error();
    EXPECT_EQ(folder_snapshot(scratch.checkpoint()), before) << d.name << ": the folder changed";
  }
}

// A folder that cannot be a checkpoint's is refused up front.
TEST(Checkpoint, FoldersThatCannotBeOneAreRefused) {
  const scratch_folder scratch;
  const std::string file = scratch.path() + "/a file";
  write_all(file, "x");
  auto refused = open_for(past_2p, file);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("is not a folder"), std::string::npos) << refused.error();

  const std::string crowded = scratch.path() + "/crowded";
  fs::create_directory(crowded);
  write_all(crowded + "/notes.txt", "mine");
  refused = open_for(past_2p, crowded);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("holds files that are not a checkpoint's ('notes.txt')"),
            std::string::npos)
      << refused.error();
  EXPECT_EQ(read_all(crowded + "/notes.txt"), "mine");

  refused = open_for(past_2p, file + "/below");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("cannot make"), std::string::npos) << refused.error();

  // A record that is not a file is said to be that, not damage.
  const std::string unreadable = scratch.path() + "/unreadable";
  fs::create_directories(unreadable + "/ballsum-state");
  refused = open_for(past_2p, unreadable);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("holds 'ballsum-state', which is a folder: it is left as it is"),
            std::string::npos)
      << refused.error();
  EXPECT_TRUE(fs::is_directory(unreadable + "/ballsum-state"));
}

// What someone else may have put in the folder, or in its place: links to their files and
// folders, a hard link to one of their files, FIFOs, sockets; as any of the checkpoint's own
// names, in a new folder or in one part way, or as the folder itself. Each is refused at once
// with what it is, and everything outside the folder (and the entry itself) comes out as it
// was; the checkpoint never opens through a link, so a FIFO cannot make it wait.
TEST(Checkpoint, NothingButItsOwnFilesIsTouched) {
  struct planting {
    const char* what;
    void (*plant)(const std::string& entry, const std::string& outside);
    const char* refusal;
  };
  const planting plantings[] = {
      {"a link to a file",
       [](const std::string& e, const std::string& o) { fs::create_symlink(o + "/notes", e); },
       "which is a symbolic link: it is left as it is"},
      {"a link to a folder",
       [](const std::string& e, const std::string& o) { fs::create_symlink(o + "/papers", e); },
       "which is a symbolic link: it is left as it is"},
      {"a dangling link",
       [](const std::string& e, const std::string& o) { fs::create_symlink(o + "/none", e); },
       "which is a symbolic link: it is left as it is"},
      {"a hard link",
       [](const std::string& e, const std::string& o) { fs::create_hard_link(o + "/notes", e); },
       "a file with other names (hard links): it is left as it is"},
      {"a FIFO",
       [](const std::string& e, const std::string&) { ASSERT_EQ(::mkfifo(e.c_str(), 0644), 0); },
       "which is a FIFO: it is left as it is"},
      {"a socket",
       [](const std::string& e, const std::string&) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(e.size(), sizeof address.sun_path);
         std::copy(e.begin(), e.end(), address.sun_path);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "which is a socket: it is left as it is"},
  };
  const auto outside_files = [](const std::string& outside) {
    fs::create_directory(outside);
    write_all(outside + "/notes", "my thesis");
    fs::create_directory(outside + "/papers");
    write_all(outside + "/papers/draft", "chapter one");
  };
  for (const planting& p : plantings) {
    for (const char* name : {"ballsum-state", "ballsum-state.new", "ballsum-low", "ballsum-high"}) {
      for (const bool part_way : {false, true}) {
        const scratch_folder scratch;
        const std::string outside = scratch.path() + "/theirs";
        outside_files(outside);
        const std::string folder = scratch.checkpoint();
        if (part_way) {
          stop_part_way(past_2p, folder);
          fs::remove(folder + "/" + name);
        } else {
          fs::create_directory(folder);
        }
        p.plant(folder + "/" + name, outside);
        const folder_snapshot theirs(outside);
        const folder_snapshot papers(outside + "/papers");
        const folder_snapshot before(folder);
        const std::string where = std::string(p.what) + " as " + name +
                                  (part_way ? " in a folder part way" : " in a new folder");
        const auto done = run_kept(past_2p, folder, 2, {});
        ASSERT_FALSE(done.ok()) << where << ": taken up";
        EXPECT_NE(done.error().find(std::string("holds '") + name + "', "), std::string::npos)
            << where << ": " << done.error();
        EXPECT_NE(done.error().find(p.refusal), std::string::npos) << where << ": " << done.error();
        EXPECT_EQ(folder_snapshot(outside), theirs) << where;
        EXPECT_EQ(folder_snapshot(outside + "/papers"), papers) << where;
        EXPECT_EQ(folder_snapshot(folder), before) << where;
      }
    }
  }
  // A file of another user's under one of its names (where the test may give one away: as
  // root).
  if (::geteuid() == 0) {
    const scratch_folder scratch;
    stop_part_way(past_2p, scratch.checkpoint());
    const std::string low = scratch.checkpoint() + "/ballsum-low";
    ASSERT_EQ(::chown(low.c_str(), 65534, 65534), 0);
    const folder_snapshot before(scratch.checkpoint());
    const auto done = run_kept(past_2p, scratch.checkpoint(), 2, {});
    ASSERT_FALSE(done.ok()) << "another user's file taken up";
    EXPECT_NE(
        done.error().find("holds 'ballsum-low', a file of another user's: it is left as it is"),
        std::string::npos)
        << done.error();
    EXPECT_EQ(folder_snapshot(scratch.checkpoint()), before);
  }
  // The folder itself a link: to a folder (empty, or holding a checkpoint), to a file, to
  // nothing.
  for (const char* target : {"empty", "kept", "notes", "none"}) {
    const scratch_folder scratch;
    const std::string outside = scratch.path() + "/theirs";
    outside_files(outside);
    fs::create_directory(outside + "/empty");
    stop_part_way(past_2p, outside + "/kept");
    fs::create_symlink(outside + "/" + target, scratch.checkpoint());
    const folder_snapshot theirs(outside);
    const folder_snapshot kept(outside + "/kept");
    const auto done = run_kept(past_2p, scratch.checkpoint(), 2, {});
    ASSERT_FALSE(done.ok()) << "the folder a link to " << target << ": taken up";
    EXPECT_NE(done.error().find("' is a symbolic link: give the folder itself"), std::string::npos)
        << done.error();
    EXPECT_EQ(folder_snapshot(outside), theirs) << target;
    EXPECT_EQ(folder_snapshot(outside + "/kept"), kept) << target;
  }
}

// The folder renamed, and a link to another folder put in its place, between two saves: the
// run goes on in the folder it opened, to the right answer, and the other folder is left as
// it was.
TEST(Checkpoint, AFolderSwappedForALinkChangesNothing) {
  const series_case c = past_2p;
  const std::int64_t expected = ballsum::series_sum(c.n, c.k, {.piece = c.piece, .modulus = c.p});
  const scratch_folder scratch;
  const std::string folder = scratch.checkpoint();
  const std::string moved = scratch.path() + "/moved";
  const std::string theirs = scratch.path() + "/theirs";
  fs::create_directory(theirs);
  write_all(theirs + "/notes", "my thesis");
  const folder_snapshot before(theirs);
  int pieces = 0;
  const auto done =
      run_kept(c, folder, 2, {.every_piece = true, .step = [&](std::string_view step) {
                                if (step == "piece" && ++pieces == 20) {
                                  fs::rename(folder, moved);
                                  fs::create_symlink(theirs, folder);
                                }
                              }});
  ASSERT_TRUE(done.ok() && done.value()) << (done.ok() ? "stopped" : done.error());
  EXPECT_EQ(*done.value(), expected);
  EXPECT_EQ(folder_snapshot(theirs), before);
  EXPECT_NE(read_all(moved + "/ballsum-state").find("\nanswer " + std::to_string(expected) + "\n"),
            std::string::npos);
}

// Each number of a record part way, changed (to 0, one less or more, twice or half it, the
// next or the last piece's end) and given a right checksum again: the resume is refused as
// damage or gives the right answer, never a wrong one. A forged answer out of range is
// refused too.
TEST(Checkpoint, ForgedRecordsGiveNoWrongAnswer) {
  const series_case c = past_2p;
  const std::int64_t expected = ballsum::series_sum(c.n, c.k, {.piece = c.piece, .modulus = c.p});
  const scratch_folder scratch;
  const std::string original = scratch.path() + "/original";
  stop_part_way(c, original);
  const std::string text = read_all(original + "/ballsum-state");
  const std::string body = text.substr(0, text.rfind("checksum "));
  // Every number of the body: where it starts and ends.
  std::vector<std::pair<std::size_t, std::size_t>> numbers;
  for (std::size_t at = 0; at < body.size();) {
    if (std::isdigit(static_cast<unsigned char>(body[at])) && body[at - 1] == ' ') {
      std::size_t end = at;
      while (end < body.size() && std::isxdigit(static_cast<unsigned char>(body[end])))
        ++end;
      numbers.emplace_back(at, end);
      at = end;
    } else {
      ++at;
    }
  }
  ASSERT_GT(numbers.size(), 20U);
  int refused = 0;
  int resumed = 0;
  for (const auto& [from, to] : numbers) {
    const std::string number = body.substr(from, to - from);
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;  // a CRC
    const std::uint64_t x = std::stoull(number);
    for (const std::uint64_t forged :
         {std::uint64_t{0}, x - 1, x + 1, 2 * x, x / 2, x + c.piece, x - c.piece, x + 1024}) {
      if (forged == x) continue;
      const std::string copy = scratch.path() + "/forged";
      fs::remove_all(copy);
      fs::copy(original, copy);
      std::string edited = body;
      edited.replace(from, to - from, std::to_string(forged));
      char sum[16];
      std::snprintf(sum, sizeof sum, "%08x", ballsum::crc32c(edited.data(), edited.size()));
      write_all(copy + "/ballsum-state", edited + "checksum " + sum + "\n");
      const auto done = run_kept(c, copy, 2, {});
      const std::string line = body.substr(body.rfind('\n', from) + 1,
                                           body.find('\n', from) - body.rfind('\n', from) - 1);
      if (done.ok()) {
        ASSERT_TRUE(done.value().has_value());
        EXPECT_EQ(*done.value(), expected) << "'" << line << "' with " << forged << " for " << x;
        ++resumed;
      } else {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0);
  // Whole lines: each one left out or written twice, and an answer added to a record part way.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find('\n', at) + 1;
    lines.push_back(body.substr(at, end - at));
    at = end;
  }
  std::vector<std::pair<std::string, std::string>> edits;  // what, the body
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string without;
    std::string twice;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (j != i) without += lines[j];
      twice += lines[j] + (j == i ? lines[j] : "");
    }
    edits.emplace_back("without '" + lines[i] + "'", without);
    edits.emplace_back("twice '" + lines[i] + "'", twice);
  }
  edits.emplace_back("an answer added", body + "answer 5\n");
  for (const auto& [what, edited] : edits) {
    const std::string copy = scratch.path() + "/forged";
    fs::remove_all(copy);
    fs::copy(original, copy);
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x", ballsum::crc32c(edited.data(), edited.size()));
    write_all(copy + "/ballsum-state", edited + "checksum " + sum + "\n");
    const auto done = run_kept(c, copy, 2, {});
    if (done.ok()) {
      ASSERT_TRUE(done.value().has_value());
      EXPECT_EQ(*done.value(), expected) << what;
    }
  }
  // An answer out of range.
  const std::string answered = scratch.path() + "/answered";
  ASSERT_TRUE(run_kept(c, answered, 1, {}).ok());
  rewrite_record(answered + "/ballsum-state", "answer " + std::to_string(expected),
                 "answer " + std::to_string(c.p));
  const auto done = run_kept(c, answered, 1, {});
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("cannot be taken up: its record is damaged"), std::string::npos)
      << done.error();
}

// Two runs on one folder: the second is refused at once, saying so, while the first holds
// it; once the first is done, the folder is free again.
TEST(Checkpoint, OneRunAtATime) {
  const scratch_folder scratch;
  const std::string folder = scratch.checkpoint();
  stop_part_way(past_2p, folder);
  {
    auto first = open_for(past_2p, folder);
    ASSERT_TRUE(first.ok()) << first.error();
    const folder_snapshot before(folder);
    const auto second = open_for(past_2p, folder);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "the checkpoint folder '" + folder +
                                  "' is in use by another run: wait for that one to end, or give "
                                  "this one a folder of its own");
    EXPECT_EQ(folder_snapshot(folder), before);
  }
  const auto again = run_kept(past_2p, folder, 2, {});
  ASSERT_TRUE(again.ok() && again.value()) << (again.ok() ? "stopped" : again.error());
  EXPECT_EQ(*again.value(), ballsum::series_sum(past_2p.n, past_2p.k,
                                                {.piece = past_2p.piece, .modulus = past_2p.p}));
}

// A file system of its own, small (tmpfs, where the test may mount one: as root), unmounted
// at the end.
class small_file_system {
 public:
  explicit small_file_system(const std::string& where, const std::string& options)
      : where_(where),
        mounted_(::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0) {}
  ~small_file_system() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  small_file_system(const small_file_system&) = delete;
  small_file_system& operator=(const small_file_system&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_;
};

// Too little disk for the series is refused up front with both figures; a read-only folder
// as well; and a disk that fills later costs the checkpoint, said once, not the answer.
TEST(Checkpoint, DiskTroubleCostsNoAnswer) {
  const scratch_folder scratch;
  {
    const small_file_system tiny(scratch.path(), "size=64k");
    if (!tiny.mounted()) GTEST_SKIP() << "no file system of the test's own (not root)";
    const series_case big{12, 300, 1'000'003, 0};  // 90001 coefficients: 360 KB
    const auto refused = run_kept(big, scratch.checkpoint(), 1, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("the checkpoint needs 1 MB of disk in"), std::string::npos)
        << refused.error();
    EXPECT_NE(refused.error().find("; its file system has 0 MB free"), std::string::npos)
        << refused.error();
  }
  {
    const small_file_system read_only(scratch.path(), "size=1m");
    ASSERT_TRUE(read_only.mounted());
    fs::create_directory(scratch.checkpoint());
    ASSERT_EQ(::mount(nullptr, scratch.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
              0);
    const auto refused = run_kept(past_2p, scratch.checkpoint(), 1, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("cannot write in the checkpoint folder"), std::string::npos)
        << refused.error();
  }
  {
    const small_file_system filling(scratch.path(), "size=1m");
    ASSERT_TRUE(filling.mounted());
    const series_case c{12, 400, 1'000'003, 1024};  // 160001 coefficients: 640 KB
    const std::int64_t expected = ballsum::series_sum(c.n, c.k, {.piece = c.piece, .modulus = c.p});
    std::vector<std::string> warnings;
    int pieces = 0;
    const auto done =
        run_kept(c, scratch.checkpoint(), 2,
                 {.every_piece = true,
                  .warning = [&](const std::string& why) { warnings.push_back(why); },
                  .step =
                      [&](std::string_view step) {
                        if (step == "piece" && ++pieces == 3) {  // the disk fills up
                          write_all(scratch.path() + "/filler", std::string(700 << 10, 'x'));
                        }
                      }});
    ASSERT_TRUE(done.ok() && done.value()) << (done.ok() ? "" : done.error());
    EXPECT_EQ(*done.value(), expected);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("stopped: cannot write"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("No space left on device; the run goes on without it"),
              std::string::npos)
        << warnings[0];
  }
}

}  // namespace
