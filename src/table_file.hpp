#ifndef QUENCH_TABLE_FILE_HPP
#define QUENCH_TABLE_FILE_HPP

// The output table is replaced, never destroyed: its rows go to pe_vs_T.dat.partial beside it,
// which is synced and renamed over pe_vs_T.dat only once the run is complete. The partial file
// also carries the advisory lock that keeps a second run in the same directory from writing at
// the same time; the file is locked before it appears under its name. A run that fails with an
// error of its own removes its partial file; a run killed by a signal leaves it under its name,
// and the next run of the same user takes it over. Nothing else under that name is ever
// removed or written.

#include <ostream>
#include <streambuf>
#include <string>

// The output table, in the working directory.
constexpr const char* output_table = "pe_vs_T.dat";
constexpr const char* partial_table = "pe_vs_T.dat.partial";

namespace table_detail {

// Collects what the stream formats and hands it to the file descriptor on every flush, so that
// a failed write (full disk, file-size limit) shows as a failed stream at once.
class fd_buffer : public std::streambuf {
 public:
  void attach(int fd) { fd_ = fd; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize count) override;
  int sync() override;

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace table_detail

// The run's claim on the table: the partial file, opened and locked. Held from start-up to the
// end of the run (one per process).
class table_lock {
 public:
  // Throws when another run holds the lock, when the partial name holds anything but a table
  // of this user's left by a run that ended (a directory, a link, a device, another user's
  // file), or when the lock cannot be taken at all. When no file can be created (a read-only
  // directory) the run goes on unlocked; opening the table then reports why.
  static void acquire();

  // The partial file, locked, or the error that kept it from being created.
  static int descriptor();
  // The partial file as it was opened, whatever has its name now; -1 when none is held.
  static int held_descriptor();
  static int open_error();

  // The table is complete under its own name: nothing is left to remove.
  static void release_committed();

  // An error of the run's own: its rows are not a table, and nobody else may take them for one.
  static void release_abandoned();

  // Releases the lock, removing the partial file, when the run ends without committing it.
  struct guard {
    guard() { acquire(); }
    ~guard() { release_abandoned(); }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;
  };

 private:
  static void close_descriptor();
};

// The table being written: the locked partial file, or a device or pipe named pe_vs_T.dat that
// the user put there to receive the rows, which is written in place as there is nothing in it
// to keep.
class table_stream : public std::ostream {
 public:
  table_stream() : std::ostream(&buffer_) {}
  ~table_stream() override;
  table_stream(const table_stream&) = delete;
  table_stream& operator=(const table_stream&) = delete;

  void open();

  // Everything on disk, then under the table's name; the earlier table stays until then.
  void commit();

 private:
  void open_in_place();

  table_detail::fd_buffer buffer_;
  int in_place_fd_ = -1;
};

#endif
