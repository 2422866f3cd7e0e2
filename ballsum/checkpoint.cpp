/*
 * Keeps a running series resumable by copying its finished coefficients into two growing data
 * files and naming them in a checksummed text record. open() decides whether the folder is new,
 * resumable or already answered; load() then fills the caller's tables from the recorded blocks.
 * after_piece() picks when to save, and either hands the tables to serve() on the saving thread or
 * calls save() itself, and finish() swaps the coefficients for the answer. save() runs without the
 * mutex, so `busy` marks whose turn it is: the series' thread calls wait_idle() before it touches
 * `saved` or `extent`. A save takes effect when write_record() renames the new record into place,
 * which is why the data is synced before it.
 */
#include "ballsum/checkpoint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "ballsum/checksum.hpp"
#include "ballsum/workers.hpp"
#include "common/memory.hpp"
#include "common/output.hpp"
#include "version.hpp"

namespace ballsum {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Written into each record; parse_record refuses a record that carries another number.
constexpr int format = 1;
constexpr const char* record_name = "ballsum-state";
// Lives in the same folder as the record, because rename() replaces a file atomically only within
// one file system.
constexpr const char* record_draft = "ballsum-state.new";
// Indexed by block::file, and in the same order as state::files and state::extent.
constexpr std::array<const char*, 2> data_names = {"ballsum-low", "ballsum-high"};
// Coefficients written, and synced, at a time: the dirty pages a save holds in the page cache
// at once (which a memory cgroup is charged for until they are written).
constexpr u64 chunk_values = u64{2} << 20;  // 8 MiB

// The signals that ask a run with a checkpoint to save and stop.
constexpr std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};
// Global because a signal handler is given no context pointer. 0 means no request; a later signal
// replaces the number of an earlier one.
std::atomic<int> asked_to_stop{0};

// Does no more than store to an atomic: a handler may interrupt code that holds a lock or is
// inside malloc, so the saving is left to after_piece, which polls this value.
extern "C" void note_stop(int signal) {
  asked_to_stop.store(signal, std::memory_order_relaxed);
}

std::string error_text(int error) {
  return std::strerror(error);
}

// One block of a data file: values [from, to) and their CRC-32C.
struct block {
  unsigned file;  // 0: low digits, 1: high
  // Counted in values from the start of the file, so value 2,097,152 lies at byte 8,388,608.
  u64 from;
  u64 to;
  u32 crc;
};

// What a record says.
struct record {
  checkpoint_identity run;
  std::string version;
  // Set once the run has finished; the record's text then carries neither position nor blocks.
  std::optional<std::int64_t> answer;
  series_position position;  // where the blocks end
  std::vector<block> blocks;
};

// One "key values" line per fact, such as "block ballsum-low 0 2097152 0012ab34". The checksum
// line comes last and covers each byte before it, so a change to this layout has to be matched in
// parse_record.
std::string record_text(const record& r) {
  std::ostringstream text;
  text << "ballsum checkpoint\n"
       << "format " << format << "\n"
       << "version " << r.version << "\n"
       << "input " << r.run.n << " " << r.run.k << "\n"
       << "modulus " << r.run.modulus << "\n"
       << "coefficients " << r.run.low_count << " " << r.run.high_count << "\n";
  if (r.answer) {
    text << "answer " << *r.answer << "\n";
  } else {
    text << "position " << r.position.phase << " " << r.position.next_piece << " "
         << r.position.low_end << " " << r.position.high_end << "\n";
    for (const block& b : r.blocks) {
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08x", b.crc);
      text << "block " << data_names[b.file] << " " << b.from << " " << b.to << " " << crc << "\n";
    }
  }
  const std::string body = text.str();
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", crc32c(body.data(), body.size()));
  return body + "checksum " + sum + "\n";
}

