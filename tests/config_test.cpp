/*
 * Checks how a configuration text becomes a run_config: which spellings are accepted, which are
 * refused and with which message, and how a message is made printable. The texts are mostly edits
 * of one valid base text, made with set, without and replace_all, so a case shows just its
 * deviation. Accepted and refused cases are tables that run as parameterised tests through read,
 * which wraps a text in a stream. A stream that fails during reading is tested apart, since it
 * must raise a different exception from wrong content.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <istream>
#include <limits>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// L = 4, n = 2 in the section form, every coupling a different value so that a key read into
// the wrong place shows.
const std::string base =
    "[Sim]\nL = 4\nn = 2\nJxy0 = 1.5\nJz0 = -0.25\nhx0 = 0.125\nJxy1 = 2\nJz1 = 3.5\nhx1 = -4\n";

// The leading newline ties the key to the start of a line, so that "n" is not found inside another
// word. A key on the very first line would be missed; in base that line is the section header.
std::string key_line(const std::string& key) { return "\n" + key + " = "; }

// text with the value of key replaced.
std::string set(const std::string& key, const std::string& value, std::string text = base) {
  // The position just behind "key = "; the value runs from there to the end of the line. The key
  // must be present in exactly this spelling, as the result of find is not checked. set("L",
  // "+04") turns "L = 4" into "L = +04".
  const std::size_t at = text.find(key_line(key)) + key_line(key).size();
  text.replace(at, text.find('\n', at) - at, value);
  return text;
}

std::string without(const std::string& key, std::string text = base) {
  // The + 1 steps over the newline that ends the previous line, so that one stays; the newline of
  // the removed line goes with it.
  const std::size_t at = text.find(key_line(key)) + 1;
  text.erase(at, text.find('\n', at) + 1 - at);
  return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text. Replacing "\n" by "\r\n" would otherwise find the
  // new newline again and not end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

run_config read(const std::string& text) {
  std::istringstream in(text);
  return read_config(in);
}

// The configuration that base describes, written out by hand.
run_config base_config() {
  // Typed in rather than derived from base, so that an error in the reading cannot slip into the
  // expectation.
  run_config c;
  c.L = 4;
  c.n = 2;
  c.p1 = {{"Jxy", 1.5}, {"Jz", -0.25}, {"hx", 0.125}};
  c.p2 = {{"Jxy", 2.0}, {"Jz", 3.5}, {"hx", -4.0}};
  return c;
}

void expect_same(const run_config& got, const run_config& want) {
  EXPECT_EQ(got.L, want.L);
  EXPECT_EQ(got.n, want.n);
  // Bit for bit: a value that went through another conversion would show here.
  EXPECT_EQ(got.p1, want.p1);
  // Map equality covers the keys too, so a missing or additional coupling fails. The numbers
  // compare with ==, under which -0 equals 0; the NegativeZero case relies on that.
  EXPECT_EQ(got.p2, want.p2);
}

// ---------------------------------------------------------------------------------------------
// Accepted forms: each gives exactly the configuration written in it.

struct Accepted {
  // Becomes part of the test name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  std::string text;
  run_config want;
};

// GoogleTest finds this function through the type of its argument and prints the name in reports
// instead of the raw bytes of the struct.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

// The member pointer selects p1 or p2. The configuration comes in by value, so the caller's own
// stays as it was.
run_config with_coupling(run_config c, parameters run_config::*which, const char* key, double v) {
  (c.*which)[key] = v;
  return c;
}

std::vector<Accepted> accepted_cases() {
  std::string dotted;
  std::string reversed = "[Sim]\n";
  std::vector<std::string> lines;
  // Skips the six characters of "[Sim]" and its newline, leaving only the key lines, which are
  // then prefixed or put in reverse order.
  std::istringstream body(base.substr(6));
  for (std::string line; std::getline(body, line);) lines.push_back(line);
  for (const std::string& line : lines) dotted += "Sim." + line + "\n";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it + "\n";
  const run_config b = base_config();
  run_config other_pair = b;
  other_pair.L = 12;
  other_pair.n = 11;
  // Calls of set nest through their last argument, so several values can change in one text. The
  // numeric cases include both ends of the accepted range: 1e150 in magnitude and the smallest
  // normal double are still valid. ManyDigits writes 2 with 400 zeros behind the point, which must
  // still read as exactly 2.
  return {
      {"SectionForm", base, b},
      {"DottedKeysWithoutSection", dotted, b},
      {"DottedKeysBeforeTheSection", "Sim.L = 4\nSim.n = 2\n" + without("n", without("L")), b},
      {"KeysInAnotherOrder", reversed, b},
      {"WindowsLineEndings", replace_all(base, "\n", "\r\n"), b},
      {"NoNewlineAtTheEnd", base.substr(0, base.size() - 1), b},
      {"CommentsBlanksAndTabs",
       "# a quench\n\n[Sim]   # the only section\n\tL\t=\t4   # sites\n  n=2\n" +
           base.substr(base.find("Jxy0")) + "\n# end\n",
       b},
      {"SectionHeaderRepeated", base + "[Sim]\n", b},
      {"PercentSignsInComments", "# 50% stronger %value%\n" + base + "# %invalid_line%\n", b},
      {"LWithPlusSignAndLeadingZero", set("L", "+04"), b},
      {"CouplingsInOtherNotations", set("hx0", "+1.25E-1", set("Jz1", "35e-1", set("Jxy0", "1.500"))), b},
      {"ManyDigits", set("Jxy1", "2." + std::string(400, '0')), b},
      {"AnotherPairOfTheGrid", set("L", "12", set("n", "11")), other_pair},
      {"SmallestNormalCoupling", set("hx1", "2.2250738585072014e-308"),
       with_coupling(b, &run_config::p2, "hx", std::numeric_limits<double>::min())},
      {"NegativeZero", set("hx0", "-0"), with_coupling(b, &run_config::p1, "hx", 0.0)},
      {"CouplingAtTheLimit", set("Jz0", "-1e150"), with_coupling(b, &run_config::p1, "Jz", -1e150)},
  };
}

class AcceptedConfig : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedConfig, GivesTheConfigurationWrittenInIt) {
  expect_same(read(GetParam().text), GetParam().want);
}

// The table is built when the tests are registered, and the lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(Config, AcceptedConfig, ::testing::ValuesIn(accepted_cases()),
                         [](const ::testing::TestParamInfo<Accepted>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Refusals: each ends the reading with its own message, which the binaries print after
// "Error: ".

enum class Match { exact, containing };

struct Refused {
  // A std::string, unlike in Accepted, because the names of the missing-key cases are put together
  // at run time.
  std::string name;
  std::string text;
  Match match;
  std::string message;  // the whole of what(), or a part of it
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

// The text that a missing key leads to: the library reports a cast from an empty value, without
// naming the key.
const std::string bad_any_cast = "boost::bad_any_cast: failed conversion using boost::any_cast";

std::vector<Refused> refused_cases() {
  std::vector<Refused> cases = {
      {"Empty", "", Match::exact, bad_any_cast},
      {"OnlyCommentsAndBlanks", "# a run\n\n   # nothing else\n\t\n", Match::exact, bad_any_cast},
      {"NulInValue", replace_all(base, "L = 4", std::string("L = 4\0x", 7)), Match::exact,
       "params.cfg is not a text file: line 2 holds a NUL byte"},
      {"NulInComment", base + std::string("# \0\n", 4), Match::exact,
       "params.cfg is not a text file: line 10 holds a NUL byte"},
      {"LineWithoutEquals", base + "L\n", Match::containing, "invalid line 'L'"},
      {"UnclosedSectionHeader", replace_all(base, "[Sim]", "[Sim"), Match::containing, "invalid line '[Sim'"},
      {"UnknownKey", base + "m = 2\n", Match::containing, "unrecognised option 'Sim.m'"},
      {"KeyInAnotherSection", base + "[Other]\nL = 2\n", Match::containing, "unrecognised option 'Other.L'"},
      {"SectionNameIsCaseSensitive", replace_all(base, "[Sim]", "[sim]"), Match::containing,
       "unrecognised option 'sim.L'"},
      {"RepeatedKey", base + "L = 4\n", Match::containing, "option 'Sim.L' cannot be specified more than once"},
      // The library fills %name% placeholders of its messages until none is left: a quoted one
      // must come back escaped, and the reading must end.
      {"PlaceholderInALine", "x%invalid_line%\n", Match::containing, "invalid line 'x\\x25invalid_line\\x25'"},
      {"PlaceholderInAValue", set("L", "%value%"), Match::containing, "('\\x25value\\x25') for option 'Sim.L'"},
      {"LNotWhole", set("L", "4.5"), Match::containing, "the argument ('4.5') for option 'Sim.L' is invalid"},
      {"LWithExponent", set("L", "4e0"), Match::containing, "('4e0') for option 'Sim.L'"},
      {"LHexadecimal", set("L", "0x4"), Match::containing, "('0x4') for option 'Sim.L'"},
      {"LAboveIntRange", set("L", "2147483648"), Match::containing, "('2147483648') for option 'Sim.L'"},
      {"CouplingNotANumber", set("Jz0", "strong"), Match::containing, "('strong') for option 'Sim.Jz0'"},
      {"CouplingBeyondDouble", set("hx1", "1e309"), Match::containing, "('1e309') for option 'Sim.hx1'"},
      {"NanCoupling", set("Jxy0", "nan"), Match::exact, "the value of Sim.Jxy0 is not a finite number"},
      {"InfCoupling", set("Jz1", "inf"), Match::exact, "the value of Sim.Jz1 is not a finite number"},
      {"MinusInfCoupling", set("hx0", "-inf"), Match::exact, "the value of Sim.hx0 is not a finite number"},
      {"JustAboveTheCouplingLimit", set("Jxy1", "1.0000001e150"), Match::exact,
       "the value of Sim.Jxy1 is too large: a coupling may not exceed 1e+150 in magnitude"},
      {"SubnormalCoupling", set("Jz0", "-1e-310"), Match::exact,
       "the value of Sim.Jz0 is too small: a coupling other than 0 may not be below "
       "2.2250738585072014e-308 in magnitude (the normal range of doubles)"},
      {"LargestSubnormalCoupling", set("hx1", "2.2250738585072009e-308"), Match::containing,
       "the value of Sim.hx1 is too small"},
      {"SmallestSubnormalCoupling", set("Jxy0", "4.9e-324"), Match::containing,
       "the value of Sim.Jxy0 is too small"},
      // The order of the checks: the whole text is parsed before any value is looked up, and
      // the values are looked up in the order of the file's keys, L first.
      {"ParseErrorAfterAMissingKey", without("L") + "oops\n", Match::containing, "invalid line 'oops'"},
      {"NanCouplingBeforeAMissingOne", set("Jz0", "inf", without("hx1")), Match::exact,
       "the value of Sim.Jz0 is not a finite number"},
      {"MissingKeyBeforeANanCoupling", set("hx1", "nan", without("Jz0")), Match::exact, bad_any_cast},
  };
  // Each of the eight keys is left out once, giving the cases MissingL to Missinghx1.
  for (const char* key : {"L", "n", "Jxy0", "Jz0", "hx0", "Jxy1", "Jz1", "hx1"})
    cases.push_back({std::string("Missing") + key, without(key), Match::exact, bad_any_cast});
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<Refused>& p) { return p.param.name; }

class RefusedConfig : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedConfig, EndsWithItsMessage) {
  const Refused& c = GetParam();
  try {
    read(c.text);
    // FAIL returns from the test rather than throwing, so the handlers below do not see it.
    FAIL() << "accepted";
  } catch (const unreadable_config&) {
    // This handler stands before the general one because handlers are tried in order; wrong
    // content must not be reported as a failure to read.
    FAIL() << "reported as unreadable";
  } catch (const std::exception& e) {
    if (c.match == Match::exact)
      EXPECT_EQ(std::string(e.what()), c.message);
    else
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Config, RefusedConfig, ::testing::ValuesIn(refused_cases()), case_name);

// A stream that fails while it is read (a directory, an I/O error) is told apart from a file
// with wrong content.
class FailingBuffer : public std::streambuf {
 protected:
  // Called when the stream needs more characters. The input functions of std::istream catch an
  // exception from the buffer and set badbit, and by default they do not pass it on, so the reader
  // has to look at the stream state.
  int_type underflow() override { throw std::ios_base::failure("read error"); }
};

TEST(Config, FailingStreamIsUnreadable) {
  // Declared before the stream, which only points to it and does not own it.
  FailingBuffer buffer;
  std::istream in(&buffer);
  EXPECT_THROW(read_config(in), unreadable_config);
}

// ---------------------------------------------------------------------------------------------
// The message as the user sees it: one printable line, cut to its limit.

TEST(PrintableMessage, EscapesEveryByteOutsidePrintableAscii) {
  // Each byte outside the printable range becomes \x and two lowercase hex digits, so a byte order
  // mark of three bytes gives three escapes. The messages are std::string because one of them
  // contains a NUL and needs its length given.
  const struct {
    std::string message;
    std::string printed;
  } cases[] = {
      {"plain text", "plain text"},
      {"line 'a\nb'", "line 'a\\x0ab'"},
      {"tab\tand\rreturn", "tab\\x09and\\x0dreturn"},
      {"\xef\xbb\xbf[Sim]", "\\xef\\xbb\\xbf[Sim]"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_message(c.message), c.printed) << c.printed;
}

TEST(PrintableMessage, CutsAtTheLimitWithoutSplittingAnEscape) {
  // The limit counts the text without the dots: 240 characters pass unchanged, while 241 are cut
  // to 240 and the result is 243 long.
  EXPECT_EQ(printable_message(std::string(240, 'x')), std::string(240, 'x'));
  EXPECT_EQ(printable_message(std::string(241, 'x')), std::string(240, 'x') + "...");
  // 238 characters and an escape of four do not fit in 240: the escape goes whole.
  EXPECT_EQ(printable_message(std::string(238, 'x') + "\n"), std::string(238, 'x') + "...");
  // With a limit of 4 given explicitly, four characters remain and the dots come on top.
  EXPECT_EQ(printable_message("abcdef", 4), "abcd...");
}

}  // namespace
