/*
 * Collects bytes under a locked partial name and publishes them with one rename. The constructor
 * opens, locks and empties the partial file, write adds to it, and commit syncs and renames it.
 * fd_ carries the ownership: while it is not negative the destructor cleans up, and commit sets it
 * to -1, so no write may follow.
 */
#include "split/part_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "split/parts.hpp"

namespace split {

namespace {

bool same_file(int fd, const std::string& path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::runtime_error failure(const std::string& what, const std::string& name) {
  return std::runtime_error(what + " " + name + ": " + std::strerror(errno));
}

}  // namespace

PartFile::PartFile(const std::string& name) : name_(name), partial_(name + partial_suffix) {
  for (;;) {
    // Opened without O_TRUNC because another process may still be writing this file: it is emptied
    // only once the lock is held.
    const int fd = ::open(partial_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw failure("cannot create", partial_);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      throw std::runtime_error("another process is writing " + partial_);
    }
    // The holder we waited for may have renamed it; a file with other names (a hard link to
    // the part itself) would carry the rows there, so it is replaced by one of our own.
    struct stat held {};
    if (!same_file(fd, partial_) || fstat(fd, &held) != 0 || held.st_nlink != 1) {
      // Unlinking drops only this name: the data stays whole under its other links, and the next
      // pass creates a new file.
      if (same_file(fd, partial_)) ::unlink(partial_.c_str());
      ::close(fd);
      continue;
    }
    if (ftruncate(fd, 0) != 0) {
      ::close(fd);
      throw failure("cannot truncate", partial_);
    }
    fd_ = fd;
    return;
  }
}

PartFile::~PartFile() {
  if (fd_ < 0) return;
  if (same_file(fd_, partial_)) ::unlink(partial_.c_str());
  ::close(fd_);
}

void PartFile::write(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw failure("cannot write to", partial_);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void PartFile::commit() {
  // The sync comes before the rename, or a crash could leave the final name on rows that never
  // reached the disk.
  if (fsync(fd_) != 0) throw failure("cannot write to", partial_);
  if (!same_file(fd_, partial_))
    throw std::runtime_error(partial_ + " was removed or replaced during the run");
  if (std::rename(partial_.c_str(), name_.c_str()) != 0) throw failure("cannot replace", name_);
  ::close(fd_);
  fd_ = -1;
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
}

bool read_whole_file(const std::string& name, std::string& bytes) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  // An empty file sets failbit on the string stream alone, so the result is still true, with empty
  // bytes.
  all << in.rdbuf();
  if (in.bad()) return false;
  bytes = all.str();
  return true;
}

}  // namespace split
