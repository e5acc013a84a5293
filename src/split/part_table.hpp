#ifndef QUENCH_SPLIT_PART_TABLE_HPP
#define QUENCH_SPLIT_PART_TABLE_HPP

// The table of one part: the rows the engine writes, formatted as the whole table's, into the
// part's file. A route that computes part of a run writes to the part the process set up.

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

#include "fast/sweep.hpp"
#include "parameters.hpp"
#include "split/part_file.hpp"

namespace split {

class PartTable : public std::ostream {
 public:
  PartTable(PartFile& file, const fast::TableRows& rows);
  const fast::TableRows& rows() const { return rows_; }
  // The whole lines handed to the file so far.
  std::size_t lines_written() const { return buffer_.lines(); }

 private:
  // Hands what the stream formats to the file on every flush; a failed write fails the stream.
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(PartFile& file) : file_(file) {}
    std::size_t lines() const { return lines_; }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize count) override;
    int sync() override;

   private:
    PartFile& file_;
    std::string pending_;
    std::size_t lines_ = 0;
  };
  Buffer buffer_;
  fast::TableRows rows_;
};

// What the engine's run calls once its console lines are out, and after its last row.
void open_table(PartTable& table);
void close_table(PartTable& table);

// The part this process computes, set before the run is dispatched.
PartTable*& current_part();

}  // namespace split

// The fast route, its rows into split::current_part(); defined in split/split_route.hpp.
struct split_route {
  template <int L, int n>
  static void run(parameters& p1, parameters& p2);
};

#endif
