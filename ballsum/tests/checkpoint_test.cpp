// The checkpoint (checkpoint.hpp): series stopped anywhere (SIGKILL after a piece, inside a
// save, between saves; a signal that asks them to stop) and resumed, perhaps several times,
// give the answer of a run in one go; and what a folder holds that is not a whole state of
// the same run is refused, never taken up.
#include "ballsum/checkpoint.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "ballsum/checksum.hpp"
#include "ballsum/series.hpp"
#include "common/testing/tiers.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with what is in it.
class scratch_folder {
 public:
  scratch_folder() {
    char name[] = "/tmp/ballsum_checkpoint_XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~scratch_folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  // A folder for a checkpoint inside it (not made yet).
  std::string checkpoint() const { return path_ + "/state"; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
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

ballsum::checkpoint_identity identity_of(const series_case& c) {
  const ballsum::series_plan plan(c.n, c.k, c.p, c.piece);
  return {c.n, c.k, c.p, plan.big_k() + 1, plan.square_end() > 0 ? plan.square_end() + 1 : 0};
}

// A run with a checkpoint in `folder`: the answer, nothing where it was stopped, or its
// refusal as the error.
common::result<std::optional<std::int64_t>> run_kept(const series_case& c,
                                                     const std::string& folder, unsigned threads,
                                                     ballsum::checkpoint_options options) {
  auto opened = ballsum::checkpoint::open(folder, identity_of(c), std::move(options));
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
    int steps = 0;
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
      {"another format",
       [](const std::string& f) { rewrite_record(f + "/ballsum-state", "format 1", "format 2"); },
       "cannot be taken up: it was written in another format (2) by ballsum"},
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
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& entry : fs::directory_iterator(scratch.checkpoint()))
      before.emplace_back(entry.path().string(), read_all(entry.path().string()));
    const auto done = run_kept(past_2p, scratch.checkpoint(), 2, {});
    ASSERT_FALSE(done.ok() && done.value()) << d.name << ": answered";
    EXPECT_NE(done.error().find(d.refusal), std::string::npos) << d.name << ": " << done.error();
    for (const auto& [path, bytes] : before)  // nothing changed
      EXPECT_EQ(read_all(path), bytes) << d.name << ": " << path;
  }
}

// A folder that cannot be a checkpoint's is refused up front.
TEST(Checkpoint, FoldersThatCannotBeOneAreRefused) {
  const scratch_folder scratch;
  const std::string file = scratch.path() + "/a file";
  write_all(file, "x");
  auto refused = ballsum::checkpoint::open(file, identity_of(past_2p));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("is not a folder"), std::string::npos) << refused.error();

  const std::string crowded = scratch.path() + "/crowded";
  fs::create_directory(crowded);
  write_all(crowded + "/notes.txt", "mine");
  refused = ballsum::checkpoint::open(crowded, identity_of(past_2p));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("holds files that are not a checkpoint's ('notes.txt')"),
            std::string::npos)
      << refused.error();
  EXPECT_EQ(read_all(crowded + "/notes.txt"), "mine");

  refused = ballsum::checkpoint::open(file + "/below", identity_of(past_2p));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("cannot make"), std::string::npos) << refused.error();

  // A record that cannot be read is said to be that, not damage.
  const std::string unreadable = scratch.path() + "/unreadable";
  fs::create_directories(unreadable + "/ballsum-state");
  refused = ballsum::checkpoint::open(unreadable, identity_of(past_2p));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("cannot read " + unreadable + "/ballsum-state: "),
            std::string::npos)
      << refused.error();
  EXPECT_TRUE(fs::is_directory(unreadable + "/ballsum-state"));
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
