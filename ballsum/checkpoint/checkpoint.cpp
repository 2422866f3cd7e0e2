#include "ballsum/checkpoint/checkpoint.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "ballsum/checkpoint/checksum.hpp"
#include "ballsum/checkpoint/own_folder.hpp"
#include "ballsum/checkpoint/record.hpp"
#include "common/memory.hpp"
#include "common/output.hpp"
#include "version.hpp"

namespace ballsum {
namespace {

using common::failure;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr const char* record_name = "ballsum-state";
constexpr const char* record_draft = "ballsum-state.new";
// Every name the checkpoint gives a file; the folder holds nothing else.
constexpr std::array<std::string_view, 4> own_names = {record_name, record_draft,
                                                       data_file_names[0], data_file_names[1]};
constexpr unsigned low = static_cast<unsigned>(data_file::low);
constexpr unsigned high = static_cast<unsigned>(data_file::high);
// Values written, and synced, at a time.
constexpr u64 values_at_a_time = checkpoint::dirty_bytes / sizeof(u32);

// The signals that ask a run with a checkpoint to save and stop.
constexpr std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> asked_to_stop{0};

extern "C" void note_stop(int signal) {
  asked_to_stop.store(signal, std::memory_order_relaxed);
}

failure cannot(const char* what, const std::string& path, int error) {
  return failure{std::string("cannot ") + what + " " + path + ": " + std::strerror(error)};
}

// All of `size` bytes written at `offset` of `fd`, the file at `path`.
common::result<void> write_at(int fd, const void* data, u64 size, u64 offset,
                              const std::string& path) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return cannot("write", path, written < 0 ? errno : EIO);
    p += written;
    size -= static_cast<u64>(written);
    offset += static_cast<u64>(written);
  }
  return {};
}

// All of `size` bytes read from `offset`.
common::result<void> read_at(int fd, void* data, u64 size, u64 offset, const std::string& path) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return cannot("read", path, got < 0 ? errno : EIO);  // 0: shorter than named
    p += got;
    size -= static_cast<u64>(got);
    offset += static_cast<u64>(got);
  }
  return {};
}

// The whole of a small file.
common::result<std::string> read_whole(int fd, const std::string& path) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return cannot("read", path, errno);
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// What the folder holds, to name in a refusal.
std::string holding(const record& r) {
  return "the checkpoint of n = " + std::to_string(r.identity.n) +
         ", k = " + std::to_string(r.identity.k) + " (modulo " +
         std::to_string(r.identity.modulus) + ") that ballsum " + r.version + " wrote";
}

// What a folder's record says, checked whole: the same run's, and consistent with its plan.
struct kept_record {
  record r;
  data_extents extent;
};

checkpoint_identity identity_of(std::int64_t n, std::int64_t k, const series_plan& plan) {
  return {n, k < 0 ? -k : k, plan.prime(), plan.big_k() + 1,
          plan.square_end() > 0 ? plan.square_end() + 1 : 0};
}

}  // namespace

// Everything a checkpoint holds besides where it stands.
struct checkpoint::state {
  state(own_folder f, checkpoint_options o) : folder(std::move(f)), options(std::move(o)) {}

  own_folder folder;
  checkpoint_options options;
  record saved;  // as the record on the disk says
  std::array<descriptor, 2> files;
  data_extents extent = {0, 0};  // values saved in each file
  std::array<struct sigaction, stop_signals.size()> previous{};
  bool catching = false;

  // The thread that saves, and what it is handed.
  pthread_t thread{};
  bool thread_running = false;
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;  // a save is handed over or under way
  bool quit = false;
  series_position handed{};
  const u32* handed_low = nullptr;
  const u32* handed_high = nullptr;
  std::string broken;              // why the checkpoint ended, once it has (under `mutex`)
  std::atomic<bool> ended{false};  // it has
  bool said = false;               // and the series' thread has said so
  std::chrono::steady_clock::time_point last_save = std::chrono::steady_clock::now();

  std::string path(unsigned file) const { return folder.path_of(data_file_names[file]); }
  // The data files a series of this run writes: the high digits' only where it has some.
  unsigned file_count() const { return saved.identity.high_count > 0 ? 2 : 1; }

  common::result<std::optional<kept_record>> read_record(const series_plan& plan,
                                                         const std::string& named);
  common::result<void> open_data(const data_extents& kept_extent, const std::string& named);
  common::result<void> check_room() const;

  // A new checkpoint: its data files made empty, and its record from the start.
  common::result<void> start_afresh() {
    for (unsigned f = 0; f < file_count(); ++f) {
      auto made = folder.create(data_file_names[f]);
      if (!made.ok()) return failure{made.error()};
      files[f] = std::move(made.value());
    }
    return write_record(saved);
  }

