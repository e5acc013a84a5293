// Start-up through the real binaries: every way params.cfg can be wrong ends with one printable
// line on standard error, exit status 3, nothing on standard output and no output file touched;
// every way it can be right gives the run it describes.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/binaries.hpp"
#include "support/process.hpp"
#include "support/table.hpp"

namespace {

using testing_support::both_binaries;
using testing_support::params_cfg;
using testing_support::run_in;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::split_lines;
namespace fs = std::filesystem;

// Planted as pe_vs_T.dat before a run. A refused run must leave these bytes exactly as they are,
// and an accepted one must replace them whole.
const std::string earlier_table = "0 0.5\n0.01 0.4999\n0.02 0.49";  // cut short, no last newline
// Expected when a key has no value to look up: for an empty or comment-only file as well as for
// each single missing key. The text names no key.
const std::string bad_any_cast =
    "Error: boost::bad_any_cast: failed conversion using boost::any_cast";

// L = 2, n = 1 in the section form: a complete run in a few milliseconds.
const std::string base =
    "[Sim]\nL = 2\nn = 1\nJxy0 = 1\nJz0 = 1\nhx0 = 0.5\nJxy1 = 1\nJz1 = 2\nhx1 = 0.3\n";

// The newline in front ties the match to the start of a line, so a key on the very first line of a
// text is not found. In base that line is the section header.
std::string key_line(const std::string& key) { return "\n" + key + " = "; }

// text with the value of key replaced.
std::string set(const std::string& key, const std::string& value, std::string text = base) {
  // The key must be present, written with one space on each side of the equals sign; the result of
  // find is used without a check.
  const std::size_t at = text.find(key_line(key)) + key_line(key).size();
  // The value ends at the newline, which stays: set("L", "4.5") turns "L = 2" into "L = 4.5" and
  // leaves the next line alone. Since text is taken by value, calls can be nested to change
  // several keys, and base is never altered.
  text.replace(at, text.find('\n', at) - at, value);
  return text;
}

std::string without(const std::string& key, std::string text = base) {
  // The + 1 steps over the newline that ends the line before. The erase then takes the key's line
  // with its own newline, so without("L") makes "[Sim]" run straight on to "n = 1" with no blank
  // line between them.
  const std::size_t at = text.find(key_line(key)) + 1;
  text.erase(at, text.find('\n', at) + 1 - at);
  return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // Advancing by the size of the replacement keeps the search out of the text just inserted.
  // Otherwise turning "\n" into "\r\n" would find its own newline again and never end. An empty
  // from would match everywhere, so it must not be passed.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// config followed by a comment line that brings it to exactly bytes.
std::string padded_to(const std::string& config, std::size_t bytes) {
  // The config must end in a newline, or the comment would join its last line.
  const std::string head = config + "# ";
  // The - 1 leaves room for the last newline. For base, 72 bytes, the head is 74, so a target of
  // 1048576 takes 1048501 times 'x'. The target must be larger than the head, because the unsigned
  // subtraction would wrap.
  return head + std::string(bytes - head.size() - 1, 'x') + "\n";
}

// Holds names only, so a changed content does not show here. The set makes two listings
// comparable, as a directory is iterated in no fixed order.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// ---------------------------------------------------------------------------------------------
// Refused configurations.

// Special files: a FIFO would block a reader forever, /dev/zero never ends.
// A sparse file of 8 GiB takes no room on disk but would take 8 GiB of memory once read.
enum class Setup { file, none, directory, dangling_link, unreadable, fifo, device_link, fifo_link, sparse_huge };
// With exact, the message is the whole line, including "Error: " where there is one. The other
// kind is for messages worded by the options library, of which only a telling part is pinned.
enum class Match { exact, error_containing };

struct Refused {
  // Also becomes the name of the gtest case, so it must be unique in the list and made of letters
  // and digits.
  std::string name;
  std::string content;  // params.cfg, for Setup::file and Setup::unreadable
  Match match;
  std::string message;  // the whole line, or a part of the line after "Error: "
  Setup setup = Setup::file;
  // Handed to the binary on its command line. The one refused case that uses it names other.cfg
  // and still expects the complaint about params.cfg.
  std::vector<std::string> args = {};
};

// gtest names a failing case by this instead of a dump of its bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

// Takes the content as a std::string, so a case can carry a NUL byte if it is built with an
// explicit length, as the two Nul cases are.
Refused exact(std::string name, std::string content, std::string message) {
  return {std::move(name), std::move(content), Match::exact, std::move(message)};
}
// The part may stand anywhere in the line; expect_message checks the "Error: " at the start
// separately.
Refused library(std::string name, std::string content, std::string part) {
  return {std::move(name), std::move(content), Match::error_containing, std::move(part)};
}
// One message covers both values, whichever of them is wrong: L = 5 with n = 1 and L = 2 with n =
// 2 expect the same line.
Refused out_of_bounds(std::string name, const std::string& L, const std::string& n) {
  return exact(std::move(name), set("L", L, set("n", n)), "Error: L out of bounds.");
}

std::vector<Refused> refused_cases() {
  // This message has no "Error: " in front, unlike the others in the list, so its cases have to
  // use Match::exact.
  const std::string cannot_open = "Can't open param file.";
  // Where a message holds \\x25 or \\x0d, the output is expected to show those four characters in
  // place of the raw byte. With "\r" for each newline, base becomes a single line whose key runs
  // up to the first equals sign, hence '[Sim]\x0dL'.
  std::vector<Refused> cases = {
      // The file itself.
      {"NoFile", "", Match::exact, cannot_open, Setup::none},
      {"NoFileButAnArgumentNamingOne", "", Match::exact, cannot_open, Setup::none, {"other.cfg"}},
      {"Directory", "", Match::exact, cannot_open, Setup::directory},
      {"DanglingLink", "", Match::exact, cannot_open, Setup::dangling_link},
      {"Unreadable", base, Match::exact, cannot_open, Setup::unreadable},
      {"Fifo", "", Match::exact, cannot_open, Setup::fifo},
      {"LinkToAFifo", "", Match::exact, cannot_open, Setup::fifo_link},
      {"LinkToDevZero", "", Match::exact, cannot_open, Setup::device_link},
      {"SparseFileOf8GiB", base, Match::exact,
       "Error: params.cfg is too large (8589934592 bytes; at most 1 MiB)", Setup::sparse_huge},
      exact("OneByteOverOneMiB", padded_to(base, (1 << 20) + 1),
            "Error: params.cfg is too large (1048577 bytes; at most 1 MiB)"),
      exact("Empty", "", bad_any_cast),
      exact("OnlyCommentsAndBlanks", "# a run\n\n   # nothing else\n\t\n", bad_any_cast),
      exact("NulInValue", replace_all(base, "L = 2", std::string("L = 2\0x", 7)),
            "Error: params.cfg is not a text file: line 2 holds a NUL byte"),
      exact("NulInComment", base + std::string("# \0\n", 4),
            "Error: params.cfg is not a text file: line 10 holds a NUL byte"),
      library("BinaryGarbage", "\x89PNG\r\n\x1a\n\x01\x02\xff\xfe=\x80\n", "invalid line"),
      library("VeryLongLine", base + std::string(100000, 'x') + "\n", "invalid line 'xxxx"),
      // Found by the fuzzer: escaped bytes made the cut message longer than its limit.
      library("VeryLongLineOutsideAscii", "Sim.Jz0 " + std::string(300, '\xff') + "= 0.5\n",
              "unrecognised option 'Sim.Jz0 \\xff\\xff"),
      // Found by the fuzzer: the library fills %name% placeholders of its messages until none is
      // left, so a quoted placeholder used to hang the run.
      library("PlaceholderInALine", "x%invalid_line%\n", "invalid line 'x\\x25invalid_line\\x25'"),
      library("PlaceholderInAKey", "a%canonical_option% = 2\n",
              "unrecognised option 'a\\x25canonical_option\\x25'"),
      library("PlaceholderInAValue", set("L", "%value%"), "the argument ('\\x25value\\x25') for option 'Sim.L'"),
      library("ByteOrderMark", "\xef\xbb\xbf" + base, "invalid line '\\xef\\xbb\\xbf[Sim]'"),
      library("ByteOrderMarkBeforeDottedKey", "\xef\xbb\xbfSim.L = 2\n" + base.substr(6),
              "unrecognised option '\\xef\\xbb\\xbfSim.L'"),
      library("OldMacLineEndings", replace_all(base, "\n", "\r"), "unrecognised option '[Sim]\\x0dL'"),
      // Lines and keys.
      library("LineWithoutEquals", base + "L\n", "invalid line 'L'"),
      library("UnclosedSectionHeader", replace_all(base, "[Sim]", "[Sim"), "invalid line '[Sim'"),
      library("UnknownKey", base + "m = 2\n", "unrecognised option 'Sim.m'"),
      library("EmptyKey", base + "= 2\n", "unrecognised option 'Sim.'"),
      library("KeyInAnotherSection", base + "[Other]\nL = 2\n", "unrecognised option 'Other.L'"),
      library("SectionNameIsCaseSensitive", replace_all(base, "[Sim]", "[sim]"),
              "unrecognised option 'sim.L'"),
      library("DottedKeyInsideTheSection", replace_all(base, "n = 1", "Sim.n = 1"),
              "unrecognised option 'Sim.Sim.n'"),
      library("RepeatedKey", base + "L = 2\n", "option 'Sim.L' cannot be specified more than once"),
      library("RepeatedKeyInItsTwoSpellings", "Sim.L = 2\n" + base,
              "option 'Sim.L' cannot be specified more than once"),
      // Values that do not convert.
      library("LNotWhole", set("L", "4.5"), "the argument ('4.5') for option 'Sim.L' is invalid"),
      library("LTrailingCharacters", set("L", "8x"), "the argument ('8x') for option 'Sim.L'"),
      library("LWithExponent", set("L", "2e0"), "the argument ('2e0') for option 'Sim.L'"),
      library("LHexadecimal", set("L", "0x2"), "the argument ('0x2') for option 'Sim.L'"),
      library("LEmpty", set("L", ""), "the argument for option 'Sim.L' is invalid"),
      library("LAboveIntRange", set("L", "2147483648"), "('2147483648') for option 'Sim.L'"),
      library("NBelowIntRange", set("n", "-2147483649"), "('-2147483649') for option 'Sim.n'"),
      library("CouplingNotANumber", set("Jz0", "strong"), "('strong') for option 'Sim.Jz0'"),
      library("CouplingTrailingCharacters", set("Jxy1", "1.0.0"), "('1.0.0') for option 'Sim.Jxy1'"),
      library("CouplingBeyondDouble", set("hx1", "1e309"), "('1e309') for option 'Sim.hx1'"),
      // Couplings that would make the run meaningless.
      exact("NanCoupling", set("Jxy0", "nan"), "Error: the value of Sim.Jxy0 is not a finite number"),
      exact("NanCouplingCapitals", set("hx1", "NaN"), "Error: the value of Sim.hx1 is not a finite number"),
      exact("InfCoupling", set("Jz1", "inf"), "Error: the value of Sim.Jz1 is not a finite number"),
      exact("MinusInfCoupling", set("hx0", "-inf"), "Error: the value of Sim.hx0 is not a finite number"),
      exact("HugeCoupling", set("Jz1", "1e308"),
            "Error: the value of Sim.Jz1 is too large: a coupling may not exceed 1e+150 in magnitude"),
      exact("JustAboveTheCouplingLimit", set("Jxy0", "-1.0000001e150"),
            "Error: the value of Sim.Jxy0 is too large: a coupling may not exceed 1e+150 in magnitude"),
      exact("SubnormalCoupling", set("Jxy0", "-1e-310"),
            "Error: the value of Sim.Jxy0 is too small: a coupling other than 0 may not be below "
            "2.2250738585072014e-308 in magnitude (the normal range of doubles)"),
      // Pairs the tool is not built for.
      out_of_bounds("OddL", "5", "1"),
      out_of_bounds("LBeyondTheGrid", std::to_string(QUENCH_MAX_L + 2), "1"),
      out_of_bounds("NEqualToL", "2", "2"),
      out_of_bounds("NZero", "2", "0"),
      out_of_bounds("NEqualToTheLargestL", std::to_string(QUENCH_MAX_L), std::to_string(QUENCH_MAX_L)),
      out_of_bounds("NegativeL", "-2", "1"),
      out_of_bounds("NegativeN", "4", "-1"),
      // The order of the checks: the whole file is parsed before any value is looked up, a
      // missing key comes before the pair, and so does a refused coupling.
      library("ParseErrorAfterAMissingKey", without("L") + "oops\n", "invalid line 'oops'"),
      library("UnknownKeyAndAPairOutOfBounds", set("L", "5") + "m = 1\n", "'Sim.m'"),
      exact("MissingKeyAndAPairOutOfBounds", set("L", "5", without("hx1")),
            bad_any_cast),
      exact("NanCouplingAndAPairOutOfBounds", set("L", "5", set("Jxy0", "nan")),
            "Error: the value of Sim.Jxy0 is not a finite number"),
      exact("NanCouplingBeforeAMissingOne", set("Jz0", "inf", without("hx1")),
            "Error: the value of Sim.Jz0 is not a finite number"),
  };
  // One case per key, each with the other seven in place, so that no key can turn optional
  // unnoticed.
  for (const char* key : {"L", "n", "Jxy0", "Jz0", "hx0", "Jxy1", "Jz1", "hx1"})
    cases.push_back(exact(std::string("Missing") + key, without(key), bad_any_cast));
  return cases;
}

// Returns nothing because ASSERT_EQ can only be used in a void function. A failed assertion leaves
// this function but not the test that called it.
void prepare(const ScratchDir& dir, const Refused& c) {
  const fs::path cfg = dir / "params.cfg";
  // There is no default branch, so a compiler that checks enum switches can point out a new Setup
  // left unhandled here.
  switch (c.setup) {
    case Setup::file: dir.write("params.cfg", c.content); break;
    case Setup::none: break;
    case Setup::directory: fs::create_directory(cfg); break;
    // The target is relative to the scratch directory, where nothing creates nowhere.cfg.
    case Setup::dangling_link: fs::create_symlink("nowhere.cfg", cfg); break;
    // No process opens the other end, so a plain open for reading would wait forever; run_bounded
    // puts an end to that.
    case Setup::fifo: ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0); break;
    case Setup::fifo_link:
      ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
      fs::create_symlink("pipe", cfg);
      break;
    case Setup::device_link: fs::create_symlink("/dev/zero", cfg); break;
    case Setup::sparse_huge:
      dir.write("params.cfg", c.content);
      // The cast comes before the shift because 8 << 30 does not fit in an int. The result,
      // 8589934592, is the size quoted in the expected message. The file still starts with base,
      // so its size is the only reason for refusing it.
      fs::resize_file(cfg, std::uintmax_t(8) << 30);
      break;
    case Setup::unreadable:
      dir.write("params.cfg", c.content);
      // Done after the write, since a user other than root could no longer open the file for
      // writing.
      fs::permissions(cfg, fs::perms::none);
      // Anyone may enter the directory: only the file itself is closed.
      fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
      break;
  }
}

// A run that hangs ends after a while with status 124 instead of holding up the suite. Root
// reads files without read permission, so a case about permissions runs as the user nobody.
RunResult run_bounded(const fs::path& dir, const std::string& binary,
                      const std::vector<std::string>& args, bool as_nobody) {
  // SIGKILL cannot be caught or ignored, so even a binary stuck in a blocking open is ended after
  // the 60 seconds.
  std::vector<std::string> command = {"--signal=KILL", "60"};
  if (as_nobody) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no user nobody");
    // setpriv comes after timeout's own options, so only the program under test gives up root,
    // while timeout keeps the right to kill it. Clearing the groups drops the supplementary groups
    // of the caller.
    command.insert(command.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
  }
  // The binary follows all options of the wrappers, which stop reading options at the command;
  // what comes after it reaches the binary as its own arguments.
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return run_in(dir, "/usr/bin/timeout", command);
}

void expect_one_printable_line(const std::string& err) {
  // Has to stop here on empty output: back() and end() - 1 below need at least one character.
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  // Together with the check of the last character, a count of one means that no newline stands
  // inside the message.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // That is 7 + 240 + 3 + 1. The limit must hold after escaping: the 300 bytes of 0xff in
  // VeryLongLineOutsideAscii would take 1200 characters when written as \xff.
  EXPECT_LE(err.size(), 251u);  // "Error: ", at most 240 characters of the message, "...", newline
  // Leaves out the final newline. Bytes from 0x80 up fail whether char is signed (they are
  // negative) or unsigned (they are above 0x7e).
  EXPECT_TRUE(std::all_of(err.begin(), err.end() - 1, [](char ch) { return ch >= 0x20 && ch < 0x7f; }))
      << err;
}

void expect_message(const Refused& c, const std::string& err) {
  const std::string line = err.substr(0, err.find('\n'));
  if (c.match == Match::exact) {
    EXPECT_EQ(line, c.message);
  } else {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
    EXPECT_NE(line.find(c.message), std::string::npos) << line;
  }
}

class RefusedConfig : public ::testing::TestWithParam<Refused> {};

// Each binary runs twice, in fresh directories: once with an old table, to see that it survives,
// and once without, because a newly created pe_vs_T.dat could not be told from one that was there
// before.
TEST_P(RefusedConfig, OneLineStatusThreeNothingTouched) {
  const Refused& c = GetParam();
  // For any other user the closed permissions are enough, and the binary runs under the user's own
  // account.
  const bool as_nobody = c.setup == Setup::unreadable && geteuid() == 0;
  // Checked before the runs so that a machine without these tools skips the case; run_bounded
  // throws when the user is missing.
  if (as_nobody && (!getpwnam("nobody") || !fs::exists("/usr/bin/setpriv")))
    GTEST_SKIP() << "root reads a file without read permission, and cannot become nobody here";
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    {
      ScratchDir dir;
      prepare(dir, c);
      // Written after prepare, which may have changed the permissions of the directory; its owner
      // can still write there.
      dir.write("pe_vs_T.dat", earlier_table);
      const RunResult r = run_bounded(dir.path(), binary, c.args, as_nobody);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.term_signal, 0);
      EXPECT_EQ(r.out, "");
      expect_one_printable_line(r.err);
      expect_message(c, r.err);
      EXPECT_EQ(dir.read("pe_vs_T.dat"), earlier_table);
    }
    {
      ScratchDir dir;
      prepare(dir, c);
      // Taken after prepare, so that params.cfg and the extra pipe count as present from the
      // start.
      const std::set<std::string> before = listing(dir.path());
      const RunResult r = run_bounded(dir.path(), binary, c.args, as_nobody);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(listing(dir.path()), before) << "a refused run created a file";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StartUp, RefusedConfig, ::testing::ValuesIn(refused_cases()),
                         [](const ::testing::TestParamInfo<Refused>& p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// Accepted configurations: other spellings of base give exactly the run of base.

struct Run {
  // Standard output and the bytes of pe_vs_T.dat, the two results that a spelling must reproduce.
  std::string out;
  std::string table;
};

// Runs base once per binary and keeps the result for the later spellings. Each binary is measured
// against itself, never against the other. The returned reference stays good because inserting
// into a std::map does not move its entries.
const Run& base_run(const std::string& binary) {
  static std::map<std::string, Run> runs;
  auto found = runs.find(binary);
  if (found == runs.end()) {
    ScratchDir dir;
    dir.write("params.cfg", base);
    const RunResult r = run_in(dir.path(), binary);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. A failed run is
    // therefore stored too, and later comparisons use it.
    EXPECT_EQ(r.status, 0) << r.err;
    found = runs.emplace(binary, Run{r.out, dir.read("pe_vs_T.dat")}).first;
  }
  return found->second;
}

struct Spelling {
  std::string name;
  std::string content;
  std::vector<std::string> args = {};
};

std::vector<Spelling> spellings() {
  std::string dotted;
  // The 6 characters cut off are "[Sim]" and its newline. Each remaining line gets the section as
  // a prefix, so "L = 2" becomes "Sim.L = 2".
  for (const std::string& line : split_lines(base.substr(6))) dotted += "Sim." + line + "\n";
  std::string reversed = "[Sim]\n";
  const std::vector<std::string> lines = split_lines(base.substr(6));
  // The header is already in place, so only the keys change order, from hx1 up to L.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it + "\n";
  // Each entry must stand for the same numbers as base: +5E-1 is its 0.5, 2e0 its 2, and 0.3
  // followed by 400 zeros its 0.3. Keys moved in front of the section are removed from it, since
  // giving a key twice is refused. The "-L 4" among the arguments must have no effect on the run.
  return {
      {"SameFile", base},
      {"DottedKeysWithoutSection", dotted},
      {"DottedKeysBeforeTheSection", "Sim.L = 2\nSim.n = 1\n" + without("n", without("L"))},
      {"KeysInAnotherOrder", reversed},
      {"WindowsLineEndings", replace_all(base, "\n", "\r\n")},
      {"NoNewlineAtTheEnd", base.substr(0, base.size() - 1)},
      {"CommentsBlanksAndTabs",
       "# quench of a two-site chain\n\n[Sim]   # the only section\n\tL\t=\t2   # sites\n"
       "  n=1\n" + base.substr(base.find("Jxy0")) + "\n# end\n"},
      // The longest file read: exactly the 1 MiB cap.
      {"LongComment", padded_to(base, 1 << 20)},
      {"SectionHeaderRepeated", base + "[Sim]\n"},
      {"PercentSignsInComments", "# 50% stronger %value%\n" + base + "# %invalid_line%\n"},
      {"LWithPlusSign", set("L", "+2")},
      {"LWithLeadingZero", set("L", "02")},
      {"CouplingsInOtherNotations",
       set("hx0", "+5E-1", set("Jz1", "2e0", set("Jxy0", "1.000")))},
      {"ManyDigits", set("hx1", "0.3" + std::string(400, '0'))},
      {"CommandLineArguments", base, {"--help", "-L", "4", "other.cfg"}},
  };
}

// Keeps a failure report short, as the content can be as long as 1 MiB.
void PrintTo(const Spelling& s, std::ostream* os) { *os << s.name; }

class AcceptedSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(AcceptedSpelling, GivesTheRunOfTheSectionForm) {
  const Spelling& s = GetParam();
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    ScratchDir dir;
    dir.write("params.cfg", s.content);
    // The padding makes the old file long. A run that wrote over its start without truncating it
    // would leave '#' bytes behind a shorter new table, and the comparison below would fail.
    dir.write("pe_vs_T.dat", earlier_table + std::string(300000, '#'));
    const RunResult r = run_in(dir.path(), binary, s.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, base_run(binary).out);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole tables.
    EXPECT_TRUE(dir.read("pe_vs_T.dat") == base_run(binary).table) << "table differs";
  }
}

INSTANTIATE_TEST_SUITE_P(StartUp, AcceptedSpelling, ::testing::ValuesIn(spellings()),
                         [](const ::testing::TestParamInfo<Spelling>& p) { return p.param.name; });

// Couplings at the edges of the accepted range run to a complete, well-formed table.
void expect_complete_table(const std::string& table) {
  const std::vector<std::string> lines = testing_support::expect_whole_rows(table);
  // Must be an ASSERT, because the next line reads the first row.
  ASSERT_EQ(lines.size(), 10000u);
  EXPECT_EQ(lines[0], "0 0.5");
}

TEST(StartUp, EdgeCouplingsRunToACompleteTable) {
  // These are the accepted neighbours of refused cases: 1e150 in magnitude passes in either sign
  // while -1.0000001e150 does not, and the smallest normal number passes while -1e-310 does not.
  // Zero is allowed although it lies below that minimum.
  const std::vector<std::string> configs = {
      set("hx1", "2.2250738585072014e-308"),  // the smallest normal number: a field of practically zero
      set("Jz0", "-0"),
      set("hx1", "3e149", set("Jz1", "-1e150", set("Jxy1", "1e150"))),
  };
  for (const std::string& binary : both_binaries) {
    for (const std::string& config : configs) {
      SCOPED_TRACE(binary + "\n" + config);
      ScratchDir dir;
      dir.write("params.cfg", config);
      const RunResult r = run_in(dir.path(), binary);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      expect_complete_table(dir.read("pe_vs_T.dat"));
    }
  }
}

// -0 is zero: the run is the one with 0.
TEST(StartUp, NegativeZeroCouplingIsZero) {
  for (const std::string& binary : both_binaries) {
    SCOPED_TRACE(binary);
    std::string tables[2];
    std::string outs[2];
    const std::string values[2] = {"0", "-0"};
    // A directory for each value, so the second run starts without the first one's table.
    for (int i = 0; i < 2; ++i) {
      ScratchDir dir;
      dir.write("params.cfg", set("hx0", values[i]));
      const RunResult r = run_in(dir.path(), binary);
      ASSERT_EQ(r.status, 0) << r.err;
      outs[i] = r.out;
      tables[i] = dir.read("pe_vs_T.dat");
    }
    // Standard output must agree as well, so a sign in front of the zero may not show up in what
    // the run prints.
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_TRUE(tables[0] == tables[1]);
  }
}

}  // namespace
