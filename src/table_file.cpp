#include "table_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

std::runtime_error cannot_open(int error) {
  return std::runtime_error(std::string("cannot open ") + output_table +
                            " for writing: " + (error != 0 ? std::strerror(error) : "unknown reason"));
}

std::runtime_error cannot_write() {
  return std::runtime_error(std::string("cannot write to ") + output_table);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool same_file(int fd, const char* path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool has_other_names(int fd) {
  struct stat held {};
  return fstat(fd, &held) == 0 && (held.st_nlink > 1 || same_file(fd, output_table));
}

struct lock_state {
  int fd = -1;
  int open_error = 0;
};

lock_state& held_lock() {
  static lock_state s;
  return s;
}

// The rename itself reaches the disk; a failure here loses nothing already written.
void sync_directory() {
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  ::close(dir);
}

}  // namespace

namespace table_detail {

fd_buffer::int_type fd_buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  return c;
}

std::streamsize fd_buffer::xsputn(const char* s, std::streamsize count) {
  pending_.append(s, static_cast<std::size_t>(count));
  return count;
}

int fd_buffer::sync() {
  const bool ok = fd_ >= 0 && write_all(fd_, pending_.data(), pending_.size());
  pending_.clear();
  return ok ? 0 : -1;
}

}  // namespace table_detail

namespace {

std::runtime_error refused(const std::string& why) {
  return std::runtime_error(std::string(partial_table) + " " + why);
}

std::runtime_error held_by_another_run() {
  return std::runtime_error(std::string("another run is writing ") + output_table +
                            " in this directory");
}

// Anything but "held": a file system without locks (ENOLCK) must not pass for an unlocked
// directory, where a second run would interleave its rows with ours.
std::runtime_error cannot_lock(int error) {
  std::string why = std::string("cannot be locked: ") + std::strerror(error);
  if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL)
    why += " (the file system does not support locks: run in a directory on a local disk)";
  return refused(why);
}

