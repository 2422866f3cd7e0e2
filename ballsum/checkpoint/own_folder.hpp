#pragma once

// A folder that a run keeps files of its own in, where other people may write too (a shared
// disk, a home that holds links): it is opened once and used through that descriptor only, so
// that the folder renamed, or swapped for a link, while the run goes on changes nothing; it is
// locked for as long as it is open, so that a second run on it is refused at once; and a file
// in it is opened, made, truncated, renamed over or removed only where it is a plain file of
// this user's with no other name, reached without following a link. Nothing outside the
// folder, and nothing in it that is not the run's own, is ever written or removed.
//
// Every failure is a line to say, naming the folder as `described` (e.g. "the checkpoint
// folder '/home/me/ck'") and the file.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace ballsum {

// A file descriptor, closed with its owner.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~descriptor() { reset(); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

class own_folder {
 public:
  // The folder at `path`, made (mode 0755, less the umask) where it is missing, then locked.
  // Refused: a path whose last part is a symbolic link (to a folder or not) or anything but a
  // folder; one that cannot be made or opened; one that another process has locked ("is in
  // use by another run").
  static common::result<own_folder> open(const std::string& path, const std::string& described);

  const std::string& path() const { return path_; }
  const std::string& described() const { return described_; }
  // The path of an entry, for messages.
  std::string path_of(std::string_view name) const;

  // The first entry of the folder not named in `names`, or nothing where there is none;
  // refused where an entry so named is not a plain file of this user's with no other name
  // (said what it is: a symbolic link, a FIFO, ...).
  common::result<std::optional<std::string>> stranger(
      std::span<const std::string_view> names) const;

  // The file `name`, opened for reading or for reading and writing; nothing where there is no
  // entry of that name; refused where it is not a file of this user's (as stranger).
  common::result<std::optional<descriptor>> open_file(std::string_view name, bool writing) const;
  // The file `name` made afresh, empty, for reading and writing: a file of this user's left
  // under that name is removed first; anything else there is refused.
  common::result<descriptor> create(std::string_view name) const;
  // `from` renamed over `to`, within the folder (whatever `to` was, only its name goes).
  common::result<void> rename(std::string_view from, std::string_view to) const;
  // The file `name` removed where it is one of this user's (left where it is anything else).
  void remove(std::string_view name) const;
  // The folder's entries synced to the disk.
  common::result<void> sync() const;
  // Refused where this user cannot make files in the folder (permissions, a read-only file
  // system).
  common::result<void> check_writable() const;
  // Bytes of its file system this user may still fill; nothing where the system does not say.
  std::optional<std::uint64_t> free_bytes() const;

 private:
  own_folder(std::string path, std::string described, descriptor fd)
      : path_(std::move(path)), described_(std::move(described)), fd_(std::move(fd)) {}
  // Refused where the entry `name`, of status `info`, is not a file of this user's.
  common::result<void> check_own(std::string_view name, const struct stat& info) const;

  std::string path_;
  std::string described_;
  descriptor fd_;
};

}  // namespace ballsum