  // A resume taken up, once what it read has been checked: a data file that is missing
  // made, and the bytes past the record's blocks (a save cut short) cut off.
  common::result<void> take_up() {
    for (unsigned f = 0; f < file_count(); ++f) {
      if (!files[f]) {
        auto made = folder.create(data_file_names[f]);
        if (!made.ok()) return failure{made.error()};
        files[f] = std::move(made.value());
      }
      if (::ftruncate(files[f].get(), static_cast<off_t>(extent[f] * sizeof(u32))) != 0) {
        return cannot("write", path(f), errno);
      }
    }
    return {};
  }

  // The save of everything final up to `at`, on the calling thread: the blocks appended and
  // synced, then the record replaced.
  common::result<void> save(const series_position& at, const u32* low_digits,
                            const u32* high_digits) {
    record next = saved;
    const data_extents ends = {at.low_end, high_digits != nullptr ? at.high_end : extent[high]};
    const std::array<const u32*, 2> tables = {low_digits, high_digits};
    for (unsigned f = 0; f < file_count(); ++f) {
      if (ends[f] <= extent[f]) continue;
      u32 crc = 0;
      for (u64 from = extent[f]; from < ends[f]; from += values_at_a_time) {
        const u64 to = std::min(from + values_at_a_time, ends[f]);
        const u32* values = tables[f] + from;
        const u64 bytes = (to - from) * sizeof(u32);
        crc = crc32c(values, bytes, crc);
        if (auto written = write_at(files[f].get(), values, bytes, from * sizeof(u32), path(f));
            !written.ok()) {
          return written;
        }
        if (::fdatasync(files[f].get()) != 0) return cannot("sync", path(f), errno);
        // Written: the page cache need not keep it.
        (void)::posix_fadvise(files[f].get(), static_cast<off_t>(from * sizeof(u32)),
                              static_cast<off_t>(bytes), POSIX_FADV_DONTNEED);
        if (options.step) options.step("data");
      }
      next.blocks.push_back({static_cast<data_file>(f), extent[f], ends[f], crc});
    }
    if (options.step) options.step("synced");
    next.position = at;
    if (auto written = write_record(next); !written.ok()) return written;
    saved = std::move(next);
    extent = ends;
    return {};
  }

  // The record replaced by `r`: written beside it, synced, renamed over it, the folder synced.
  common::result<void> write_record(const record& r) {
    const std::string text = record_text(r);
    const std::string draft = folder.path_of(record_draft);
    {
      auto made = folder.create(record_draft);
      if (!made.ok()) return failure{made.error()};
      const descriptor fd = std::move(made.value());
      if (auto written = write_at(fd.get(), text.data(), text.size(), 0, draft); !written.ok()) {
        return written;
      }
      if (::fsync(fd.get()) != 0) return cannot("write", draft, errno);
    }
    if (options.step) options.step("record");
    if (auto renamed = folder.rename(record_draft, record_name); !renamed.ok()) return renamed;
    if (options.step) options.step("renamed");
    if (auto synced = folder.sync(); !synced.ok()) return synced;
    if (options.step) options.step("folder synced");
    return {};
  }

  // A failed save ends the checkpoint (on either thread, `mutex` held): the run goes on.
  void end(const failure& why) {
    if (ended.load()) return;
    broken = why.message;
    ended.store(true);
  }
  void end_locked(const failure& why) {
    const std::lock_guard<std::mutex> lock(mutex);
    end(why);
  }
  // On the series' thread: an ended checkpoint is said so, once, and the signals are the
  // defaults again (there is nothing to save into).
  void say_if_ended() {
    if (!ended.load() || said) return;
    said = true;
    std::string why;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      why = broken;
    }
    if (options.warning) {
      options.warning("the checkpoint in " + folder.path() + " stopped: " + why +
                      "; the run goes on without it");
    }
    release_signals();
  }

  void catch_signals() {
    struct sigaction note {};
    note.sa_handler = note_stop;
    note.sa_flags = SA_RESTART;
    ::sigemptyset(&note.sa_mask);
    for (std::size_t i = 0; i < stop_signals.size(); ++i)
      ::sigaction(stop_signals[i], &note, &previous[i]);
    catching = true;
  }
  void release_signals() {
    if (!catching) return;
    for (std::size_t i = 0; i < stop_signals.size(); ++i)
      ::sigaction(stop_signals[i], &previous[i], nullptr);
    catching = false;
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return quit || (busy && handed_low != nullptr); });
      if (quit) return;
      const series_position at = handed;
      const u32* low_digits = handed_low;
      const u32* high_digits = handed_high;
      lock.unlock();
      const auto saved_now = save(at, low_digits, high_digits);
      lock.lock();
      if (!saved_now.ok()) end(failure{saved_now.error()});
      busy = false;
      handed_low = nullptr;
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
                static_cast<state*>(s)->serve();
                return nullptr;
              },
              this) == 0) {
        thread_running = true;
      } else {
        common::memory_budget::process().give_back(workers::thread_bytes);
      }
    }
    ::pthread_attr_destroy(&attributes);
  }

  void stop_thread() {
    if (!thread_running) return;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      quit = true;
    }
    changed.notify_all();
    ::pthread_join(thread, nullptr);
    thread_running = false;
    common::memory_budget::process().give_back(workers::thread_bytes);
  }

  void wait_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !busy; });
  }
};

