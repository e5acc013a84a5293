#ifndef QUENCH_TABLE_FILE_HPP
#define QUENCH_TABLE_FILE_HPP

// The output table is replaced, never destroyed: its rows go to pe_vs_T.dat.partial beside it,
// which is synced and renamed over pe_vs_T.dat only once the run is complete. The partial file
// also carries the advisory lock that keeps a second run in the same directory from writing at
// the same time. A run that fails with an error of its own removes its partial file; a run
// killed by a signal leaves it under its name, and the next run replaces it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

// The output table, in the working directory.
constexpr const char* output_table = "pe_vs_T.dat";
constexpr const char* partial_table = "pe_vs_T.dat.partial";

namespace table_detail {

inline std::runtime_error cannot_open(int error) {
  return std::runtime_error(std::string("cannot open ") + output_table +
                            " for writing: " + (error != 0 ? std::strerror(error) : "unknown reason"));
}

inline std::runtime_error cannot_write() {
  return std::runtime_error(std::string("cannot write to ") + output_table);
}

inline bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Collects what the stream formats and hands it to the file descriptor on every flush, so that
// a failed write (full disk, file-size limit) shows as a failed stream at once.
class fd_buffer : public std::streambuf {
 public:
  void attach(int fd) { fd_ = fd; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    pending_.append(s, static_cast<std::size_t>(count));
    return count;
  }
  int sync() override {
    const bool ok = fd_ >= 0 && write_all(fd_, pending_.data(), pending_.size());
    pending_.clear();
    return ok ? 0 : -1;
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

inline bool same_file(int fd, const char* path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace table_detail

// The run's claim on the table: the partial file, opened and locked. Held from start-up to the
// end of the run (one per process).
class table_lock {
 public:
  // Throws when another run holds the lock. When the partial file cannot be created (a
  // read-only directory) the run goes on unlocked; opening the table then reports why.
  static void acquire() {
    state& s = instance();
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
      if (table_detail::same_file(fd, partial_table)) {
        s.fd = fd;
        return;
      }
      ::close(fd);
    }
  }

  // The partial file, locked, or the error that kept it from being created.
  static int descriptor() {
    // A process that runs more than one quench (the tests do) may have moved elsewhere since.
    if (instance().fd >= 0 && !table_detail::same_file(instance().fd, partial_table)) close_descriptor();
    acquire();
    return instance().fd;
  }
  static int open_error() { return instance().open_error; }

  // The table is complete under its own name: nothing is left to remove.
  static void release_committed() { close_descriptor(); }

  // An error of the run's own: its rows are not a table, and nobody else may take them for one.
  static void release_abandoned() {
    if (instance().fd >= 0) ::unlink(partial_table);
    close_descriptor();
  }

  // Releases the lock, removing the partial file, when the run ends without committing it.
  struct guard {
    guard() { acquire(); }
    ~guard() { release_abandoned(); }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;
  };

 private:
  struct state {
    int fd = -1;
    int open_error = 0;
  };
  static state& instance() {
    static state s;
    return s;
  }
  static void close_descriptor() {
    state& s = instance();
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
  }
};

// The table being written: the locked partial file, or a device or pipe named pe_vs_T.dat that
// the user put there to receive the rows, which is written in place as there is nothing in it
// to keep.
class table_stream : public std::ostream {
 public:
  table_stream() : std::ostream(&buffer_) {}
  ~table_stream() override {
    if (in_place_fd_ >= 0) ::close(in_place_fd_);
  }
  table_stream(const table_stream&) = delete;
  table_stream& operator=(const table_stream&) = delete;

  void open() {
    struct stat existing {};
    const bool exists = stat(output_table, &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw table_detail::cannot_open(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) return open_in_place();
    // A table the user made read-only stays as it is, as it did when it was written in place.
    if (exists && access(output_table, W_OK) != 0) throw table_detail::cannot_open(errno);
    const int fd = table_lock::descriptor();
    if (fd < 0) throw table_detail::cannot_open(table_lock::open_error());
    // A run killed earlier may have left rows in it.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) throw table_detail::cannot_open(errno);
    buffer_.attach(fd);
  }

  // Everything on disk, then under the table's name; the earlier table stays until then.
  void commit() {
    if (!flush()) throw table_detail::cannot_write();
    if (in_place_fd_ >= 0) {
      const int fd = in_place_fd_;
      in_place_fd_ = -1;
      if (::close(fd) != 0) throw table_detail::cannot_write();
      return;
    }
    if (fsync(table_lock::descriptor()) != 0) throw table_detail::cannot_write();
    if (std::rename(partial_table, output_table) != 0)
      throw std::runtime_error(std::string("cannot replace ") + output_table + ": " +
                               std::strerror(errno));
    table_lock::release_committed();
    sync_directory();
  }

 private:
  void open_in_place() {
    const int fd = ::open(output_table, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw table_detail::cannot_open(errno);
    in_place_fd_ = fd;
    buffer_.attach(fd);
  }

  // The rename itself reaches the disk; a failure here loses nothing already written.
  static void sync_directory() {
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    ::close(dir);
  }

  table_detail::fd_buffer buffer_;
  int in_place_fd_ = -1;
};

#endif
