#include "table_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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

void table_lock::acquire() {
  lock_state& s = held_lock();
  if (s.fd >= 0) return;
  for (;;) {
    const int fd = ::open(partial_table, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      s.open_error = errno;
      return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      throw std::runtime_error(std::string("another run is writing ") + output_table +
                               " in this directory");
    }
    // The holder we waited for may have renamed or removed the file we opened: only the file
    // still under the partial name is ours to write.
    if (!same_file(fd, partial_table)) {
      ::close(fd);
      continue;
    }
    // A partial file with another name (the table itself, say) would carry the truncation and
    // the rows to that name: it is unlinked, and a file of our own made in its place.
    if (has_other_names(fd)) {
      ::unlink(partial_table);
      ::close(fd);
      continue;
    }
    s.fd = fd;
    return;
  }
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