checkpoint::checkpoint(std::unique_ptr<state> s) : state_(std::move(s)) {}

checkpoint::~checkpoint() {
  state_->stop_thread();
  state_->release_signals();
}

int checkpoint::stop_signal() {
  return asked_to_stop.load(std::memory_order_relaxed);
}

void checkpoint::ask_to_stop(int signal) {
  asked_to_stop.store(signal, std::memory_order_relaxed);
}

namespace {

// The folder, opened as a checkpoint's: one that holds nothing but a checkpoint's files.
common::result<own_folder> open_checkpoint_folder(const std::string& folder,
                                                  const std::string& named) {
  auto opened = own_folder::open(folder, named);
  if (!opened.ok()) return failure{opened.error()};
  if (const auto other = opened.value().stranger(own_names); !other.ok()) {
    return failure{other.error()};
  } else if (other.value()) {
    return failure{named + " holds files that are not a checkpoint's (" +
                   common::quoted(*other.value()) + "): give it a folder of its own"};
  }
  return opened;
}

}  // namespace

// The folder's record, if it has one, read and checked against this run's (`saved`).
common::result<std::optional<kept_record>> checkpoint::state::read_record(
    const series_plan& plan, const std::string& named) {
  auto file = folder.open_file(record_name, false);
  if (!file.ok()) return failure{file.error()};
  if (!file.value()) return std::optional<kept_record>{};
  const auto text = read_whole(file.value()->get(), folder.path_of(record_name));
  if (!text.ok()) return failure{text.error()};
  auto parsed = parse_record(text.value());
  if (!parsed.ok()) return failure{named + " cannot be taken up: " + parsed.error()};
  record& r = parsed.value();
  if (r.version != build_info::version || r.identity != saved.identity) {
    return failure{named + " holds " + holding(r) + ": run that to go on with it, or give " +
                   "this input a folder of its own"};
  }
  const auto ends = check_record(r, plan);
  if (!ends.ok()) return failure{named + " cannot be taken up: " + ends.error()};
  return std::optional<kept_record>{kept_record{std::move(r), ends.value()}};
}

// The data files a record names, opened (those it names none of may be missing), each at
// least as long as the record's blocks in it; taken up only once load() has checked them.
common::result<void> checkpoint::state::open_data(const data_extents& kept_extent,
                                                  const std::string& named) {
  for (unsigned f = 0; f < 2; ++f) {
    auto data = folder.open_file(data_file_names[f], true);
    if (!data.ok()) return failure{data.error()};
    struct stat info {};
    if (data.value() && ::fstat(data.value()->get(), &info) != 0) {
      return cannot("read", path(f), errno);
    }
    const u64 has = data.value() ? static_cast<u64>(info.st_size) : 0;
    if (has < kept_extent[f] * sizeof(u32)) {
      return failure{named + " cannot be taken up: " + data_file_names[f] + " holds " +
                     std::to_string(has) + " bytes, where its record names " +
                     std::to_string(kept_extent[f] * sizeof(u32))};
    }
    if (data.value()) files[f] = std::move(*data.value());
  }
  extent = kept_extent;
  return {};
}

// Room on the folder's file system for the coefficients not saved yet, and a little more.
common::result<void> checkpoint::state::check_room() const {
  const checkpoint_identity& identity = saved.identity;
  const u64 needed =
      (identity.low_count - extent[low] + identity.high_count - extent[high]) * sizeof(u32) +
      (u64{64} << 10);
  if (const auto free = folder.free_bytes(); free && *free < needed) {
    return failure{"the checkpoint needs " + common::megabytes_up(needed) + " of disk in " +
                   folder.path() + "; its file system has " + common::megabytes_down(*free) +
                   " free"};
  }
  return {};
}