// The record in `text`, or what is wrong with it.
common::result<record> parse_record(const std::string& text) {
  const common::failure damaged{"its record is damaged"};
  // The checksum must start a line of its own; everything in front of it is what was summed.
  const std::size_t last = text.rfind("checksum ");
  if (last == std::string::npos || (last != 0 && text[last - 1] != '\n')) return damaged;
  u32 sum = 0;
  // The final newline is checked as well, so a record cut off by that one byte counts as damaged.
  if (std::sscanf(text.c_str() + last, "checksum %8x\n", &sum) != 1 ||
      crc32c(text.data(), last) != sum || text.back() != '\n') {
    return damaged;
  }
  std::istringstream lines(text.substr(0, last));
  record r;
  std::string line;
  int read_format = 0;
  bool positioned = false;
  std::getline(lines, line);
  if (line != "ballsum checkpoint") return damaged;
  // Lines may come in any order after the first. An unknown key is passed over, while a known key
  // with a missing or malformed value sets the stream's fail bit and refuses the whole record.
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "format") {
      fields >> read_format;
    } else if (key == "version") {
      fields >> r.version;
    } else if (key == "input") {
      fields >> r.run.n >> r.run.k;
    } else if (key == "modulus") {
      fields >> r.run.modulus;
    } else if (key == "coefficients") {
      fields >> r.run.low_count >> r.run.high_count;
    } else if (key == "answer") {
      std::int64_t a = 0;
      fields >> a;
      r.answer = a;
    } else if (key == "position") {
      fields >> r.position.phase >> r.position.next_piece >> r.position.low_end >>
          r.position.high_end;
      positioned = true;
    } else if (key == "block") {
      std::string name;
      block b{};
      // std::hex comes after the two bounds because it stays in force: they are decimal and only
      // the CRC is hexadecimal.
      fields >> name >> b.from >> b.to >> std::hex >> b.crc;
      // 2 stands for an unknown file name and is refused at once, so code that indexes data_names
      // or extent by block::file sees 0 or 1.
      b.file = name == data_names[0] ? 0 : name == data_names[1] ? 1 : 2;
      if (b.file > 1) return damaged;
      r.blocks.push_back(b);
    }
    if (fields.fail()) return damaged;
  }
  // Checked after the loop so that the message can name the version that wrote the record.
  if (read_format != format) {
    return common::failure{"it was written in another format (" + std::to_string(read_format) +
                           ") by ballsum " + r.version};
  }
  // A record has to say either how the run ended or where it stands.
  if (!r.answer && !positioned) return damaged;
  return r;
}

// What the folder holds, to name in a refusal.
std::string holding(const record& r) {
  return "the checkpoint of n = " + std::to_string(r.run.n) + ", k = " + std::to_string(r.run.k) +
         " (modulo " + std::to_string(r.run.modulus) + ") that ballsum " + r.version + " wrote";
}

// Both counts are compared too, since they fix how long the tables that load() fills must be.
bool same_run(const checkpoint_identity& a, const checkpoint_identity& b) {
  return a.n == b.n && a.k == b.k && a.modulus == b.modulus && a.low_count == b.low_count &&
         a.high_count == b.high_count;
}

// Writes all of `size` bytes at `offset`; the errno where that fails.
int write_at(int fd, const void* data, u64 size, u64 offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    // errno has a meaning only after a negative result. An interrupted call is repeated, and a
    // short write goes on from where it ended.
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no error would otherwise loop for ever.
    if (written == 0) return EIO;
    p += written;
    size -= static_cast<u64>(written);
    offset += static_cast<u64>(written);
  }
  return 0;
}

// The counterpart of write_at: reads exactly `size` bytes or returns an errno.
int read_at(int fd, void* data, u64 size, u64 offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return EIO;  // shorter than the record says
    p += got;
    size -= static_cast<u64>(got);
    offset += static_cast<u64>(got);
  }
  return 0;
}

// A rename lasts through a power cut only once the directory that holds the name has been synced.
int sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is taken before close(), which may overwrite it.
  const int status = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return status;
}

}  // namespace

// Everything a checkpoint holds besides where it stands.
struct checkpoint::state {
  std::string folder;
  checkpoint_options options;
  record saved;  // as the record on the disk says
  std::array<int, 2> files = {-1, -1};
  // Blocks follow one another from value 0 without gaps, so this is both the end of the last block
  // and the place where the next one starts.
  std::array<u64, 2> extent = {0, 0};  // values saved in each file
  // What catch_signals() found installed, put back by release_signals().
  std::array<struct sigaction, stop_signals.size()> previous{};
  bool catching = false;

