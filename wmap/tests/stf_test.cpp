/*
 * Checks how STF offsets are worked out and reported, along with the small helpers for selection,
 * maximum, warnings and parameter defaults. The offset tests write small FITS tables to a
 * temporary directory, run the code with a list of parameter words, and compare exit status,
 * output, error text and the resulting floats. stf_offsets_ takes each offset from its parameter
 * or from the aspect table, while get_stf_offest_ is called directly to test the table reading
 * alone. Table values are medians times 41.6892f; stf_offsets_ flips the sign of y but not of z,
 * so expected signs depend on which of the two a test calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "testing/fixtures_geometry.h"
#include "util/format.h"
#include "wmap/get_stf_offset.h"
#include "wmap/putwarning.h"
#include "testing/fixtures_gti.h"
#include "testing/run_capture.h"

using namespace wmap;
using testkit::run_with;

namespace {

struct Offsets {
  // No test expects -99, so an offset that was never written cannot pass for a result.
  float dy = -99, dz = -99;
};

// The lambda writes straight into the caller's struct, so an Offsets reused for several calls
// keeps the earlier values until they are overwritten.
testkit::Outcome offsets(const std::vector<std::string>& words, Offsets& o) {
  return run_with(words, [&] { stf_offsets_(o.dy, o.dz); });
}

// Formats through util::FreeLine rather than a fixed string, so tests can pass the floats they got
// back and need not spell out the number layout.
std::string stf_line(float dy, float dz) {
  return (util::FreeLine() << "STF offset: " << dy << dz << "  pixels").str() + "\n";
}

// Expected on the error stream, in front of any other message, when a table is read with no GTI.
// Runs that do have a GTI expect this text to be absent. The spacing after the colons differs
// between the two lines and is compared exactly.
const std::string kNoGti =
    "Warning from aspecthist:  no GTI either as a part of aspectfile or as -gtifile\n"
    "Warning from aspecthist:   create aspect histogram without GTI filter\n";

// Rows get times 1, 2, 3 and so on, which the GTI and TIME filters in the tests select on. The
// loop must come before y is moved from, because it reads y.size(). Pass z with the same length as
// y; nothing here checks it.
testkit::AspoffTable table(std::vector<double> y, std::vector<double> z) {
  testkit::AspoffTable t;
  for (std::size_t i = 0; i < y.size(); ++i) t.time.push_back(static_cast<double>(i + 1));
  t.stf_y = std::move(y);
  t.stf_z = std::move(z);
  return t;
}

}  // namespace

TEST(StfOffsets, FromParameters) {
  Offsets o;
  // Both given: the aspect file is never consulted.
  auto r = offsets({"stf_shift_y=3", "stf_shift_z=5", "aspfile=/nonexistent.fits"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(o.dy, 3);
  EXPECT_EQ(o.dz, 5);
  EXPECT_EQ(r.out + r.err, "");

  // With aspfile=none the offset not given becomes 0 and a message says so; with no aspfile at
  // all, as in the next call, the same happens silently.
  r = offsets({"stf_shift_y=3", "aspfile=none"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(o.dy, 3);
  // dz still held 5 from the call before, so 0 here proves it was written.
  EXPECT_EQ(o.dz, 0);
  EXPECT_EQ(r.err, " assume zero stf offsets\n");
  EXPECT_EQ(r.out, "");

  r = offsets({"stf_shift_z=-2.5 7"}, o);  // the first number counts; no aspfile
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(o.dy, 0);
  EXPECT_EQ(o.dz, -2.5f);
  EXPECT_EQ(r.out + r.err, "");

  r = offsets({}, o);
  EXPECT_EQ(o.dy, 0);
  EXPECT_EQ(o.dz, 0);
  EXPECT_EQ(r.out + r.err, "");

  // Trailing letters make 1x an error, although a second number after a blank, as in "-2.5 7"
  // above, is accepted and ignored.
  for (const char* bad : {"stf_shift_y=abc", "stf_shift_z=1x"}) {
    r = offsets({bad}, o);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("is not a number"), std::string::npos) << r.err;
  }
}

TEST(StfOffsets, MedianOfTheAspectTable) {
  testkit::TempDir dir;
  const std::string asp = dir.file("asp.fits");
  // With an even count the median is the mean of the middle two: y sorts to 1, 2, 3, 10 and gives
  // 2.5, z sorts to 2, 2, 4, 4 and gives 3.
  testkit::write_aspoff(asp, table({1, 3, 2, 10}, {2, 4, 4, 2}));
  Offsets o;
  const auto r = offsets({"aspfile=" + asp}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FLOAT_EQ(o.dy, -104.223f);
  // Exact equality works because the same float product is formed here; the decimal literal above
  // needs the tolerance of EXPECT_FLOAT_EQ.
  EXPECT_EQ(o.dy, -(2.5f * 41.6892f));
  EXPECT_EQ(o.dz, 3.0f * 41.6892f);
  EXPECT_EQ(r.out, "  ... 4 aspect data points\n" + stf_line(o.dy, o.dz));
  EXPECT_EQ(r.err, kNoGti);

  // One offset from its parameter, the other from the table.
  Offsets p;
  const auto r2 = offsets({"aspfile=" + asp, "stf_shift_y=1.5"}, p);
  // A parameter value is used as given, neither scaled nor negated, unlike the table's y.
  EXPECT_EQ(p.dy, 1.5f);
  EXPECT_EQ(p.dz, 3.0f * 41.6892f);
  EXPECT_EQ(r2.out, "  ... 4 aspect data points\n" + stf_line(1.5f, p.dz));
}

TEST(StfOffsets, MediansOfOddSingleAndEmptyTables) {
  testkit::TempDir dir;
  // The rows cover an odd count in mixed order, a single row, no rows (both offsets 0), and an
  // even count where z has the middle values 3 and 4, hence 3.5.
  const struct {
    std::vector<double> y, z;
    float ystf, zstf;
  } cases[] = {
      {{5, 1, 4, 2, 3}, {-1, -1, -1, -1, 9}, 3 * 41.6892f, -1 * 41.6892f},
      {{7.5}, {-2}, 7.5f * 41.6892f, -2 * 41.6892f},
      {{}, {}, 0, 0},
      {{1, 1, 1, 1, 1, 1}, {6, 5, 4, 3, 2, 1}, 41.6892f, 3.5f * 41.6892f},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const std::string asp = dir.file(std::to_string(++serial) + "_a.fits");
    testkit::write_aspoff(asp, table(c.y, c.z));
    // Starting from -1 shows that the empty table really sets both values to 0.
    float ystf = -1, zstf = -1;
    const auto r = run_with({}, [&] { get_stf_offest_(asp, " ", ystf, zstf); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ystf, c.ystf) << serial;
    EXPECT_EQ(zstf, c.zstf) << serial;
    // Called directly, the function prints only the row count; the STF offset line appears only in
    // runs through stf_offsets_.
    EXPECT_EQ(r.out, "  ... " + std::to_string(c.y.size()) + " aspect data points\n");
  }
}

TEST(StfOffsets, EmptyAfterFilteringStillReports) {
  testkit::TempDir dir;
  const std::string asp = dir.file("asp.fits");
  const std::string gti = dir.file("gti.fits");
  testkit::write_aspoff(asp, table({1, 2, 3}, {1, 2, 3}));
  // The interval 100 to 200 misses the times 1 to 3, so every row is filtered out, yet the run
  // succeeds and reports offsets of 0.
  testkit::gti::write_gti(gti, {100}, {200});
  Offsets o;
  const auto r = offsets({"aspfile=" + asp, "gtifile=" + gti}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(o.dy, 0);
  EXPECT_EQ(o.dz, 0);
  // Built from the returned values, so the sign of a zero prints alike on both sides.
  EXPECT_EQ(r.out, "  ... 0 aspect data points\n" + stf_line(o.dy, o.dz));
  EXPECT_EQ(r.err, "");
}

TEST(StfOffsets, GtiRowFilter) {
  testkit::TempDir dir;
  const std::string asp = dir.file("asp.fits");
  const std::string gti = dir.file("gti.fits");
  // Times 1..6; the GTI keeps 2, 3 and 4.
  testkit::write_aspoff(asp, table({10, 1, 2, 4, 50, 60}, {0, 1, 1, 1, 0, 0}));
  // The kept rows have y 1, 2, 4 with median 2, and z 1, 1, 1. Unfiltered, y would have median 7
  // and z 0.5, so a filter that is ignored shows up.
  testkit::gti::write_gti(gti, {1.5}, {4.5});
  const struct {
    std::vector<std::string> words;
    std::string gti_arg;
    long rows;
    float ystf;
  } cases[] = {
      {{"gtifile=" + gti}, " ", 3, 2 * 41.6892f},
      {{"gtifile=/nonexistent.fits"}, gti, 3, 2 * 41.6892f},  // the argument comes first
  };
  for (const auto& c : cases) {
    float ystf = 0, zstf = 0;
    const auto r = run_with(c.words, [&] { get_stf_offest_(asp, c.gti_arg, ystf, zstf); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  ... " + std::to_string(c.rows) + " aspect data points\n");
    EXPECT_EQ(ystf, c.ystf);
    EXPECT_EQ(zstf, 41.6892f);
    EXPECT_EQ(r.err, "");
  }
  // A filter of the name is kept and the GTI filter joined to it.
  float ystf = 0, zstf = 0;
  auto r = run_with({"gtifile=" + gti}, [&] { get_stf_offest_(asp + "[TIME>2]", " ", ystf, zstf); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  ... 2 aspect data points\n");
  // TIME>2 and the GTI together leave times 3 and 4, with y 2 and 4, so the median is 3.
  EXPECT_EQ(ystf, 3 * 41.6892f);
  // A name whose filter already holds a GTI filter gets no second one, and
  // gtifile is not looked up.
  r = run_with({"gtifile=/nonexistent.fits"}, [&] {
    get_stf_offest_(asp + "[ASPOFF][gtifilter(\"" + gti + "\")]", " ", ystf, zstf);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  ... 3 aspect data points\n");
  EXPECT_EQ(r.err, "");
}

TEST(StfOffsets, GtiNamesOfAnyLengthAndNoQuotes) {
  testkit::TempDir dir;
  const std::string asp = dir.file("asp.fits");
  testkit::write_aspoff(asp, table({10, 1, 2, 4, 50, 60}, {0, 1, 1, 1, 0, 0}));
  // A GTI file whose path is longer than the filter parser takes.
  std::string deep = dir.path();
  for (int i = 0; i < 5; ++i) {
    // Each level adds 71 characters, so five give 355 before the file name.
    deep += "/" + std::string(70, 'd');
    ASSERT_EQ(std::system(("mkdir -p '" + deep + "'").c_str()), 0);
  }
  const std::string gti = deep + "/gti.fits";
  // Guards the premise of the test: with a shorter path the long-name handling would not be
  // exercised.
  ASSERT_GT(gti.size(), 300u);
  testkit::gti::write_gti(gti, {1.5}, {4.5});
  float ystf = 0, zstf = 0;
  auto r = run_with({"gtifile=" + gti}, [&] { get_stf_offest_(asp, " ", ystf, zstf); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  ... 3 aspect data points\n");
  EXPECT_EQ(ystf, 2 * 41.6892f);
  // With an extension after the file part, or a type prefix before it.
  for (const std::string& name : {gti + "[GTI]", "file://" + gti, "file://" + gti + "[GTI]"}) {
    r = run_with({"gtifile=" + name}, [&] { get_stf_offest_(asp, " ", ystf, zstf); });
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_EQ(r.out, "  ... 3 aspect data points\n") << name;
  }

  // A double quote would end the quoted name inside the filter expression.
  const std::string quoted = dir.file("g\" ) || (1==1) || gtifilter( \"x.fits");
  r = run_with({"gtifile=" + quoted}, [&] { get_stf_offest_(asp, " ", ystf, zstf); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: GTI file name holds a double quote, which a row filter cannot take: " +
                       quoted + "\n");
  EXPECT_EQ(r.out, "");
}

TEST(StfOffsets, ExtensionsAndHduclas2) {
  testkit::TempDir dir;
  // Another extension name, found through aspectname.
  testkit::AspoffTable t = table({1, 2, 3}, {4, 5, 6});
  t.extname = "ASPX";
  t.y_name = "stf_y";  // columns are found without regard to case
  const std::string aspx = dir.file("aspx.fits");
  testkit::write_aspoff(aspx, t);
  float ystf = 0, zstf = 0;
  auto r = run_with({"aspectname=ASPX"}, [&] { get_stf_offest_(aspx, " ", ystf, zstf); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ystf, 2 * 41.6892f);
  EXPECT_EQ(zstf, 5 * 41.6892f);
  r = run_with({}, [&] { get_stf_offest_(aspx + "[ASPX]", " ", ystf, zstf); });
  EXPECT_EQ(r.status, 0) << r.err;
  r = run_with({}, [&] { get_stf_offest_(aspx, " ", ystf, zstf); });  // no ASPOFF extension
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 is a starts-with test: the GTI warnings come first, then the file name,
  // and the rest of the message is left open.
  EXPECT_EQ(r.err.rfind(kNoGti + aspx + ": ", 0), 0u) << r.err;

  // No HDUCLAS2: assumed ASPOFF, with two warnings.
  testkit::AspoffTable n = table({1, 2, 3}, {4, 5, 6});
  n.hduclas2.reset();
  const std::string no_class = dir.file("noclass.fits");
  testkit::write_aspoff(no_class, n);
  r = run_with({}, [&] { get_stf_offest_(no_class, " ", ystf, zstf); });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kNoGti +
                       "Warning from aspecthist:  HDUCLAS2 keyword not found\n"
                       "Warning from aspecthist:  assume aspect data is ASPOFF\n");
  EXPECT_EQ(ystf, 2 * 41.6892f);

  // Another kind of aspect table has no offsets: a clear stop, not undefined values.
  testkit::AspoffTable o = table({1, 2, 3}, {4, 5, 6});
  o.hduclas2 = "ASPSOL";
  const std::string other = dir.file("other.fits");
  testkit::write_aspoff(other, o);
  Offsets off;
  r = offsets({"aspfile=" + other}, off);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNoGti + "\nERROR: aspect file " + other +
                       " has HDUCLAS2 = 'ASPSOL', not ASPOFF: no STF offsets in it\n");
}

TEST(StfOffsets, RowsWithoutANumberAreLeftOut) {
  testkit::TempDir dir;
  const std::string asp = dir.file("asp.fits");
  // A row goes as a whole even if only one of its values is NaN. Dropping just the bad values
  // would leave y 1, 3, 2, 10, 7 with median 3 and z 2, 9, 4, 4, 2 with median 4, which the checks
  // below would catch.
  testkit::write_aspoff(asp, table({1, NAN, 3, 2, 10, 7}, {2, 9, 4, 4, NAN, 2}));
  float ystf = 0, zstf = 0;
  const auto r2 = run_with({}, [&] { get_stf_offest_(asp, " ", ystf, zstf); });
  ASSERT_EQ(r2.status, 0) << r2.err;
  // Rows 2 and 5 go: y 1, 3, 2, 7 and z 2, 4, 4, 2 remain.
  EXPECT_EQ(ystf, 2.5f * 41.6892f);
  EXPECT_EQ(zstf, 3.0f * 41.6892f);
  // The count is of rows read, so it still includes the two left out of the medians.
  EXPECT_EQ(r2.out, "  ... 6 aspect data points\n");
  EXPECT_EQ(r2.err, kNoGti +
                        "Warning from get_stf_offest_aspoff:  2 aspect rows with a STF_Y or STF_Z "
                        "that is not a number left out of the medians\n");
}

TEST(StfOffsets, AspectFileFailures) {
  testkit::TempDir dir;
  float ystf = 0, zstf = 0;
  auto r = run_with({}, [&] { get_stf_offest_("", " ", ystf, zstf); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: -aspfile is undefined\n");
  const std::string missing = dir.file("absent.fits");
  // A name of blanks counts as not given, so aspfile is looked up and its path appears in the
  // error.
  r = run_with({"aspfile=" + missing}, [&] { get_stf_offest_("  ", " ", ystf, zstf); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(missing + ": "), std::string::npos) << r.err;
  // A table without the STF_Z column.
  testkit::AspoffTable t = table({1, 2}, {3, 4});
  t.z_name = "OTHER";
  const std::string noz = dir.file("noz.fits");
  testkit::write_aspoff(noz, t);
  r = run_with({}, [&] { get_stf_offest_(noz, " ", ystf, zstf); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(noz + ": "), std::string::npos) << r.err;
  // A name longer than the file-name parser takes.
  const std::string huge(3000, 'a');
  r = run_with({}, [&] { get_stf_offest_(huge, " ", ystf, zstf); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(huge + ": ", 0), 0u);
}

TEST(Select, KthSmallestAndPartition) {
  std::mt19937 gen(7);
  // Only 41 distinct values are possible, so 100 draws must contain duplicates.
  std::uniform_int_distribution<int> d(-20, 20);
  for (int n : {1, 2, 3, 4, 5, 8, 17, 100}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<float> v(static_cast<std::size_t>(n));
      for (auto& x : v) x = static_cast<float>(d(gen));
      std::vector<float> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      // k is 1-based and cycles through 1..n as trial grows; for n = 3 it runs 1, 2, 3, 1. For n =
      // 100 only 1 to 20 are tried.
      const long k = 1 + trial % n;
      // select_ reorders the array it is given, so it works on a copy.
      std::vector<float> work = v;
      const float got = select_(k, n, work.data());
      ASSERT_EQ(got, sorted[static_cast<std::size_t>(k - 1)]) << n << " " << k;
      EXPECT_EQ(work[static_cast<std::size_t>(k - 1)], got);
      for (long i = 0; i < k - 1; ++i) EXPECT_LE(work[static_cast<std::size_t>(i)], got);
      for (long i = k; i < n; ++i) EXPECT_GE(work[static_cast<std::size_t>(i)], got);
      std::sort(work.begin(), work.end());
      EXPECT_EQ(work, sorted);  // a rearrangement
    }
  }
  float none[1] = {5};
  EXPECT_EQ(select_(2, 1, none), 0.0f);  // k outside 1..n
}

TEST(Max, LargestFromMinusTenToTheThirtyFifth) {
  float r = 0;
  const float v[] = {-5, 3, 2};
  max_(v, 3, r);
  EXPECT_EQ(r, 3);
  // With no elements the result is the starting value -1e35f, replacing the 3 left from before.
  max_(v, 0, r);
  EXPECT_EQ(r, -1e35f);
}

TEST(Putwarning, Layout) {
  // Trailing blanks are dropped from both the name and the message.
  auto r = run_with({}, [] { putwarning_("aspecthist   ", "no GTI   "); });
  EXPECT_EQ(r.err, "Warning from aspecthist:  no GTI\n");
  // Name and message are each cut to 200 characters.
  r = run_with({}, [] { putwarning_(std::string(250, 'w'), std::string(300, 'm')); });
  EXPECT_EQ(r.err, "Warning from " + std::string(200, 'w') + ":  " + std::string(200, 'm') + "\n");
  // Percent signs must come out unchanged, so the message cannot be used as a format string.
  r = run_with({}, [] { putwarning_("x", "%s %n"); });
  EXPECT_EQ(r.err, "Warning from x:  %s %n\n");
}

TEST(GetParameterValueDefault, Forwards) {
  testkit::set_command_line({"rate=2.5", "count=7"});
  float f = 0;
  int i = 0;
  double d = 0;
  // The defaults differ from the values on the command line, so a default returned by mistake
  // would fail; only the absent name may yield its default.
  get_parameter_value_default_("rate", f, 1.0f, "e");
  get_parameter_value_default_("count", i, 1, "j");
  get_parameter_value_default_("absent", d, 4.25, "d");
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(d, 4.25);
}