common::result<std::unique_ptr<checkpoint>> checkpoint::open(const std::string& folder,
                                                             std::int64_t n, std::int64_t k,
                                                             const series_plan& plan,
                                                             checkpoint_options options) {
  const std::string named = "the checkpoint folder " + common::quoted(folder);
  auto opened = open_checkpoint_folder(folder, named);
  if (!opened.ok()) return failure{opened.error()};
  auto s = std::make_unique<state>(std::move(opened.value()), std::move(options));
  s->saved.identity = identity_of(n, k, plan);
  s->saved.version = build_info::version;

  // What the folder kept, checked whole before anything in it is changed.
  auto kept_now = s->read_record(plan, named);
  if (!kept_now.ok()) return failure{kept_now.error()};
  std::optional<kept_record>& kept = kept_now.value();
  if (kept && kept->r.answer) {
    // A run that answered: its data went once the answer was recorded (a kill may have left
    // some behind).
    for (const char* name : data_file_names)
      s->folder.remove(name);
    auto done = std::unique_ptr<checkpoint>(new checkpoint(std::move(s)));
    done->answer_ = kept->r.answer;
    return done;
  }
  if (auto writable = s->folder.check_writable(); !writable.ok()) return failure{writable.error()};
  // A record of a run stopped before its first save is taken as none.
  std::optional<series_position> resumed;
  if (kept) {
    if (auto taken = s->open_data(kept->extent, named); !taken.ok()) return failure{taken.error()};
    if (kept->r.position.low_end > 0) resumed = kept->r.position;
    s->saved = std::move(kept->r);
  }
  if (auto room = s->check_room(); !room.ok()) return failure{room.error()};
  if (!resumed) {
    s->extent = {0, 0};
    s->saved.position = {};
    s->saved.blocks.clear();
    if (auto started = s->start_afresh(); !started.ok()) return failure{started.error()};
  }
  asked_to_stop.store(0, std::memory_order_relaxed);
  s->catch_signals();
  s->start_thread();
  auto made = std::unique_ptr<checkpoint>(new checkpoint(std::move(s)));
  made->kept_ = resumed;
  return made;
}

common::result<void> checkpoint::load(std::uint32_t* low_digits, std::uint32_t* high_digits) {
  state& s = *state_;
  for (const block& b : s.saved.blocks) {
    const auto f = static_cast<unsigned>(b.file);
    if (f == high && (kept_->phase != 0 || high_digits == nullptr)) continue;  // not needed on
    u32* const into = (f == low ? low_digits : high_digits) + b.from;
    u32 crc = 0;
    for (u64 from = b.from; from < b.to; from += values_at_a_time) {
      const u64 to = std::min(from + values_at_a_time, b.to);
      const u64 bytes = (to - from) * sizeof(u32);
      if (auto got = read_at(s.files[f].get(), into + (from - b.from), bytes, from * sizeof(u32),
                             s.path(f));
          !got.ok()) {
        return got;
      }
      crc = crc32c(into + (from - b.from), bytes, crc);
    }
    if (crc != b.crc) {
      return failure{s.folder.described() + " is damaged: " + data_file_names[f] + " from value " +
                     std::to_string(b.from) +
                     " does not match its checksum (move the folder aside, or remove it, to "
                     "start again)"};
    }
  }
  return s.take_up();
}

void checkpoint::resumed_at(double share) {
  if (state_->options.resumed) state_->options.resumed(share);
}

bool checkpoint::after_piece(const series_position& at, const std::uint32_t* low_digits,
                             const std::uint32_t* high_digits, bool phase_end) {
  state& s = *state_;
  if (s.options.step) s.options.step("piece");
  s.say_if_ended();
  if (s.ended.load()) return false;
  const bool stop = stop_signal() != 0;
  const bool due = stop || s.options.every_piece || (phase_end && at.phase == 0) ||
                   std::chrono::steady_clock::now() - s.last_save >= s.options.interval;
  if (!due) return false;
  if (stop || s.options.every_piece || !s.thread_running) {  // saved here, now
    s.wait_idle();
    if (!s.ended.load()) {
      if (const auto saved = s.save(at, low_digits, high_digits); !saved.ok()) {
        s.end_locked(failure{saved.error()});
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
    s.busy = true;
    s.handed = at;
    s.handed_low = low_digits;
    s.handed_high = high_digits;
  }
  s.changed.notify_all();
  s.last_save = std::chrono::steady_clock::now();
  return false;
}

void checkpoint::settle() {
  state_->wait_idle();
  state_->say_if_ended();
}

void checkpoint::finish(std::int64_t answer) {
  state& s = *state_;
  s.wait_idle();
  s.stop_thread();
  for (descriptor& file : s.files)
    file.reset();
  s.say_if_ended();
  record done = s.saved;
  done.answer = answer;
  done.blocks.clear();
  if (!s.ended.load()) {
    if (const auto written = s.write_record(done); !written.ok()) {
      s.end_locked(failure{written.error()});
      s.say_if_ended();
    } else {
      for (const char* name : data_file_names)
        s.folder.remove(name);
      (void)s.folder.sync();
    }
  }
  answer_ = answer;
  s.release_signals();
}

}  // namespace ballsum