  // The thread that saves, and what it is handed.
  pthread_t thread{};
  // False also where no thread could be had; after_piece then saves on the series' thread.
  bool thread_running = false;
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;  // a save is handed over or under way
  bool quit = false;
  // The job is filled in under `mutex` together with `busy`. The two pointers are borrowed from
  // the series, whose tables must stay in place until `busy` is false again.
  series_position job{};
  const u32* job_low = nullptr;
  const u32* job_high = nullptr;
  std::string broken;              // why the checkpoint ended, once it has (under `mutex`)
  std::atomic<bool> ended{false};  // it has
  bool said = false;               // and the series' thread has said so
  // Starts at construction, so the first timed save falls due one interval after the checkpoint is
  // opened.
  std::chrono::steady_clock::time_point last_save = std::chrono::steady_clock::now();

  std::string path(const char* name) const { return folder + "/" + name; }

  // The save of everything final up to `at`, on the calling thread: the blocks appended and
  // synced, then the record replaced. Empty, or why it failed.
  std::string save(const series_position& at, const u32* low, const u32* high) {
    // Works on a copy: `saved` and `extent` change only after the new record is in place, so after
    // a failed save they still describe the last good one.
    record next = saved;
    // Without a high table the high file keeps its present end, and the loop below skips it.
    const std::array<u64, 2> ends = {at.low_end, high != nullptr ? at.high_end : extent[1]};
    const std::array<const u32*, 2> tables = {low, high};
    for (unsigned f = 0; f < 2; ++f) {
      if (ends[f] <= extent[f] || files[f] < 0) continue;
      u32 crc = 0;
      // One block may take several chunks. With 1,000,000 values saved and low_end at 5,000,000,
      // the first chunk ends at 3,097,152 and the second is cut to 5,000,000; both go into the
      // single block [1000000, 5000000).
      for (u64 from = extent[f]; from < ends[f]; from += chunk_values) {
        const u64 to = std::min(from + chunk_values, ends[f]);
        const u32* values = tables[f] + from;
        const u64 bytes = (to - from) * sizeof(u32);
        // Carried from chunk to chunk, so the CRC is that of the whole block however it is split.
        crc = crc32c(values, bytes, crc);
        if (const int error = write_at(files[f], values, bytes, from * sizeof(u32))) {
          return "cannot write " + path(data_names[f]) + ": " + error_text(error);
        }
        // Synced chunk by chunk, which bounds the dirty pages and has the data on the disk before
        // a record names it.
        if (::fdatasync(files[f]) != 0) {
          return "cannot sync " + path(data_names[f]) + ": " + error_text(errno);
        }
        // Written: the page cache need not keep it.
        (void)::posix_fadvise(files[f], static_cast<off_t>(from * sizeof(u32)),
                              static_cast<off_t>(bytes), POSIX_FADV_DONTNEED);
        if (options.step) options.step("data");
      }
      next.blocks.push_back({f, extent[f], ends[f], crc});
    }
    if (options.step) options.step("synced");
    next.position = at;
    // The record must not claim more high digits than the file holds: while the phase is 0, open()
    // refuses a position whose high_end differs from the end of the high blocks.
    if (next.position.high_end > ends[1]) next.position.high_end = ends[1];
    if (std::string failed = write_record(next); !failed.empty()) return failed;
    saved = std::move(next);
    extent = ends;
    return {};
  }

  // The record replaced by `r`: written beside it, synced, renamed over it, the folder synced.
  std::string write_record(const record& r) {
    // Called by save(), by open() for a new checkpoint and by finish() for the answer, so those
    // three replace the record in the same way.
    const std::string text = record_text(r);
    const std::string draft = path(record_draft);
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + draft + ": " + error_text(errno);
    int error = write_at(fd, text.data(), text.size(), 0);
    // Synced before the rename, so that the record's name cannot come to stand for text that is
    // not yet on the disk. The first error is the one kept.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    if (error != 0) return "cannot write " + draft + ": " + error_text(error);
    if (options.step) options.step("record");
    if (::rename(draft.c_str(), path(record_name).c_str()) != 0) {
      return "cannot rename " + draft + ": " + error_text(errno);
    }
    if (options.step) options.step("renamed");
    if (const int failed = sync_folder(folder))
      return "cannot sync " + folder + ": " + error_text(failed);
    if (options.step) options.step("folder synced");
    return {};
  }

