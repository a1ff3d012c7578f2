/*
 * Runs the parameter file lookups of kvpar on small files written to a temporary directory. Two
 * tables of cases drive get_param_ and get_numbered_param_; single tests cover what a row cannot
 * show, such as a file that changes between two lookups. Status and value are compared together,
 * since a key that is not found leaves the caller's string alone while an empty value clears it.
 * The statuses here are 0 for a value, 253 for an empty value, 254 for no such key and 255 for an
 * empty or missing file. The last tests cover the process-wide file name of set_parf_ and the
 * readers for numbers and flags.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvpar/get_numbered_param.h"
#include "testing/case_name.h"
#include "testing/testkit.h"

namespace {

using kvpar::get_numbered_param_;
using kvpar::get_param_;

struct Case {
  const char* name;
  const char* file;
  const char* key;
  int status;
  const char* value;  // expected value on 0/253; on 254/255 the value stays "keep"
};

class GetParamCases : public ::testing::TestWithParam<Case> {};

TEST_P(GetParamCases, LooksUp) {
  const Case& c = GetParam();
  testkit::TempDir dir;
  const std::string path = dir.write("p.par", c.file);
  // -1 is none of the expected statuses, so a lookup that leaves status unset fails the row.
  int status = -1;
  // The marker text tells a string left untouched ("keep") from one that was cleared (""), which
  // the 253 and 254 rows rely on.
  std::string value = "keep";
  get_param_(status, path, c.key, value);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(value, c.value);
}

// An end marker stops the search, so a key after it gives 254 and a key before it is found. The
// marker counts inside a comment or a value too: "binsize = 1endparameters" hides its own line.
// Both the key asked for and the key in the file end at their first blank, hence "gti_file extra"
// finds "gti_file".
INSTANTIATE_TEST_SUITE_P(
    KeyValueFiles, GetParamCases,
    ::testing::Values(
        Case{"Empty", "", "binsize", 255, "keep"},
        Case{"OnlyComment", "# nothing here\n", "binsize", 254, "keep"},
        Case{"Plain", "binsize = 100\n", "binsize", 0, "100"},
        Case{"NoBlanks", "binsize=100\n", "binsize", 0, "100"},
        Case{"NoFinalLineEnd", "binsize = 100", "binsize", 0, "100"},
        Case{"EndMarkerBefore", "endparameters\nbinsize = 100\n", "binsize", 254, "keep"},
        Case{"EndMarkerInComment", "# endparameters here\nbinsize = 100\n", "binsize", 254, "keep"},
        Case{"EndMarkerUpper", "ENDPARAMETERS\nbinsize = 100\n", "binsize", 254, "keep"},
        Case{"EndMarkerInValue", "binsize = 1endparameters\n", "binsize", 254, "keep"},
        Case{"MixedCaseMarkerIsNoMarker", "EndParameters\nbinsize = 100\n", "binsize", 0, "100"},
        Case{"MarkerAfterKey", "binsize = 100\nendparameters\n", "binsize", 0, "100"},
        Case{"Star", "*binsize = 100\n", "binsize", 0, "100"},
        Case{"StarBlank", "* binsize = 100\n", "binsize", 254, "keep"},
        Case{"LeadingBlank", " binsize = 100\n", "binsize", 254, "keep"},
        Case{"LeadingTab", "\tbinsize = 100\n", "binsize", 0, "100"},
        Case{"FirstWins", "binsize = 100\nbinsize = 200\n", "binsize", 0, "100"},
        Case{"CaseSensitive", "Binsize = 100\n", "binsize", 254, "keep"},
        Case{"QuotedBlank", "file = \"out file.txt\"\n", "file", 0, "out"},
        Case{"Quoted", "file = \"out.txt\"\n", "file", 0, "out.txt"},
        Case{"QuoteUnclosed", "file = \"out.txt\n", "file", 0, "out.txt"},
        Case{"TextBeforeQuote", "key = x\"y\"\n", "key", 0, "y"},
        Case{"Comment", "key = abc # note\n", "key", 0, "abc"},
        Case{"EmptyValue", "mean =\n", "mean", 253, ""},
        Case{"EmptyQuotes", "mean = \"\"\n", "mean", 253, ""},
        Case{"CarriageReturnStays", "key = abc\r\n", "key", 0, "abc\r"},
        Case{"NoEquals", "binsize 100\n", "binsize", 254, "keep"},
        Case{"NoEqualsLastLine", "a = 1\nbinsize 100", "binsize", 254, "keep"},
        Case{"HashLine", "#binsize = 100\n", "binsize", 254, "keep"},
        Case{"BlankLineThenKey", "\nbinsize = 5\n", "binsize", 0, "5"},
        Case{"KeyWithExtraWord", "gti_file = g.fits\n", "gti_file extra", 0, "g.fits"},
        Case{"KeyTextEndsAtBlank", "gti_file junk = g.fits\n", "gti_file", 0, "g.fits"},
        Case{"PrefixIsNotKey", "binsize2 = 7\n", "binsize", 254, "keep"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(GetParam, MissingFileIs255) {
  // Starts at 0, so the 255 must come from the call.
  int status = 0;
  std::string value = "keep";
  get_param_(status, "/nonexistent/dir/x.par", "a", value);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(value, "keep");
}

TEST(GetParam, LongLineIsReadInPieces) {
  testkit::TempDir dir;
  // A line of 600 characters: the part after the first 511 is read as a line of its own.
  std::string line(511, 'x');
  // The 511 x's fill the first piece, so "key = tail" opens the second and matches as if it stood
  // at the start of a line.
  line += "key = tail\n";
  const std::string path = dir.write("p.par", line);
  int status = 0;
  std::string value;
  get_param_(status, path, "key", value);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(value, "tail");
}

TEST(GetParam, FileNameIsFirstWord) {
  testkit::TempDir dir;
  const std::string path = dir.write("p.par", "a = 1\n");
  int status = 0;
  std::string value;
  // Leading blanks are skipped and the name ends at the next blank, so the temporary path itself
  // must hold no blank.
  get_param_(status, "  " + path + " ignored", "a", value);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(value, "1");
}

TEST(GetParam, FileSeenAsItIsAtEachLookup) {
  testkit::TempDir dir;
  const std::string path = dir.write("p.par", "a = 1\n");
  int status = 0;
  std::string value;
  get_param_(status, path, "a", value);
  EXPECT_EQ(value, "1");
  // Same path, new text: a lookup that kept the contents of the earlier read would still answer
  // "1" here.
  dir.write("p.par", "a = 2\n");
  get_param_(status, path, "a", value);
  EXPECT_EQ(value, "2");
}

struct NumberedCase {
  const char* file;
  int n;
  int status;
  const char* value;
};

class NumberedCases : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedCases, TriesThreeSpellings) {
  const NumberedCase& c = GetParam();
  testkit::TempDir dir;
  const std::string path = dir.write("p.par", c.file);
  int status = 0;
  std::string value = "keep";
  get_numbered_param_(status, path, "file", c.n, value);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(value, c.value);
}

// The number is tried three digits wide, then two, then one, and the first spelling with a value
// wins: 3 gives file003, file03, file3. A number too wide for its field turns into asterisks, so
// 12 in one digit is "file*" and 123 in two is "file**". In the last row file003 is empty and
// clears the value, then the two later spellings are not found, which leaves 254 together with "".
INSTANTIATE_TEST_SUITE_P(
    Spellings, NumberedCases,
    ::testing::Values(NumberedCase{"file3 = c\nfile03 = b\nfile003 = a\n", 3, 0, "a"},
                      NumberedCase{"file3 = c\nfile03 = b\n", 3, 0, "b"},
                      NumberedCase{"file3 = c\n", 3, 0, "c"},
                      NumberedCase{"file12 = b\nfile012 = a\n", 12, 0, "a"},
                      NumberedCase{"file12 = b\n", 12, 0, "b"},
                      NumberedCase{"file* = star\n", 12, 0, "star"},
                      NumberedCase{"file** = star2\n", 123, 0, "star2"},
                      NumberedCase{"file123 = x\n", 123, 0, "x"},
                      NumberedCase{"file1 = x\n", 3, 254, "keep"},
                      NumberedCase{"file003 =\n", 3, 254, ""}),
    [](const auto& info) { return testkit::case_name(info.param.file, "n", info.param.n); });

TEST(NumberedParam, EmptyValueStatusOfLastSpelling) {
  testkit::TempDir dir;
  // 'file003 =' gives 253 at the first spelling; the third spelling's status is returned.
  const std::string path = dir.write("p.par", "file3 =\n");
  int status = 0;
  std::string value = "keep";
  // file003 and file03 are not in this file, so the search reaches file3, whose empty value gives
  // the 253.
  get_numbered_param_(status, path, "file", 3, value);
  EXPECT_EQ(status, 253);
  EXPECT_EQ(value, "");
}

TEST(Parf, FromArguments) {
  // One leading "@" is dropped. When nothing follows it, or there is no argument, the default name
  // given as second parameter is used.
  kvpar::set_parf_({"flaresieve", "@run1.par"}, "flaresieve.par");
  EXPECT_EQ(kvpar::parf(), "run1.par");
  kvpar::set_parf_({"flaresieve", "@"}, "flaresieve.par");
  EXPECT_EQ(kvpar::parf(), "flaresieve.par");
  kvpar::set_parf_({"flaresieve"}, "quietfill.par");
  EXPECT_EQ(kvpar::parf(), "quietfill.par");
  kvpar::set_parf_({"flaresieve", "my.par"}, "flaresieve.par");
  EXPECT_EQ(kvpar::parf(), "my.par");
  // A long name is kept whole.
  const std::string long_name(600, 'a');
  kvpar::set_parf_({"flaresieve", long_name}, "flaresieve.par");
  EXPECT_EQ(kvpar::parf(), long_name);
}

TEST(RemoveBlanks, FirstWord) {
  // The result is the first word, not the text with its blanks taken out: "abc def" gives "abc",
  // not "abcdef".
  EXPECT_EQ(kvpar::RemoveBlanks("  \tabc def"), "abc");
  EXPECT_EQ(kvpar::RemoveBlanks("abc\tdef"), "abc");
  EXPECT_EQ(kvpar::RemoveBlanks("   "), "");
}

TEST(ValueReading, Numbers) {
  EXPECT_EQ(kvpar::read_int_value("12"), 12);
  EXPECT_EQ(kvpar::read_int_value("-3"), -3);
  // An integer is refused rather than cut short: "1.5" does not become 1, nor "1e2" 100.
  EXPECT_FALSE(kvpar::read_int_value("1.5"));
  EXPECT_FALSE(kvpar::read_int_value("1e2"));
  EXPECT_FALSE(kvpar::read_int_value("abc"));
  // Beyond the range of a 32-bit int (2147483647): the reader gives no value instead of a wrapped
  // one.
  EXPECT_FALSE(kvpar::read_int_value("99999999999"));
  // A comma ends the number, so what follows it does not spoil the value.
  EXPECT_EQ(kvpar::read_int_value("7,"), 7);
  EXPECT_EQ(kvpar::read_double_value("1.5e2"), 150.0);
  // A "d" exponent is read like an "e": 2d1 is 2 times 10, so 20.
  EXPECT_EQ(kvpar::read_double_value("2d1"), 20.0);
  EXPECT_EQ(kvpar::read_double_value("100"), 100.0);
  // nan, inf and hexadecimal are forms the C library's strtod accepts, so a plain call to it would
  // not pass these three lines.
  EXPECT_FALSE(kvpar::read_double_value("nan"));
  EXPECT_FALSE(kvpar::read_double_value("inf"));
  EXPECT_FALSE(kvpar::read_double_value("0x10"));
  EXPECT_FALSE(kvpar::read_double_value("abc"));
  // The result has to be rounded to float: 0.1 held as a double differs from 0.1f.
  EXPECT_EQ(kvpar::read_float_value("0.1"), 0.1f);
}

TEST(ValueReading, Flags) {
  // The first letter decides, y or Y, so "yellow" is a yes while "true" and "1" are not.
  for (const char* yes : {"yes", "Y", "yellow", "y"}) EXPECT_TRUE(kvpar::flag_value(yes)) << yes;
  for (const char* no : {"no", "true", "1", "", "N"}) EXPECT_FALSE(kvpar::flag_value(no)) << no;
}

TEST(Lookups, AliasOnlyWhenFirstNameAbsent) {
  testkit::TempDir dir;
  const std::string path = dir.write("p.par", "tbeg = 5\ntstart = abc\nignore_neg_devs = y\n");
  kvpar::set_parf_({"x", path}, "x.par");
  // 'tstart' is present (unreadable): the alias is not tried.
  EXPECT_FALSE(kvpar::lookup_double("tstart", "tbeg"));
  // The longer key in the file does not match the first name, so the alias is tried and its "y" is
  // found.
  EXPECT_TRUE(kvpar::lookup_flag("ignore_neg_dev", "ignore_neg_devs"));
  // A flag that the file does not mention reads as false.
  EXPECT_FALSE(kvpar::lookup_flag("ignore_spikes"));
}

}  // namespace
