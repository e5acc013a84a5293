#ifndef QUENCH_SPLIT_PARTS_HPP
#define QUENCH_SPLIT_PARTS_HPP

// A run split by time: the rows of the table cut into K contiguous ranges, part k of them
// computed by a process of its own into pe_vs_T.part-k-of-K, the parts merged into the table
// one run would write. Each part file opens with one record line that says what made it; the
// merge takes only parts whose record matches the case, the split and the binary.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace split {

// At most one part per row of the table.
constexpr std::size_t max_parts = 10000;

// Rows first .. last - 1 of the table.
struct RowRange {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t size() const { return last - first; }
};

// Part k (1 .. K) of `rows` rows: the ranges are contiguous, in order, cover every row, and
// differ in size by at most one (the larger ones last).
RowRange part_rows(std::size_t rows, std::size_t parts, std::size_t k);

// "pe_vs_T.part-k-of-K"; the part is written to this name plus ".partial" first.
std::string part_name(std::size_t parts, std::size_t k);
constexpr const char* partial_suffix = ".partial";

// 64-bit FNV-1a: a checksum that tells one params.cfg or binary from another, not a seal.
std::uint64_t checksum(const std::string& bytes);

// What made a part, as its first line:
//   # quench-split part k of K rows FIRST LAST params HEX build HEX
struct PartRecord {
  std::size_t k = 0;
  std::size_t parts = 0;
  RowRange rows;
  std::uint64_t params = 0;  // checksum of params.cfg's bytes
  std::uint64_t build = 0;   // checksum of the executable that computed the rows
};
std::string format_record(const PartRecord& record);  // with its newline
// False unless `line` (without its newline) is a record written by format_record.
bool parse_record(const std::string& line, PartRecord& record);

// The part file's bytes checked against what the merge expects: a record equal to `expected`
// and then exactly expected.rows.size() whole lines whose times are those of the rows. Returns
// an empty string when it matches, otherwise why it does not (for the error line); on success
// `rows` holds the lines after the record.
std::string check_part(const std::string& bytes, const PartRecord& expected,
                       const std::vector<std::string>& row_times, std::string& rows);

}  // namespace split

#endif
