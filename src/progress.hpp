#ifndef QUENCH_PROGRESS_HPP
#define QUENCH_PROGRESS_HPP

// A status line for long runs: the current stage ("building", "diagonalising", "sweep 37%"),
// rewritten in place on a terminal and erased at the end. When standard error is not a terminal
// nothing at all is written, so pipes, scripts and CI see exactly the normal output.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <iostream>
#include <limits>
#include <ostream>
#include <string>

class Progress {
 public:
  typedef std::chrono::steady_clock clock;

  // Writes to `out` only when `enabled`. Percentages are shown at most once per `interval`;
  // a new stage is shown at once.
  Progress(std::ostream& out, bool enabled,
           clock::duration interval = std::chrono::milliseconds(200))
      : out_(out), enabled_(enabled), interval_(interval) {}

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

  void advance() {
    const std::size_t percent = percent_of(done_);
    next_check_ = first_step_beyond(percent);
    if (clock::now() - last_shown_ >= interval_) show(label_ + " " + std::to_string(percent) + "%");
  }

  void show(const std::string& text) {
    if (!enabled_) return;
    out_ << erase_line << text << std::flush;
    shown_ = true;
    last_shown_ = clock::now();
  }

  std::ostream& out_;
  const bool enabled_;
  const clock::duration interval_;
  clock::time_point last_shown_;
  bool shown_ = false;
  std::string label_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::size_t next_check_ = never;
};

#endif
