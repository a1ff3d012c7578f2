/*
 * Checks the exact text that the message routines print, by capturing standard output and
 * comparing whole lines. The plain and warning forms are gated by a chatter level against a
 * threshold, while the error forms print at any level. The tests pin prefixes, indents and the
 * points where long text is cut, because the transcripts of the readers and writers are built from
 * these lines. Texts made of running letters or digits are used where a lost or repeated character
 * at a cut must show.
 */
#include "respio/messages.h"

#include <gtest/gtest.h>

#include <fitsio.h>

#include <string>

#include "testing/testkit.h"
#include "util/format.h"

namespace {

using testkit::capture_stdout;

std::string lines(std::initializer_list<std::string> ls) {
  std::string s;
  for (const std::string& l : ls) s += l + "\n";
  return s;
}

TEST(WtinfoTest, PrintsOnlyFromTheThreshold) {
  struct Case {
    int chatter, threshold;
    bool printed;
  };
  // The threshold itself counts: chatter 15 prints a message of threshold 15 and 14 does not.
  for (const Case& c : {Case{14, 15, false}, Case{15, 15, true}, Case{100, 15, true},
                        Case{0, 1, false}, Case{1, 1, true}}) {
    const std::string out = capture_stdout([&] { respio::wtinfo_(c.chatter, c.threshold, 1, "x"); });
    EXPECT_EQ(out, c.printed ? " ... x\n" : "") << c.chatter << " " << c.threshold;
  }
}

TEST(WtoutTest, PrefixesAndFieldLengths) {
  struct Case {
    int level;
    std::string text;
    std::string expected;
  };
  // Levels outside 0 to 2 share the longest prefix, as 3 and -1 show. The text padded to 80
  // characters overflows the line behind its 5-column prefix, and the blank rest prints as an
  // empty line. An empty text leaves the prefix without its trailing blank.
  const Case cases[] = {
      {0, "abc", " abc\n"},
      {1, "new extension created", " ... new extension created\n"},
      {1, respio::field("new extension created", 80), " ... new extension created\n\n"},
      {2, "abc", " ...... abc\n"},
      {3, "abc", " ......... abc\n"},
      {-1, "abc", " ......... abc\n"},
      {1, "", " ...\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture_stdout([&] { respio::wtout_(c.level, c.text); }), c.expected)
        << c.level << " [" << c.text << "]";
  }
}

TEST(WtoutTest, LongLineCutBackToTheLastBlank) {
  std::string t(100, 'a');
  for (int i = 0; i < 100; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  // The blank is the last one that fits on the first line. The cut falls there, the blank itself
  // is dropped, and the second line starts with the character after it, t[75].
  t[74] = ' ';  // position 75
  const std::string out = capture_stdout([&] { respio::wtout_(0, t); });
  EXPECT_EQ(out, " " + t.substr(0, 74) + "\n" + " " + t.substr(75) + "\n");
}

TEST(WtoutTest, WordWithoutBlanksCutInTheMiddle) {
  std::string t(90, 'w');
  for (int i = 0; i < 90; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>('0' + i % 10);
  const std::string out = capture_stdout([&] { respio::wtout_(2, t); });
  // The level 2 prefix takes 8 columns, leaving 72 for text. The other 18 characters follow under
  // an indent of 8 blanks instead of a repeated prefix.
  EXPECT_EQ(out, " ...... " + t.substr(0, 72) + "\n" + std::string(8, ' ') + t.substr(72) + "\n");
}

TEST(WtoutTest, ContinuationWidthsKeepLinesWithinEightyColumns) {
  // Words of 9 letters and a blank: every line ends at a blank.
  std::string t;
  for (int i = 0; i < 40; ++i) t += "abcdefghi ";
  for (int level : {0, 1, 2, 3}) {
    const std::string out = capture_stdout([&] { respio::wtout_(level, t); });
    std::size_t pos = 0, n = 0;
    std::string joined;
    while (pos < out.size()) {
      const std::size_t nl = out.find('\n', pos);
      const std::string line = out.substr(pos, nl - pos);
      EXPECT_LE(line.size(), 80u) << level << ": " << line;
      // The letter i occurs once in each of the 40 words and never in a prefix, so counting it in
      // the joined lines finds any word lost or doubled at a cut.
      joined += line;
      pos = nl + 1;
      ++n;
    }
    EXPECT_GT(n, 4u);
    // No letter is lost.
    EXPECT_EQ(std::count(joined.begin(), joined.end(), 'i'), 40) << level;
  }
}

TEST(WtwarmTest, HeaderAndPiecesOfSixtyNine) {
  std::string t(80, ' ');
  for (int i = 0; i < 80; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>('A' + i % 26);
  const std::string out =
      capture_stdout([&] { respio::wtwarm_("rdrmf3", "1.2.0  ", 30, 30, t); });
  // The first piece holds 68 characters and later ones up to 69, which with the indent of 11 fill
  // 80 columns. The warning header keeps the version's trailing blanks before the colon.
  EXPECT_EQ(out, lines({" WARNING - rdrmf3 1.2.0  :", std::string(11, ' ') + t.substr(0, 68),
                        std::string(11, ' ') + t.substr(68)}));
  // A blank tail prints as an empty line; below the threshold nothing.
  const std::string padded = respio::field("short", 80);
  EXPECT_EQ(capture_stdout([&] { respio::wtwarm_("rdrmf3", "1.2.0  ", 30, 30, padded); }),
            lines({" WARNING - rdrmf3 1.2.0  :", std::string(11, ' ') + "short", ""}));
  EXPECT_EQ(capture_stdout([&] { respio::wtwarm_("rdrmf3", "1.2.0  ", 29, 30, t); }), "");
  // 138 characters: 68, then 69, then 1.
  const std::string long_text(138, 'x');
  EXPECT_EQ(capture_stdout([&] { respio::wtwarm_("r", "v", 1, 1, long_text); }),
            lines({" WARNING - r v:", std::string(11, ' ') + std::string(68, 'x'),
                   std::string(11, ' ') + std::string(69, 'x'), std::string(11, ' ') + "x"}));
}

TEST(WterrmTest, FourLinesAlways) {
  EXPECT_EQ(capture_stdout([] { respio::wterrm_("rdebd3", "1.1.0  ", " Fatal - aborting"); }),
            lines({" ERROR - rdebd3 1.1.0:", "         Fatal - aborting", "", "", ""}));
  // Pieces 1..70, 71..141, 142..212, 213..255; longer text is cut at 255.
  std::string t(300, ' ');
  for (int i = 0; i < 300; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  const std::string out = capture_stdout([&] { respio::wterrm_(" wt rmf3 ", "1. 3.0", t); });
  const std::string ind(9, ' ');
  // Blanks are removed from the name and version, inside as well as around them, so " wt rmf3 "
  // and "1. 3.0" print as wtrmf3 1.3.0. The four pieces add up to 70 + 71 + 71 + 43 = 255.
  EXPECT_EQ(out, lines({" ERROR - wtrmf3 1.3.0:", ind + t.substr(0, 70), ind + t.substr(70, 71),
                        ind + t.substr(141, 71), ind + t.substr(212, 43)}));
}

TEST(WterrmTest, HeaderCutAtEightyColumns) {
  const std::string name(100, 'n');
  const std::string out = capture_stdout([&] { respio::wterrm_(name, "1", "t"); });
  // " ERROR - " takes 9 columns, so 71 letters of the name remain and the version and colon are
  // cut off.
  EXPECT_EQ(out.substr(0, out.find('\n')), (" ERROR - " + name).substr(0, 80));
}

TEST(WtferrTest, StatusZeroPrintsNothing) {
  EXPECT_EQ(capture_stdout([] { respio::wtferr_("wtrmf3", "1.3.0  ", 0, "Problem creating"); }), "");
  EXPECT_EQ(capture_stdout([] { respio::wtfwrn_("rdrmf3", "1.2.0  ", 100, 1, 0, "x"); }), "");
}

TEST(WtferrTest, ErrorBlockThenTheFitsLineAndAnEmptyLine) {
  // The message text and version number are asked of the linked CFITSIO, so the expected line does
  // not depend on which release is installed.
  char text[FLEN_ERRMSG] = {0};
  fits_get_errstatus(KEY_NO_EXIST, text);
  float version = 0;
  fits_get_version(&version);
  const std::string fits_line =
      " ... fitsio" + util::fmt_f(version, 6, 3) + " error message: " + std::string(text);
  EXPECT_EQ(capture_stdout([] { respio::wtferr_("wtrmf3", "1.3.0  ", KEY_NO_EXIST, "oops"); }),
            lines({" ERROR - wtrmf3 1.3.0:", "         oops", "", "", "", fits_line, ""}));
  // The warning form is gated by the chatter.
  EXPECT_EQ(capture_stdout([] { respio::wtfwrn_("rdrmf3", "1.2.0  ", 10, 20, KEY_NO_EXIST, "w"); }),
            "");
  // Chatter equal to the threshold prints. Unlike the error block, the warning adds no empty
  // filler lines between its text and the FITS line.
  EXPECT_EQ(capture_stdout([] { respio::wtfwrn_("rdrmf3", "1.2.0  ", 20, 20, KEY_NO_EXIST, "w"); }),
            lines({" WARNING - rdrmf3 1.2.0  :", std::string(11, ' ') + "w", fits_line, ""}));
}

TEST(BlankRemoversTest, RemoveBlanksAndTabs) {
  for (auto fn : {respio::crmvlbk_, respio::crmvblk_}) {
    std::string s = " a b\tc  ";
    fn(s);
    EXPECT_EQ(s, "abc");
  }
}

TEST(FcechoTest, TrailingBlanksDropped) {
  EXPECT_EQ(capture_stdout([] { respio::fcecho_("abc   "); }), "abc\n");
  // A text of blanks still prints its line end.
  EXPECT_EQ(capture_stdout([] { respio::fcecho_("    "); }), "\n");
}

}  // namespace