  // A failed save ends the checkpoint (on either thread, `mutex` held): the run goes on.
  void end(const std::string& why) {
    // The first reason stands; later failures do not overwrite it.
    if (ended.load()) return;
    broken = why;
    ended.store(true);
  }
  // On the series' thread: an ended checkpoint is said so, once, and the signals are the
  // defaults again (there is nothing to save into).
  void say_if_ended() {
    // `said` needs no lock because only the series' thread uses it, whereas `broken` may have been
    // set by the saving thread.
    if (!ended.load() || said) return;
    said = true;
    std::string why;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      why = broken;
    }
    // Called with the mutex released, so the callback may take its time without holding up the
    // saving thread.
    if (options.warning) {
      options.warning("the checkpoint in " + folder + " stopped: " + why +
                      "; the run goes on without it");
    }
    // From here a stop signal acts as it did before the checkpoint, rather than setting a flag
    // that could no longer lead to a save.
    release_signals();
  }

  void catch_signals() {
    struct sigaction note {};
    note.sa_handler = note_stop;
    // Lets system calls that a stop signal interrupts restart where the system allows it, instead
    // of failing with EINTR in unrelated code.
    note.sa_flags = SA_RESTART;
    ::sigemptyset(&note.sa_mask);
    for (std::size_t i = 0; i < stop_signals.size(); ++i)
      ::sigaction(stop_signals[i], &note, &previous[i]);
    catching = true;
  }
  void release_signals() {
    // Makes a second call harmless: say_if_ended(), finish() and the destructor may each get here
    // for the same checkpoint.
    if (!catching) return;
    for (std::size_t i = 0; i < stop_signals.size(); ++i)
      ::sigaction(stop_signals[i], &previous[i], nullptr);
    catching = false;
  }

  // The saving thread's loop: wait for a job, save it, report. `quit` is tested first, so a job
  // handed over but not yet begun is dropped when the checkpoint is stopped.
  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return quit || (busy && job_low != nullptr); });
      if (quit) return;
      const series_position at = job;
      const u32* low = job_low;
      const u32* high = job_high;
      // Released during the save so that after_piece can look at `busy` and return without waiting
      // for the disk. `busy` stays true meanwhile, which keeps the job and the tables from being
      // replaced.
      lock.unlock();
      std::string failed = save(at, low, high);
      lock.lock();
      if (!failed.empty()) end(failed);
      // Cleared after end(), so whoever wakes in wait_idle() already sees whether the save failed.
      busy = false;
      job_low = nullptr;
      changed.notify_all();
    }
  }

  void start_thread() {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    (void)::pthread_attr_setstacksize(&attributes, workers::stack_bytes);
    // Without a thread (or the memory for one), saves are made by the series' own thread.
    if (common::memory_budget::process().take(workers::thread_bytes)) {
      if (::pthread_create(
              &thread, &attributes,
              [](void* s) -> void* {
                // pthread_create takes a plain function pointer, so the object travels as the
                // void* argument.
                static_cast<state*>(s)->serve();
                return nullptr;
              },
              this) == 0) {
        thread_running = true;
      } else {
        // The memory was taken from the budget before the thread was tried, so it goes back when
        // there is none.
        common::memory_budget::process().give_back(workers::thread_bytes);
      }
    }
    ::pthread_attr_destroy(&attributes);
  }

  void stop_thread() {
    if (!thread_running) return;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // Set under the mutex; otherwise the thread could test the flag, miss the notification and
      // sleep on while the join waits for it.
      quit = true;
    }
    changed.notify_all();
    ::pthread_join(thread, nullptr);
    thread_running = false;
    common::memory_budget::process().give_back(workers::thread_bytes);
  }

  // After this the saving thread is reading neither table and has finished with `saved` and
  // `extent`, until another job is handed over.
  void wait_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !busy; });
  }
};

