/*
 * Gives access to one folder through a descriptor opened and locked once, with later lookups made
 * relative to it, so renaming or replacing the path does not lead them elsewhere; the stored path
 * only serves messages. Opening comes first, since the other methods need the descriptor it
 * yields. What is listed, opened, replaced or removed passes one ownership check on its stat data,
 * taken without following links. Errors come back as values carrying a sentence to show, except in
 * removal and the free space query.
 */
#include "ballsum/checkpoint/own_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/output.hpp"

namespace ballsum {
namespace {

using common::failure;

std::string error_text(int error) {
  // Copied into a string at once, as a later strerror call may overwrite the buffer it returns.
  return std::strerror(error);
}

// What an entry is, for a refusal; nothing where it is a plain file.
std::optional<std::string> kind_of(const struct stat& info) {
  // Links are only recognised if the caller filled `info` without following them (lstat, or
  // fstatat with AT_SYMLINK_NOFOLLOW).
  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
      return std::nullopt;
    case S_IFLNK:
      return "a symbolic link";
    case S_IFDIR:
      return "a folder";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    default:
      return "not a plain file";
  }
}

}  // namespace

void descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Marks it as closed, so a second reset cannot close a number the system has since given to
  // another file.
  fd_ = -1;
}

common::result<own_folder> own_folder::open(const std::string& path, const std::string& described) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Made here; where another run made it meanwhile, the lock below decides.
    if (errno != ENOENT || (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)) {
      return failure{"cannot make " + described + ": " + error_text(errno)};
    }
  } else if (S_ISLNK(info.st_mode)) {
    return failure{described + " is a symbolic link: give the folder itself"};
  } else if (!S_ISDIR(info.st_mode)) {
    return failure{described + " is not a folder"};
  }
  // The path may have changed since lstat, so the flags test again, on what is really opened, that
  // it is a folder and no link.
  descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return failure{described + " is a symbolic link: give the folder itself"};
    if (errno == ENOTDIR) return failure{described + " is not a folder"};
    return failure{"cannot open " + described + ": " + error_text(errno)};
  }
  // Held until the descriptor is closed, however the process ends.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return failure{described + " is in use by another run: wait for that one to end, or give " +
                     "this one a folder of its own"};
    }
    return failure{"cannot lock " + described + ": " + error_text(errno)};
  }
  // The lock belongs to the open folder, not to this variable, so moving the descriptor keeps it
  // held.
  return own_folder(path, described, std::move(fd));
}

std::string own_folder::path_of(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

common::result<void> own_folder::check_own(std::string_view name, const struct stat& info) const {
  const std::string entry = described_ + " holds " + common::quoted(name) + ", ";
  const char* const left = ": it is left as it is; remove it, or give the run a folder of its own";
  // The kind is tested first: a folder usually has a link count above 1 and would otherwise be
  // refused as a hard-linked file.
  if (const auto kind = kind_of(info)) return failure{entry + "which is " + *kind + left};
  if (info.st_uid != ::geteuid()) return failure{entry + "a file of another user's" + left};
  // Writing to a file with a second name (st_nlink of 2) would change it under that other name
  // too.
  if (info.st_nlink != 1) return failure{entry + "a file with other names (hard links)" + left};
  return {};
}

// Three outcomes: a failure, the first name found outside `names`, or an empty optional where each
// entry seen is a listed name and passes check_own.
common::result<std::optional<std::string>> own_folder::stranger(
    std::span<const std::string_view> names) const {
  // closedir closes the descriptor it was given, so it gets a duplicate and fd_ stays open with
  // its lock. The two share a read position, hence the rewind: a second listing would otherwise
  // start where the last one stopped.
  const int listing = ::dup(fd_.get());
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    return failure{"cannot read " + described_ + ": " + error_text(errno)};
  }
  ::rewinddir(entries);
  common::result<std::optional<std::string>> verdict = std::optional<std::string>();
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      // Copied, because `name` points into the entry's buffer, which closedir frees.
      verdict = std::optional<std::string>(name);
      break;
    }
    struct stat info {};
    if (::fstatat(fd_.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      verdict = failure{"cannot read " + path_of(name) + ": " + error_text(errno)};
      break;
    }
    if (auto own = check_own(name, info); !own.ok()) {
      verdict = failure{own.error()};
      break;
    }
  }
  ::closedir(entries);
  return verdict;
}