// True when locked, false when another process holds the lock; throws on any other failure.
bool try_lock(int fd, int mode) {
  for (;;) {
    if (flock(fd, mode | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    throw cannot_lock(errno);
  }
}

// try_lock, closing fd when the lock fails for another reason than being held.
bool try_lock_or_close(int fd, int mode) {
  try {
    return try_lock(fd, mode);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What an existing partial name holds, when it is not a stale table of this user's that the
// run may take over: a live run of anybody's is "held"; a file of another user's, running or
// not, cannot be replaced without deleting it, nor can anything that is not a regular file.
void refuse_foreign(const struct stat& named) {
  if (!S_ISREG(named.st_mode))
    throw refused(std::string("is ") + kind_of(named.st_mode) +
                  ", not a table of this run's: remove or rename it");
  const int fd = ::open(partial_table, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    const bool free = try_lock_or_close(fd, LOCK_SH);
    ::close(fd);
    if (!free) throw held_by_another_run();
  }
  throw refused("belongs to another user (uid " + std::to_string(named.st_uid) +
                "), left by a run that ended: only its owner can remove it");
}

// A fresh partial file, locked before it appears under its name, so that no other run can
// ever see it unlocked: it is made under a name of this process's own, locked, then linked to
// the partial name, which fails when that name exists. -1 with errno when no file can be made
// here (a read-only directory), -2 when the partial name appeared meanwhile.
int create_locked() {
  const std::string own = std::string(partial_table) + "." + std::to_string(getpid());
  for (int attempt = 0;; ++attempt) {
    const std::string name = own + "-" + std::to_string(attempt);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && attempt < 100) continue;
    if (fd < 0) return -1;
    try {
      try_lock(fd, LOCK_EX);  // nobody else knows this name: only a failure can stop it
    } catch (...) {
      ::unlink(name.c_str());
      ::close(fd);
      throw;
    }
    const bool linked = ::link(name.c_str(), partial_table) == 0;
    const int link_error = errno;
    ::unlink(name.c_str());
    if (linked) return fd;
    ::close(fd);
    if (link_error == EEXIST) return -2;
    // A file system without hard links: made under the partial name itself, and locked at
    // once. Another run may see it unlocked for that moment only.
    const int direct =
        ::open(partial_table, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (direct < 0) return errno == EEXIST ? -2 : -1;
    if (!try_lock_or_close(direct, LOCK_EX)) {
      ::close(direct);
      throw held_by_another_run();
    }
    return direct;
  }
}

// The partial file a run killed earlier left, taken over when it is this user's regular
// file and nobody holds it; -2 when it went away meanwhile.
int take_over_stale() {
  const int fd = ::open(partial_table, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -2;
    const int error = errno;
    struct stat named {};
    if (lstat(partial_table, &named) == 0 && (!S_ISREG(named.st_mode) || named.st_uid != geteuid()))
      refuse_foreign(named);
    throw refused(std::string("cannot be opened: ") + std::strerror(error));
  }
  if (!try_lock_or_close(fd, LOCK_EX)) {
    ::close(fd);
    throw held_by_another_run();
  }
  // The holder we waited for may have renamed or removed the file we opened: only the file
  // still under the partial name is ours to write.
  struct stat held {};
  if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !same_file(fd, partial_table)) {
    ::close(fd);
    return -2;
  }
  // A partial file with another name (the table itself, say) would carry the truncation and
  // the rows to that name: that name is unlinked, which leaves the file whole under its
  // other one, and a file of our own is made in its place.
  if (has_other_names(fd)) {
    ::unlink(partial_table);
    ::close(fd);
    return -2;
  }
  return fd;
}

}  // namespace

void table_lock::acquire() {
  lock_state& s = held_lock();
  if (s.fd >= 0) return;
  // Every pass ends in a claim or an error unless the partial name changed under it; a name
  // that keeps changing is another process at work.
  for (int pass = 0; pass < 100; ++pass) {
    struct stat named {};
    int fd = -2;
    if (lstat(partial_table, &named) != 0) {
      if (errno != ENOENT) throw refused(std::string("cannot be examined: ") + std::strerror(errno));
      fd = create_locked();
      if (fd == -1) {
        s.open_error = errno;
        return;
      }
    } else {
      if (!S_ISREG(named.st_mode) || named.st_uid != geteuid()) refuse_foreign(named);
      fd = take_over_stale();
    }
    if (fd >= 0) {
      s.fd = fd;
      return;
    }
  }
  throw held_by_another_run();
}

int table_lock::descriptor() {
  // A process that runs more than one quench (the tests do) may have moved elsewhere since.
  if (held_lock().fd >= 0 && !same_file(held_lock().fd, partial_table)) close_descriptor();
  acquire();
  return held_lock().fd;
}

int table_lock::held_descriptor() { return held_lock().fd; }

int table_lock::open_error() { return held_lock().open_error; }

void table_lock::release_committed() { close_descriptor(); }

// The name may be someone else's file by now; only our own is removed.
void table_lock::release_abandoned() {
  const int fd = held_lock().fd;
  if (fd >= 0 && same_file(fd, partial_table)) ::unlink(partial_table);
  close_descriptor();
}

void table_lock::close_descriptor() {
  lock_state& s = held_lock();
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

table_stream::~table_stream() {
  if (in_place_fd_ >= 0) ::close(in_place_fd_);
}

void table_stream::open() {
  struct stat existing {};
  const bool exists = stat(output_table, &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw cannot_open(EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) return open_in_place();
  // A table the user made read-only is refused, never replaced: it stays as it is.
  if (exists && access(output_table, W_OK) != 0) throw cannot_open(errno);
  const int fd = table_lock::descriptor();
  if (fd < 0) throw cannot_open(table_lock::open_error());
  // A run killed earlier may have left rows in it.
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) throw cannot_open(errno);
  buffer_.attach(fd);
}

void table_stream::commit() {
  if (!flush()) throw cannot_write();
  if (in_place_fd_ >= 0) {
    const int fd = in_place_fd_;
    in_place_fd_ = -1;
    if (::close(fd) != 0) throw cannot_write();
    return;
  }
  // The rows are in the file we hold; renaming whatever now has its name would pass an empty
  // or foreign file off as the table.
  const int fd = table_lock::held_descriptor();
  if (fd < 0 || fsync(fd) != 0) throw cannot_write();
  if (!same_file(fd, partial_table))
    throw std::runtime_error(std::string(partial_table) + " was removed or replaced during the run");
  if (std::rename(partial_table, output_table) != 0)
    throw std::runtime_error(std::string("cannot replace ") + output_table + ": " +
                             std::strerror(errno));
  table_lock::release_committed();
  sync_directory();
}

void table_stream::open_in_place() {
  const int fd = ::open(output_table, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw cannot_open(errno);
  in_place_fd_ = fd;
  buffer_.attach(fd);
}