checkpoint::checkpoint(std::unique_ptr<state> s) : state_(std::move(s)) {}

// The thread is joined before the descriptors are closed because a save under way still writes to
// them.
checkpoint::~checkpoint() {
  state_->stop_thread();
  state_->release_signals();
  for (const int fd : state_->files) {
    if (fd >= 0) ::close(fd);
  }
}

int checkpoint::stop_signal() {
  return asked_to_stop.load(std::memory_order_relaxed);
}

void checkpoint::ask_to_stop(int signal) {
  asked_to_stop.store(signal, std::memory_order_relaxed);
}

// Goes from checks to changes: look at the folder, read and check the record, test for write
// access and disk room, then cut the data files to their recorded length. Signals and the thread
// come last.
common::result<std::unique_ptr<checkpoint>> checkpoint::open(const std::string& folder,
                                                             const checkpoint_identity& run,
                                                             checkpoint_options options) {
  using common::failure;
  const std::string named = "the checkpoint folder " + common::quoted(folder);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    // mkdir() makes one level only, so a missing parent folder is reported as a failure.
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0755) != 0) {
      return failure{"cannot make " + named + ": " + error_text(errno)};
    }
  } else if (!S_ISDIR(info.st_mode)) {
    return failure{named + " is not a folder"};
  }
  // A folder of the checkpoint's own: nothing in it but its files.
  if (DIR* entries = ::opendir(folder.c_str())) {
    std::string other;
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || name == record_name || name == record_draft ||
          name == data_names[0] || name == data_names[1]) {
        continue;
      }
      other = name;
      break;
    }
    ::closedir(entries);
    if (!other.empty()) {
      return failure{named + " holds files that are not a checkpoint's (" + common::quoted(other) +
                     "): give it a folder of its own"};
    }
  } else {
    return failure{"cannot read " + named + ": " + error_text(errno)};
  }

  auto s = std::make_unique<state>();
  s->folder = folder;
  s->options = std::move(options);
  // The identity and version go into each record written from here on; a record read from the
  // folder has to match both.
  s->saved.run = run;
  s->saved.version = build_info::version;
  std::optional<series_position> kept;
  std::optional<std::int64_t> answer;
  const std::string record_path = s->path(record_name);
  if (const int fd = ::open(record_path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    const int error = got < 0 ? errno : 0;
    ::close(fd);
    if (error != 0) return failure{"cannot read " + record_path + ": " + error_text(error)};
    auto parsed = parse_record(text);
    if (!parsed.ok()) return failure{named + " cannot be taken up: " + parsed.error()};
    record r = parsed.value();
    // The version has to match exactly, so a folder is continued by the program version that began
    // it.
    if (r.version != build_info::version || !same_run(r.run, run)) {
      return failure{named + " holds " + holding(r) + ": run that to go on with it, or give " +
                     "this input a folder of its own"};
    }
    if (r.answer) {
      answer = r.answer;
    } else {
      kept = r.position;
      // Every block the record names must be there; bytes past them (a save cut short) are
      // left for the next save to write over.
      std::array<u64, 2> extent = {0, 0};
      for (const block& b : r.blocks) {
        // Blocks of one file must join up: [0, 100) then [100, 250) passes, while [0, 100) then
        // [120, 250) is refused.
        if (b.from != extent[b.file] || b.to < b.from) {
          return failure{named + " cannot be taken up: its record is damaged"};
        }
        extent[b.file] = b.to;
      }
      for (unsigned f = 0; f < 2; ++f) {
        struct stat data {};
        const std::string data_path = s->path(data_names[f]);
        const u64 has = ::stat(data_path.c_str(), &data) == 0 ? static_cast<u64>(data.st_size) : 0;
        // Only a file that is too short is refused here; its contents are checked by load(), which
        // has to read them in any case.
        if (has < extent[f] * sizeof(u32)) {
          return failure{named + " cannot be taken up: " + data_names[f] + " holds " +
                         std::to_string(has) + " bytes, where its record names " +
                         std::to_string(extent[f] * sizeof(u32))};
        }
      }
      // The position has to end where the blocks end. high_end is compared in phase 0 only, as
      // load() does not read the high blocks in later phases.
      if (kept->low_end != extent[0] || kept->low_end > run.low_count ||
          (kept->phase == 0 && kept->high_end != extent[1])) {
        return failure{named + " cannot be taken up: its record is damaged"};
      }
      s->extent = extent;
    }
    s->saved = std::move(r);
  }
  if (answer) {
    // A run that answered: its data went once the answer was recorded (a kill may have left
    // some behind).
    for (const char* name : data_names)
      ::unlink(s->path(name).c_str());
    auto done = std::unique_ptr<checkpoint>(new checkpoint(std::move(s)));
    // Returned before any handler is installed or thread started: a finished run has nothing left
    // to save.
    done->answer_ = answer;
    return done;
  }
  if (kept && kept->low_end == 0) kept.reset();  // stopped before its first save

  // Written to, and with room for the rest of the coefficients.
  const std::string probe = s->path(record_draft);
  // Making and removing the draft shows that the folder can be written before hours of work depend
  // on it.
  const int probe_fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (probe_fd < 0) return failure{"cannot write in " + named + ": " + error_text(errno)};
  ::close(probe_fd);
  ::unlink(probe.c_str());
  // Counts only what is still to be written, plus 64 KiB. For k = 1000 with nothing saved and no
  // high digits, that is 1,000,001 * 4 + 65,536 = 4,065,540 bytes.
  const u64 needed = (run.low_count - s->extent[0] + run.high_count - s->extent[1]) * sizeof(u32) +
                     (u64{64} << 10);
  struct statvfs disk {};
  // Where the free space cannot be learnt, the run goes ahead without this check.
  if (::statvfs(folder.c_str(), &disk) == 0) {
    const u64 free = static_cast<u64>(disk.f_bavail) * static_cast<u64>(disk.f_frsize);
    if (free < needed) {
      return failure{"the checkpoint needs " + common::megabytes_up(needed) + " of disk in " +
                     folder + "; its file system has " + common::megabytes_down(free) + " free"};
    }
  }
  for (unsigned f = 0; f < 2; ++f) {
    if (f == 1 && run.high_count == 0) continue;
    const std::string data_path = s->path(data_names[f]);
    s->files[f] = ::open(data_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (s->files[f] < 0) return failure{"cannot write " + data_path + ": " + error_text(errno)};
    // Past what the record names is no saved state: a save cut short.
    if (::ftruncate(s->files[f], static_cast<off_t>(s->extent[f] * sizeof(u32))) != 0) {
      return failure{"cannot write " + data_path + ": " + error_text(errno)};
    }
  }
  if (!kept) {  // a new checkpoint: its record from the start
    if (std::string failed = s->write_record(s->saved); !failed.empty()) return failure{failed};
  }
  // Cleared before the handlers go in: a request left from an earlier run must not stop this one,
  // and a signal that arrives after catch_signals() must not be wiped out.
  asked_to_stop.store(0, std::memory_order_relaxed);
  // These two come after the last refusal, because they are undone by the destructor of
  // checkpoint, and until the next line there is only its state.
  s->catch_signals();
  s->start_thread();
  auto made = std::unique_ptr<checkpoint>(new checkpoint(std::move(s)));
  // Empty for a new checkpoint; otherwise the place from which the series goes on.
  made->kept_ = kept;
  return made;
}

// Expects kept() to hold a position and the tables to reach its ends. Values go straight into the
// caller's tables and are checked a block at a time, so after an error the tables hold data that
// must not be used.
std::optional<std::string> checkpoint::load(std::uint32_t* low, std::uint32_t* high) {
  state& s = *state_;
  for (std::size_t i = 0; i < s.saved.blocks.size(); ++i) {
    const block& b = s.saved.blocks[i];
    if (b.file == 1 && (kept_->phase != 0 || high == nullptr)) continue;  // not needed on
    // A block goes back to the index it was saved from, so value i of the file lands in entry i of
    // the table.
    u32* const into = (b.file == 0 ? low : high) + b.from;
    const int fd = ::open(s.path(data_names[b.file]).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot read " + s.path(data_names[b.file]) + ": " + error_text(errno);
    u32 crc = 0;
    int error = 0;
    for (u64 from = b.from; from < b.to && error == 0; from += chunk_values) {
      const u64 to = std::min(from + chunk_values, b.to);
      const u64 bytes = (to - from) * sizeof(u32);
      error = read_at(fd, into + (from - b.from), bytes, from * sizeof(u32));
      // Chained over the chunks as in save(), to give one CRC for the whole block.
      if (error == 0) crc = crc32c(into + (from - b.from), bytes, crc);
    }
    ::close(fd);
    if (error != 0) return "cannot read " + s.path(data_names[b.file]) + ": " + error_text(error);
    if (crc != b.crc) {
      return "the checkpoint folder " + common::quoted(s.folder) +
             " is damaged: " + std::string(data_names[b.file]) + " from value " +
             std::to_string(b.from) +
             " does not match its checksum (move the folder aside, or remove it, to start again)";
    }
  }
  return std::nullopt;
}

void checkpoint::resumed_at(double share) {
  if (state_->options.resumed) state_->options.resumed(share);
}

// Returns true only where a stop was asked for and the state is saved, so the caller may end the
// run. If that save fails it returns false and the series carries on to its answer.
bool checkpoint::after_piece(const series_position& at, const std::uint32_t* low,
                             const std::uint32_t* high, bool phase_end) {
  state& s = *state_;
  if (s.options.step) s.options.step("piece");
  s.say_if_ended();
  if (s.ended.load()) return false;
  const bool stop = stop_signal() != 0;
  const bool due = stop || s.options.every_piece || (phase_end && at.phase == 0) ||
                   std::chrono::steady_clock::now() - s.last_save >= s.options.interval;
  // The usual way out: between saves a piece costs a few comparisons and a look at the clock.
  if (!due) return false;
  if (stop || s.options.every_piece || !s.thread_running) {  // saved here, now
    // A save handed over earlier may still be running, and two save() calls at once would both
    // append at the same `extent`.
    s.wait_idle();
    if (!s.ended.load()) {
      if (std::string failed = s.save(at, low, high); !failed.empty()) {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.end(failed);
      }
    }
    s.last_save = std::chrono::steady_clock::now();
    s.say_if_ended();
    return stop && !s.ended.load();
  }
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.busy) {
      // The save before is still going: the next piece hands this one over, but the end of
      // the square's phase waits for it.
      if (!phase_end) return false;
      s.changed.wait(lock, [&] { return !s.busy; });
    }
    // Set together with the job under the lock, so serve() cannot see one without the other.
    s.busy = true;
    s.job = at;
    s.job_low = low;
    s.job_high = high;
  }
  s.changed.notify_all();
  // Counted from the handover, not from the end of the save, so slow disks do not stretch the
  // interval.
  s.last_save = std::chrono::steady_clock::now();
  return false;
}