// An empty optional means there is no such file, which is not a failure. The entry is checked
// before opening, since merely opening a device can have effects, and again afterwards on the
// descriptor.
common::result<std::optional<descriptor>> own_folder::open_file(std::string_view name,
                                                                bool writing) const {
  const std::string file(name);
  struct stat before {};
  if (::fstatat(fd_.get(), file.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<descriptor>();
    return failure{"cannot read " + path_of(name) + ": " + error_text(errno)};
  }
  if (auto own = check_own(name, before); !own.ok()) return failure{own.error()};
  // Not blocking, in case a FIFO took the file's place after the check: what was opened is
  // checked again below.
  descriptor fd(
      ::openat(fd_.get(), file.c_str(),
               (writing ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<descriptor>();
    if (errno == ELOOP) {
      // Only the type is filled in: check_own returns at its kind test, before it looks at the
      // owner or link count.
      struct stat link {};
      link.st_mode = S_IFLNK;
      return failure{check_own(name, link).error()};
    }
    return failure{"cannot " + std::string(writing ? "write " : "read ") + path_of(name) + ": " +
                   error_text(errno)};
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    return failure{"cannot read " + path_of(name) + ": " + error_text(errno)};
  }
  if (auto own = check_own(name, opened); !own.ok()) return failure{own.error()};
  // Device and inode together identify a file, so another plain file of the same user put under
  // this name in between is noticed, though it passes check_own.
  if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
    return failure{path_of(name) + " changed while it was opened: is another program using " +
                   described_ + "?"};
  }
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return std::optional<descriptor>(std::move(fd));
}

// Always yields a new, empty file: an old one under the name is unlinked rather than truncated,
// and O_EXCL makes the open fail if anything takes the name again before it.
common::result<descriptor> own_folder::create(std::string_view name) const {
  const std::string file(name);
  struct stat info {};
  if (::fstatat(fd_.get(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto own = check_own(name, info); !own.ok()) return failure{own.error()};
    if (::unlinkat(fd_.get(), file.c_str(), 0) != 0 && errno != ENOENT) {
      return failure{"cannot write " + path_of(name) + ": " + error_text(errno)};
    }
  }
  descriptor fd(::openat(fd_.get(), file.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd) return failure{"cannot write " + path_of(name) + ": " + error_text(errno)};
  return fd;
}

// Replaces `to` in one step, so a reader finds the old file or the new one; the change is sure to
// outlast a crash only after sync().
common::result<void> own_folder::rename(std::string_view from, std::string_view to) const {
  if (::renameat(fd_.get(), std::string(from).c_str(), fd_.get(), std::string(to).c_str()) != 0) {
    return failure{"cannot rename " + path_of(from) + ": " + error_text(errno)};
  }
  return {};
}

// Best effort: an entry that fails check_own stays, and a failed unlink is not reported.
void own_folder::remove(std::string_view name) const {
  const std::string file(name);
  struct stat info {};
  if (::fstatat(fd_.get(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      check_own(name, info).ok()) {
    (void)::unlinkat(fd_.get(), file.c_str(), 0);
  }
}

// Syncs the folder's entries (names made, renamed or removed), not the files' contents, which need
// an fsync of their own.
common::result<void> own_folder::sync() const {
  if (::fsync(fd_.get()) != 0) {
    return failure{"cannot sync " + path_ + ": " + error_text(errno)};
  }
  return {};
}

// Asks about permission without writing; a later write can still fail, for instance on a full
// disk.
common::result<void> own_folder::check_writable() const {
  if (::faccessat(fd_.get(), ".", W_OK, 0) != 0) {
    return failure{"cannot write in " + described_ + ": " + error_text(errno)};
  }
  return {};
}

std::optional<std::uint64_t> own_folder::free_bytes() const {
  struct statvfs disk {};
  if (::fstatvfs(fd_.get(), &disk) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
  // first: 2,000,000 blocks of 4096 bytes make 8,192,000,000, more than 32 bits hold.
  return static_cast<std::uint64_t>(disk.f_bavail) * static_cast<std::uint64_t>(disk.f_frsize);
}

}  // namespace ballsum
