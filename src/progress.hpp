#ifndef QUENCH_PROGRESS_HPP
#define QUENCH_PROGRESS_HPP

// A status line for long runs: the current stage ("building", "diagonalising", "sweep 37%",
// "sweep 37%, about 2 min left"), rewritten in place on a terminal and erased at the end. When
// standard error is not a terminal nothing at all is written, so pipes, scripts and CI see
// exactly the normal output.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <iostream>
#include <limits>
#include <ostream>
#include <string>

class Progress {
 public:
  typedef std::chrono::steady_clock clock;
  typedef clock::time_point (*Now)();

  // Writes to `out` only when `enabled`. Percentages are shown at most once per `interval`;
  // a new stage is shown at once. `now` is the clock (a test's own, to check the estimates).
  Progress(std::ostream& out, bool enabled,
           clock::duration interval = std::chrono::milliseconds(200), Now now = &clock::now)
      : out_(out), enabled_(enabled), interval_(interval), now_(now) {}

  // On standard error, enabled when standard error is a terminal.
  static Progress on_stderr() { return Progress(std::cerr, isatty(STDERR_FILENO) == 1); }

  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const { return enabled_; }

  // Shows `label` in place of whatever was shown; ends a counted stage.
  void stage(const std::string& label) {
    label_ = label;
    total_ = 0;
    done_ = 0;
    next_check_ = never;
    show(label);
  }

  // Starts a stage of `total` steps, shown as "label 0%" and then advanced by step().
  void start_steps(const std::string& label, std::size_t total) {
    label_ = label;
    total_ = total;
    done_ = 0;
    next_check_ = enabled_ && total > 0 ? first_step_beyond(0) : never;
    steps_started_ = now_();
    show(label + " 0%");
  }

  // One step of the counted stage done. Between two changes of the shown percentage this is
  // one increment and one comparison; the clock is read only when the percentage changes.
  void step() {
    if (++done_ >= next_check_) advance();
  }

  // Erases the line; the next stage or percentage shows it again. Call it before writing to
  // standard output, which may share the terminal.
  void clear() {
    if (!shown_) return;
    out_ << erase_line << std::flush;
    shown_ = false;
  }

  // ", about 2 min left" for `seconds` left: to the next 5 s under a minute, to the minute
  // under an hour, to a tenth of an hour under ten hours, then whole hours.
  static std::string about_left(double seconds) {
    char text[48];
    const long minutes = std::lround(seconds / 60);
    if (seconds < 60)
      std::snprintf(text, sizeof text, ", about %ld s left", std::max(1L, std::lround(std::ceil(seconds / 5))) * 5);
    else if (minutes < 60)
      std::snprintf(text, sizeof text, ", about %ld min left", minutes);
    else if (seconds < 9.95 * 3600)
      std::snprintf(text, sizeof text, ", about %.1f h left", seconds / 3600);
    else
      std::snprintf(text, sizeof text, ", about %.0f h left", seconds / 3600);
    return text;
  }

  // Erases the line for good: later steps show nothing until a new stage starts.
  void finish() {
    next_check_ = never;
    clear();
  }

 private:
  static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
  static constexpr const char* erase_line = "\r\033[K";

  // Exact in integers for any total below about 10^17 steps.
  std::size_t percent_of(std::size_t done) const {
    return done >= total_ ? 100 : done * 100 / total_;
  }

  // The first step count at which the shown percentage exceeds `percent`.
  std::size_t first_step_beyond(std::size_t percent) const {
    if (percent >= 100) return never;
    return ((percent + 1) * total_ + 99) / 100;
  }

  // Before a few percent or a second the rate says too little to extrapolate from.
  static constexpr std::size_t estimate_from_percent = 3;
  static constexpr double estimate_from_seconds = 1.0;

  void advance() {
    const std::size_t percent = percent_of(done_);
    next_check_ = first_step_beyond(percent);
    const clock::time_point now = now_();
    if (now - last_shown_ >= interval_)
      show(label_ + " " + std::to_string(percent) + "%" + estimate(percent, now));
  }

  // The rest at the sweep's mean rate so far, or nothing while that rate is not yet known.
  std::string estimate(std::size_t percent, clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - steps_started_).count();
    if (percent < estimate_from_percent || percent >= 100 || elapsed < estimate_from_seconds)
      return "";
    return about_left(elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_));
  }

  void show(const std::string& text) {
    if (!enabled_) return;
    out_ << erase_line << text << std::flush;
    shown_ = true;
    last_shown_ = now_();
  }

  std::ostream& out_;
  const bool enabled_;
  const clock::duration interval_;
  const Now now_;
  clock::time_point last_shown_;
  clock::time_point steps_started_;
  bool shown_ = false;
  std::string label_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::size_t next_check_ = never;
};

#endif
