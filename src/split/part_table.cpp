/*
 * Gathers formatted rows in memory and passes them to the part's file when the stream is flushed.
 * A failed write becomes a stream state, which close_table turns back into an exception.
 */
#include "split/part_table.hpp"

#include <stdexcept>

#include "run_output.hpp"

namespace split {

PartTable::PartTable(PartFile& file, const fast::TableRows& rows)
    : std::ostream(&buffer_), buffer_(file), rows_(rows) {}

PartTable::Buffer::int_type PartTable::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  return c;
}

std::streamsize PartTable::Buffer::xsputn(const char* s, std::streamsize count) {
  pending_.append(s, static_cast<std::size_t>(count));
  return count;
}

int PartTable::Buffer::sync() {
  try {
    file_.write(pending_);
  } catch (const std::exception&) {
    return -1;
  }
  // Counted only after the write succeeded, so text still pending, or refused by the file, never
  // shows in lines_written.
  for (const char c : pending_) lines_ += c == '\n';
  pending_.clear();
  return 0;
}

void open_table(PartTable&) { check_console(); }

void close_table(PartTable& table) {
  if (!table.flush()) throw std::runtime_error("cannot write the part's rows");
}

PartTable*& current_part() {
  static PartTable* part = nullptr;
  return part;
}

}  // namespace split
