/*
 * Divides the table into row ranges and ties each part file to what made it. A PartRecord is
 * formatted as the file's first line; check_part parses that line back, compares it with the
 * expected record, then walks the rows by their times. Failures come back as text, not exceptions.
 */
#include "split/parts.hpp"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace split {

// Ten rows in three parts give 0..3, 3..6 and 6..10: each range begins where the previous one
// ends, so no row is lost or repeated. parts must not be zero.
RowRange part_rows(std::size_t rows, std::size_t parts, std::size_t k) {
  // floor((k - 1) rows / K) .. floor(k rows / K): sizes floor or ceil of rows / K, ascending.
  return {(k - 1) * rows / parts, k * rows / parts};
}

std::string part_name(std::size_t parts, std::size_t k) {
  return "pe_vs_T.part-" + std::to_string(k) + "-of-" + std::to_string(parts);
}

std::uint64_t checksum(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  // Read as unsigned char, so bytes above 127 are not sign-extended into the upper bits of the
  // hash.
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string format_record(const PartRecord& r) {
  // Four numbers of up to 20 digits, two hashes of 16 and the fixed text make 159 characters,
  // which leaves one for the terminator.
  char line[160];
  std::snprintf(line, sizeof line,
                "# quench-split part %zu of %zu rows %zu %zu params %016" PRIx64 " build %016" PRIx64
                "\n",
                r.k, r.parts, r.rows.first, r.rows.last, r.params, r.build);
  return line;
}

bool parse_record(const std::string& line, PartRecord& r) {
  PartRecord parsed;
  std::istringstream in(line);
  std::string hash, mark, word[5];
  in >> mark >> word[0] >> word[1] >> parsed.k >> word[2] >> parsed.parts >> word[3] >>
      parsed.rows.first >> parsed.rows.last >> word[4] >> std::hex >> parsed.params >> hash >>
      parsed.build;
  if (!in || mark != "#" || word[0] != "quench-split" || word[1] != "part" || word[2] != "of" ||
      word[3] != "rows" || word[4] != "params" || hash != "build")
    return false;
  // The same bytes again: no sign, no extra field, no other spelling of the numbers.
  if (format_record(parsed) != line + "\n") return false;
  r = parsed;
  return true;
}

namespace {

std::string describe(const PartRecord& r) {
  return "part " + std::to_string(r.k) + " of " + std::to_string(r.parts) + ", rows " +
         std::to_string(r.rows.first) + " to " + std::to_string(r.rows.last);
}

}  // namespace

std::string check_part(const std::string& bytes, const PartRecord& expected,
                       const std::vector<std::string>& row_times, std::string& rows) {
  const std::size_t end_of_record = bytes.find('\n');
  PartRecord found;
  if (end_of_record == std::string::npos || !parse_record(bytes.substr(0, end_of_record), found))
    return "it has no record of what made it";
  if (found.k != expected.k || found.parts != expected.parts ||
      found.rows.first != expected.rows.first || found.rows.last != expected.rows.last)
    return "it holds " + describe(found) + ", not " + describe(expected);
  if (found.params != expected.params) return "it was made from another params.cfg";
  if (found.build != expected.build) return "it was made by another build of quench-split";
  std::size_t at = end_of_record + 1;
  for (std::size_t row = expected.rows.first; row < expected.rows.last; ++row) {
    const std::size_t end = bytes.find('\n', at);
    const std::string& time = row_times[row];
    // The space after the time matters: without it a row of time 0.15 would pass for 0.1.
    // row_times is indexed by the row's place in the whole table, not in the part.
    if (end == std::string::npos || bytes.compare(at, time.size(), time) != 0 ||
        bytes[at + time.size()] != ' ')
      return "row " + std::to_string(row) + " is missing or not the row of time " + time;
    at = end + 1;
  }
  // Every expected row has been consumed here, so bytes left over, even an unfinished line, reject
  // the part.
  if (at != bytes.size()) return "it holds more than its rows";
  rows = bytes.substr(end_of_record + 1);
  return "";
}

}  // namespace split