// Once this returns, the saving thread no longer reads the tables it was handed, so the caller may
// free or reuse them.
void checkpoint::settle() {
  state_->wait_idle();
  state_->say_if_ended();
}

void checkpoint::finish(std::int64_t answer) {
  state& s = *state_;
  s.wait_idle();
  // Joined before `saved` is read and the descriptors are closed, both of which belong to the
  // saving thread while it works.
  s.stop_thread();
  for (unsigned f = 0; f < 2; ++f) {
    if (s.files[f] >= 0) ::close(s.files[f]);
    s.files[f] = -1;
  }
  s.say_if_ended();
  // Keeps the identity and version, so that a later open() can tell whose answer this is.
  record done = s.saved;
  done.answer = answer;
  done.blocks.clear();
  if (!s.ended.load()) {
    if (std::string failed = s.write_record(done); !failed.empty()) {
      {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.end(failed);
      }
      s.say_if_ended();
    } else {
      // The data goes only after the record holds the answer. A kill between the two leaves an
      // answered record with spare files, which open() removes.
      for (const char* name : data_names)
        ::unlink(s.path(name).c_str());
      (void)sync_folder(s.folder);
    }
  }
  // Set even where the checkpoint ended early: the answer holds in memory although the folder does
  // not have it.
  answer_ = answer;
  s.release_signals();
}

}  // namespace ballsum
