#ifndef QUENCH_FAST_TIME_GRID_HPP
#define QUENCH_FAST_TIME_GRID_HPP

// The grid the state is evolved on: T = 0, every requested time, and, across a gap longer
// than a block of times may span, evolution-only points block_span apart. It is cut into
// blocks of at most times_per_block times whose span, the next block's first time included,
// stays within block_span (up to rounding of summed steps): the propagator's range. The
// default grid, 0.01 apart, is cut into the runs of 64 times it has always been evolved in.

#include <cstddef>
#include <string>
#include <vector>

namespace fast {

// One block of the evolution grid: times[0 .. count) and, when `more`, the next block's first
// time times[count]. Points delivered_begin .. delivered_end - 1 of the block are the
// requested rows first_row, first_row + 1, ... that the run delivers.
struct GridBlock {
  std::vector<double> times;
  int count = 0;
  bool more = false;
  int delivered_begin = 0;
  int delivered_end = 0;
  std::size_t first_row = 0;
};

class TimeGrid {
 public:
  // requested: finite, >= 0, non-decreasing (checked by the caller); rows first_row ..
  // last_row - 1 of it are delivered, last_row at most requested.size().
  TimeGrid(const std::vector<double>& requested, std::size_t first_row, std::size_t last_row);

  // The next block, or false once every delivered row has been passed. Blocks before the first
  // delivered row are evolved all the same, so that a row's value does not depend on the range.
  bool next(GridBlock& block);

 private:
  struct Point {
    double time;
    std::size_t row;  // requested row, or none
  };
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  bool peek(std::size_t k, Point& p);  // point k ahead of the current one
  Point make_point();

  const std::vector<double>& requested_;
  std::size_t first_row_, last_row_;
  std::size_t next_row_ = 0;     // the next requested row to turn into a point
  double last_time_ = 0.0;       // the time of the last point made
  bool started_ = false;
  std::vector<Point> ahead_;     // points made but not yet handed out
  bool done_ = false;
};

// Whether `requested` holds at most max_times finite, non-negative, non-decreasing times of at
// most max_time each; the message says what is wrong otherwise.
bool valid_times(const std::vector<double>& requested, std::string* why);

}  // namespace fast

#endif
