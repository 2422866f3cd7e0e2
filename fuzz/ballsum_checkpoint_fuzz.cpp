// ballsum's checkpoint on a folder made from any bytes: its record (as it is, with its
// checksum made right, or a right one with a byte changed), its data files (right, cut, with a
// byte changed, any bytes, missing), links, hard links and FIFOs under its names, a file of
// someone else's beside them; then a resume of a small series (modulo 1009, k*k past 2p, in
// pieces of 64). No crash, no hang, nothing outside the folder changed, and the answer, where
// the resume is taken up, the one the series gives in one go, unless the record names data
// other than the series' own (forged with checksums that hold, which no check can tell).
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ballsum/checkpoint/checkpoint.hpp"
#include "ballsum/checkpoint/checksum.hpp"
#include "ballsum/series/series.hpp"
#include "fuzz/check.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t n = 5 * 1009 + 8;
constexpr std::int64_t k = 54;
constexpr std::uint64_t p = 1009;
constexpr std::uint64_t piece = 64;
constexpr const char* names[] = {"ballsum-state", "ballsum-state.new", "ballsum-low",
                                 "ballsum-high"};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const ballsum::series_plan& plan() {
  static const ballsum::series_plan series(n, k, p, piece);
  return series;
}

// The answer, nothing where the run was stopped, or the refusal.
common::result<std::optional<std::int64_t>> resume(const std::string& folder, unsigned threads,
                                                   int stop_after) {
  int pieces = 0;
  auto opened = ballsum::checkpoint::open(
      folder, n, k, plan(), {.every_piece = stop_after > 0, .step = [&](std::string_view step) {
                               if (step == "piece" && ++pieces == stop_after) {
                                 ballsum::checkpoint::ask_to_stop(SIGINT);
                               }
                             }});
  if (!opened.ok()) return common::failure{opened.error()};
  ballsum::checkpoint& kept = *opened.value();
  if (kept.answer()) return kept.answer();
  auto sum = plan().sum_kept(kept, threads);
  if (sum.ok() && sum.value()) kept.finish(*sum.value());
  return sum;
}

// What a run leaves part way and at its end, made once: the record, and the data files of a
// run stopped after its last piece (every coefficient), of which a folder part way holds the
// first bytes.
struct genuine {
  std::string root;  // the fuzzer's own folder
  std::int64_t answer = 0;
  std::string record;
  std::string low;
  std::string high;
};

const genuine& made() {
  static const genuine g = [] {
    genuine made;
    const char* shm = "/dev/shm";
    std::string where =
        (fs::is_directory(shm) ? std::string(shm) : fs::temp_directory_path().string()) +
        "/ballsum_checkpoint_fuzz_XXXXXX";
    made.root = ::mkdtemp(where.data()) != nullptr ? where : "";
    if (made.root.empty()) std::abort();
    made.answer = ballsum::series_sum(n, k, {.piece = piece, .modulus = p});
    const std::string whole = made.root + "/whole";
    const auto pieces = static_cast<int>((plan().big_k() + piece - 1) / piece);
    (void)resume(whole, 1, pieces);  // stopped after its last piece: all saved
    made.low = read_all(whole + "/ballsum-low");
    made.high = read_all(whole + "/ballsum-high");
    const std::string part = made.root + "/part";
    (void)resume(part, 1, 30);
    made.record = read_all(part + "/ballsum-state");
    fs::remove_all(whole);
    fs::remove_all(part);
    fs::create_directory(made.root + "/theirs");
    write_all(made.root + "/theirs/notes", "my thesis");
    return made;
  }();
  return g;
}

// Every entry of a folder: its name, kind, size, modification time and bytes.
std::string snapshot(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat info {};
    const std::string path = entry.path().string();
    (void)::lstat(path.c_str(), &info);
    std::ostringstream line;
    line << path << " " << info.st_mode << " " << info.st_size << " " << info.st_mtim.tv_sec << "."
         << info.st_mtim.tv_nsec << " " << (S_ISREG(info.st_mode) ? read_all(path) : "");
    entries.push_back(line.str());
  }
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const std::string& e : entries)
    all += e + "\n";
  return all;
}

