#include "fast/time_grid.hpp"

#include <cmath>
#include <sstream>

#include "fast/propagator.hpp"

namespace fast {

namespace {

// Summed steps of 0.01 drift from their exact multiples by far less than this over the default
// grid; a block's span may exceed block_span by that drift, as it always has.
constexpr double span_limit = block_span + 1e-9;

// A run asks for at most this many times, up to this time: about 80 MB of rows per quantity,
// and an evolution of 1.6e7 blocks of times.
constexpr std::size_t max_times = 10000000;
constexpr double max_time = 1e7;

}  // namespace

bool valid_times(const std::vector<double>& requested, std::string* why) {
  std::ostringstream text;
  if (requested.size() > max_times) {
    text << "too many times: at most " << max_times;
  } else {
    for (std::size_t k = 0; k < requested.size(); ++k) {
      const double T = requested[k];
      if (!std::isfinite(T) || T < 0.0) {
        text << "time " << k << " is not a finite non-negative number";
      } else if (T > max_time) {
        text << "time " << k << " is too large: the times may not exceed " << max_time;
      } else if (k > 0 && T < requested[k - 1]) {
        text << "the times must be non-decreasing (time " << k << " is below time " << k - 1
             << ")";
      }
      if (!text.str().empty()) break;
    }
  }
  if (why) *why = text.str();
  return text.str().empty();
}

TimeGrid::TimeGrid(const std::vector<double>& requested, std::size_t first_row,
                   std::size_t last_row)
    : requested_(requested), first_row_(first_row), last_row_(last_row) {
  done_ = first_row_ >= last_row_;
}

// T = 0 first (a requested 0 is that point), then each requested time in turn, preceded by as
// many evolution-only points as keep every gap within block_span.
TimeGrid::Point TimeGrid::make_point() {
  if (!started_) {
    started_ = true;
    last_time_ = 0.0;
    if (!requested_.empty() && requested_[0] == 0.0) return {0.0, next_row_++};
    return {0.0, none};
  }
  const double target = requested_[next_row_];
  if (target - last_time_ > span_limit) {
    last_time_ += block_span;
    return {last_time_, none};
  }
  last_time_ = target;
  return {target, next_row_++};
}

bool TimeGrid::peek(std::size_t k, Point& p) {
  while (ahead_.size() <= k) {
    if (started_ && next_row_ >= requested_.size()) return false;
    ahead_.push_back(make_point());
  }
  p = ahead_[k];
  return true;
}

bool TimeGrid::next(GridBlock& block) {
  Point start{};
  if (done_ || !peek(0, start)) return false;
  int count = 1;
  Point p{}, after{};
  while (count < times_per_block && peek(static_cast<std::size_t>(count), p)) {
    const bool has_after = peek(static_cast<std::size_t>(count) + 1, after);
    if ((has_after ? after.time : p.time) - start.time > span_limit) break;
    ++count;
  }
  block.more = peek(static_cast<std::size_t>(count), p);
  block.count = count;
  block.times.resize(static_cast<std::size_t>(count) + (block.more ? 1 : 0));
  block.delivered_begin = block.delivered_end = 0;
  bool any = false;
  for (int k = 0; k < count + (block.more ? 1 : 0); ++k) {
    const Point& q = ahead_[static_cast<std::size_t>(k)];
    block.times[static_cast<std::size_t>(k)] = q.time;
    if (k >= count || q.row == none || q.row < first_row_ || q.row >= last_row_) continue;
    if (!any) {
      block.delivered_begin = k;
      block.first_row = q.row;
      any = true;
    }
    block.delivered_end = k + 1;
    if (q.row + 1 == last_row_) done_ = true;
  }
  ahead_.erase(ahead_.begin(), ahead_.begin() + count);
  return true;
}

}  // namespace fast
