// The part ranges and records of a run split by time.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "split/parts.hpp"

namespace {

// Every row in exactly one part, the parts in order, their sizes rows / K rounded down or up.
TEST(PartRows, CoverTheTableInOrderAndAsEvenlyAsPossible) {
  // The short tables reach the extremes: with 1 row only the single part runs, and 97 rows in 97
  // parts gives one row each.
  for (const std::size_t rows : {std::size_t(10000), std::size_t(1), std::size_t(97)}) {
    for (const std::size_t parts : {1, 2, 3, 7, 64, 97, 9999, 10000}) {
      // With more parts than rows some part would have to be empty, so these pairs are left out
      // and each tested part holds at least one row.
      if (parts > rows) continue;
      SCOPED_TRACE(std::to_string(rows) + " rows in " + std::to_string(parts) + " parts");
      // Counts how many parts claim each row, so a gap shows as 0 and an overlap as 2.
      std::vector<int> owner(rows, 0);
      std::size_t expected_first = 0;
      for (std::size_t k = 1; k <= parts; ++k) {
        const split::RowRange r = split::part_rows(rows, parts, k);
        ASSERT_EQ(r.first, expected_first);
        // For 97 rows in 64 parts the sizes may be 1 or 2, and reaching row 97 then takes 33 parts
        // of two rows and 31 of one.
        ASSERT_TRUE(r.size() == rows / parts || r.size() == rows / parts + 1) << r.size();
        for (std::size_t row = r.first; row < r.last; ++row) ++owner[row];
        expected_first = r.last;
      }
      EXPECT_EQ(expected_first, rows);
      for (std::size_t row = 0; row < rows; ++row) ASSERT_EQ(owner[row], 1) << row;
    }
  }
  // 10000 = 3 * 3333 + 1: one part holds the extra row.
  EXPECT_EQ(split::part_rows(10000, 3, 1).size() + split::part_rows(10000, 3, 2).size(), 6666u);
  // With the sum above this pins the extra row to the last part: the sizes are 3333, 3333 and
  // 3334.
  EXPECT_EQ(split::part_rows(10000, 3, 3).size(), 3334u);
}

// The rows are those of part 2 when 10000 rows go into 7 parts: 10000 / 7 and 20000 / 7 rounded
// down. The leading zero digit of params shows whether the hash is padded to 16 digits.
split::PartRecord sample() {
  split::PartRecord r;
  r.k = 2;
  r.parts = 7;
  r.rows = {1428, 2857};
  r.params = 0x0123456789abcdefull;
  r.build = 0xfedcba9876543210ull;
  return r;
}

TEST(PartRecord, ReadsBackWhatItWrites) {
  const std::string line = split::format_record(sample());
  EXPECT_EQ(line,
            "# quench-split part 2 of 7 rows 1428 2857 params 0123456789abcdef build "
            "fedcba9876543210\n");
  split::PartRecord back;
  // The parser takes the line without its newline. Formatting the result again compares all the
  // printed fields at once.
  ASSERT_TRUE(split::parse_record(line.substr(0, line.size() - 1), back));
  EXPECT_EQ(split::format_record(back), line);
}

TEST(PartRecord, RefusesAnyOtherLine) {
  const std::string good = split::format_record(sample());
  const std::string line = good.substr(0, good.size() - 1);
  // Each entry strays from the accepted form in one way, among them a hash one digit short, a
  // signed part number and params after build.
  for (const std::string& bad : std::vector<std::string>{
       std::string(""), std::string("0 0.5"), line + " extra", " " + line,
        line.substr(0, line.size() - 1), "# quench-split part +2 of 7 rows 1428 2857 params "
        "0123456789abcdef build fedcba9876543210",
        "# quench-split part 2 of 7 rows 1428 2857 params 123456789abcdef build fedcba9876543210",
        "# quench-split part 2 of 7 rows 1428 2857 build fedcba9876543210 params 0123456789abcdef"}) {
    split::PartRecord r;
    EXPECT_FALSE(split::parse_record(bad, r)) << bad;
  }
}

// FNV-1a 64 of "" and "a", as the algorithm defines them.
TEST(Checksum, IsFnv1a64) {
  EXPECT_EQ(split::checksum(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(split::checksum("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_NE(split::checksum("L = 8\n"), split::checksum("L = 10\n"));
}

// A part of three rows checked against what the merge expects of it.
TEST(CheckPart, TakesOnlyTheExpectedRowsUnderTheExpectedRecord) {
  // Rows 1 to 4 exclude the end, so the part holds times 0.01 to 0.03, with a time left over on
  // either side.
  const std::vector<std::string> times = {"0", "0.01", "0.02", "0.03", "0.04"};
  split::PartRecord expected = sample();
  expected.rows = {1, 4};
  const std::string record = split::format_record(expected);
  const std::string rows = "0.01 0.49\n0.02 0.48\n0.03 0.47\n";
  std::string got;
  // An empty answer means accepted, and got then holds the rows without the record line.
  EXPECT_EQ(split::check_part(record + rows, expected, times, got), "");
  EXPECT_EQ(got, rows);

  // Each copy differs from the expected record in a single field, so the reason returned can only
  // come from that field.
  split::PartRecord other_params = expected, other_build = expected, other_k = expected;
  other_params.params ^= 1;
  other_build.build ^= 1;
  other_k.k = 3;
  struct Case {
    std::string bytes;
    std::string why;
  };
  // The row cut to "0.03 0.4" still has the right time and a readable number, yet it is refused,
  // as it lacks its newline. The 0.04 row is the next time of the table but lies past this part's
  // end.
  const std::vector<Case> cases = {
      {rows, "it has no record of what made it"},
      {"", "it has no record of what made it"},
      {split::format_record(other_params) + rows, "it was made from another params.cfg"},
      {split::format_record(other_build) + rows, "it was made by another build of quench-split"},
      {split::format_record(other_k) + rows, "it holds part 3 of 7, rows 1 to 4, not part 2 of 7, rows 1 to 4"},
      {record + "0.01 0.49\n0.02 0.48\n", "row 3 is missing or not the row of time 0.03"},
      {record + "0.01 0.49\n0.02 0.48\n0.03 0.4", "row 3 is missing or not the row of time 0.03"},
      {record + "0.01 0.49\n0.03 0.47\n0.02 0.48\n", "row 2 is missing or not the row of time 0.02"},
      {record + "0.01 0.49\n0.02 0.48\n0.031 0.47\n", "row 3 is missing or not the row of time 0.03"},
      {record + rows + "0.04 0.46\n", "it holds more than its rows"},
  };
  for (const Case& c : cases) EXPECT_EQ(split::check_part(c.bytes, expected, times, got), c.why) << c.bytes;
}

}  // namespace