// A record's text with its checksum line made right for its body.
std::string with_checksum(const std::string& text) {
  const std::size_t last = text.rfind("checksum ");
  const std::string body = last == std::string::npos ? text : text.substr(0, last);
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", ballsum::crc32c(body.data(), body.size()));
  return body + "checksum " + sum + "\n";
}

// A data file's bytes as the input says: right up to a length, with a byte changed, any
// bytes, or none (nothing: no file).
std::optional<std::string> data_file(FuzzedDataProvider& in, const std::string& whole) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return whole;
    case 1:
      return whole.substr(0, in.ConsumeIntegralInRange<std::size_t>(0, whole.size() + 8));
    case 2: {
      std::string changed = whole;
      if (!changed.empty()) {
        changed[in.ConsumeIntegralInRange<std::size_t>(0, changed.size() - 1)] ^=
            static_cast<char>(in.ConsumeIntegralInRange(1, 255));
      }
      return changed;
    }
    case 3:
      return in.ConsumeRandomLengthString(64);
    default:
      return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const genuine& g = made();
  FuzzedDataProvider in(data, size);
  const std::string folder = g.root + "/ck";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directory(folder);

  std::string record;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      record = g.record;
      break;
    case 1: {  // a byte of it changed, the checksum made right again
      record = g.record;
      record[in.ConsumeIntegralInRange<std::size_t>(0, record.size() - 1)] =
          static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
      record = with_checksum(record);
      break;
    }
    case 2:
      record = with_checksum(in.ConsumeRandomLengthString(1024));
      break;
    default:
      record = in.ConsumeRandomLengthString(1024);
  }
  write_all(folder + "/ballsum-state", record);
  const std::optional<std::string> low = data_file(in, g.low);
  const std::optional<std::string> high = data_file(in, g.high);
  if (low) write_all(folder + "/ballsum-low", *low);
  if (high) write_all(folder + "/ballsum-high", *high);
  if (in.ConsumeBool()) write_all(folder + "/ballsum-state.new", in.ConsumeRandomLengthString(64));
  // One of its names something else: a link to someone's file, a hard link to it, a FIFO.
  const std::string theirs = g.root + "/theirs/notes";
  if (in.ConsumeBool()) {
    const std::string entry = folder + "/" + names[in.ConsumeIntegralInRange(0, 3)];
    fs::remove(entry, ignored);
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        fs::create_symlink(theirs, entry, ignored);
        break;
      case 1:
        fs::create_hard_link(theirs, entry, ignored);
        break;
      default:
        (void)::mkfifo(entry.c_str(), 0644);
    }
  }
  if (in.ConsumeBool()) write_all(folder + "/notes.txt", "mine");

  const std::string before = snapshot(folder);
  const auto done = resume(folder, 1 + in.ConsumeIntegralInRange(0U, 2U), 0);
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::require(done.ok() || snapshot(folder) == before, "a refusal leaves the folder as it was",
                input);
  fuzz::require(read_all(theirs) == "my thesis", "nothing outside the folder changed", input);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(g.root + "/theirs")) {
    (void)entry;
    ++entries;
  }
  fuzz::require(entries == 1, "nothing made outside the folder", input);
  struct stat info {};
  fuzz::require(::stat(theirs.c_str(), &info) == 0 && info.st_nlink <= 2,
                "no link to someone's file left behind but the one planted", input);
  if (!done.ok()) return 0;
  fuzz::require(done.value().has_value(), "a resume that is not stopped ends", input);
  const std::int64_t answer = *done.value();
  fuzz::require(answer >= 0 && static_cast<std::uint64_t>(answer) < p, "an answer modulo p", input);
  // Taken up from saved coefficients (not an answer recorded): right unless those differ from
  // the series' own.
  if (record.find("\nanswer ") == std::string::npos) {
    const auto same = [](const std::optional<std::string>& file, const std::string& whole) {
      const std::size_t common = file ? std::min(file->size(), whole.size()) : 0;
      return !file || file->compare(0, common, whole, 0, common) == 0;
    };
    if (same(low, g.low) && same(high, g.high)) {
      fuzz::require(answer == g.answer, "the series' own coefficients give its answer", input);
    }
  }
  return 0;
}
