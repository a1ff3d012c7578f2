#include "programs/photbinner/make_region_image.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

using photbinner::make_region_image_;
using photbinner::nint;
using photbinner::saoimage2reg;

// Pixels start at -9, a value no test paints or fills with, so one that make_region_image_ left
// alone can be told from background. at() takes coordinates from 1 with the first axis fastest: in
// a 100 x 100 image, (10, 10) is element 9 * 100 + 9 = 909. It checks no bounds.
struct Img {
  int nx, ny;
  std::vector<short> px;
  Img(int x, int y) : nx(x), ny(y), px(static_cast<std::size_t>(x * y), -9) {}
  short at(int i, int j) const { return px[static_cast<std::size_t>((j - 1) * nx + i - 1)]; }
  std::set<std::pair<int, int>> painted(short v) const {
    std::set<std::pair<int, int>> s;
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i)
        if (at(i, j) == v) s.insert({i, j});
    return s;
  }
};

Img paint(const std::string& text, int nx = 100, int ny = 100, int fill = 0) {
  Img img(nx, ny);
  make_region_image_(img.px.data(), nx, ny, text, fill);
  return img;
}

struct Fatal {
  int status;
  std::string err;
};
// Status stays -1 when the text is accepted, which matches no expected exit status, so a missing
// stop fails the caller's comparison.
Fatal paint_fails(const std::string& text) {
  Img img(20, 20);
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    make_region_image_(img.px.data(), 20, 20, text, 0);
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  return {status, testing::internal::GetCapturedStderr()};
}

TEST(Nint, HalvesRoundDown) {
  // Exact halves go to the lower integer on both sides of zero: 2.5 gives 2 and -2.5 gives -3.
  // Rounding halves away from zero would move shapes centred on a half by one pixel.
  const std::pair<float, long long> cases[] = {{2.5f, 2}, {-2.5f, -3}, {10.5f, 10}, {10.51f, 11},
                                               {0.49f, 0}, {-0.51f, -1}, {3.0f, 3}};
  for (const auto& [x, n] : cases) EXPECT_EQ(nint(x), n) << x;
}

TEST(Saoimage2reg, RewritesOnlyParenthesisedLines) {
  // The rewrite lowers the case, turns the punctuation into blanks and appends 1, which stands as
  // the region value. Without a parenthesis the line keeps even its capital, and the result is 0.
  std::string a = "-Box(10,10,4,6,30)";
  EXPECT_EQ(saoimage2reg(a), 1);
  EXPECT_EQ(a, "-box 10 10 4 6 30   1");
  std::string b = "Circle 1 1 1";
  EXPECT_EQ(saoimage2reg(b), 0);
  EXPECT_EQ(b, "Circle 1 1 1");
}

struct ShapeCase {
  const char* line;
  std::set<std::pair<int, int>> expected;  // pixels of the value
  short value;
};

std::set<std::pair<int, int>> square(int cx, int cy, int r) {
  std::set<std::pair<int, int>> s;
  for (int j = cy - r; j <= cy + r; ++j)
    for (int i = cx - r; i <= cx + r; ++i) s.insert({i, j});
  return s;
}

TEST(MakeRegionImage, ShapesPaintTheirPixels) {
  auto ring = square(50, 50, 2);
  std::set<std::pair<int, int>> annulus;
  for (auto p : ring) {
    // Of the 5 x 5 square this keeps the 12 pixels with squared distance 1, 2 or 4. Those at 5 and
    // 8 lie outside radius 2, and the centre, at 0, is left out although the inner radius is 0.
    const int d2 = (p.first - 50) * (p.first - 50) + (p.second - 50) * (p.second - 50);
    if (d2 > 0 && d2 <= 4) annulus.insert(p);
  }
  // A radius of 0 still paints the centre pixel, while a negative one paints nothing. The centre
  // is rounded with halves going down, so 10.5 paints column 10 and 10.51 column 11. Radius 1.5
  // takes in the diagonal neighbours, as 2 is below 2.25. With no value at the end, the shape
  // paints 1.
  const ShapeCase cases[] = {
      {"circle 10 10 0", {{10, 10}}, 1},
      {"circle 10 10 -3", {}, 1},
      {"circle 10 10 1.5", square(10, 10, 1), 1},
      {"circle 10.5 10 0 3", {{10, 10}}, 3},
      {"circle 10.51 10 0 3", {{11, 10}}, 3},
      {"point 5 6 9", {{5, 6}}, 9},
      {"point 5 6", {{5, 6}}, 1},
      {"annulus 50 50 0 2 7", annulus, 7},
      {"box 20 20 4 2 5", {{18, 19}, {19, 19}, {20, 19}, {21, 19}, {22, 19},
                           {18, 20}, {19, 20}, {20, 20}, {21, 20}, {22, 20},
                           {18, 21}, {19, 21}, {20, 21}, {21, 21}, {22, 21}}, 5},
      {"ellipse 30 30 2 1 0 6", {{29, 30}, {30, 30}, {31, 30}}, 6},
      {"circle(100,120,30)", {}, 1},  // off this 100 x 100 image but for its lower rim
  };
  for (const auto& c : cases) {
    Img img = paint(c.line);
    // The expected set is left empty for this line; two pixels stand in for it. From (100, 120),
    // row 90 is exactly 30 away and painted, row 89 is 31 away and not.
    if (std::string(c.line).rfind("circle(", 0) == 0) {
      EXPECT_EQ(img.at(100, 90), 1);
      EXPECT_EQ(img.at(100, 89), 0);
      continue;
    }
    EXPECT_EQ(img.painted(c.value), c.expected) << c.line;
    // Fill and shape together must account for all 10000 pixels, so none may still hold the
    // initial -9 or some other value.
    EXPECT_EQ(img.painted(0).size() + c.expected.size(), 10000u) << c.line;
  }
}

TEST(MakeRegionImage, ParenthesisedBoxTakesAngleAndValueOne) {
  Img plain = paint("box 20 20 4 2 1");
  Img paren = paint("box(20,20,4,2)");
  // Angle 1 degree, value 1: the turn moves the rim pixels at |u| = 2 or
  // |v| = 1 just outside, except those it turns inwards.
  EXPECT_EQ(plain.painted(1).size(), 15u);
  // At 1 degree, (21, 21) has v = 0.9998 - 0.0175 = 0.982 and stays, while (19, 21) has v = 1.017
  // and drops out.
  const std::set<std::pair<int, int>> turned{{18, 20}, {19, 20}, {20, 20}, {21, 20}, {22, 20},
                                             {20, 19}, {20, 21}, {21, 21}, {19, 19}};
  EXPECT_EQ(paren.painted(1), turned);
}

TEST(MakeRegionImage, SectorWrapsThroughPlusX) {
  // The start angle, 300, is larger than the end angle, 60, so the sector runs from 300 up through
  // 0 to 60 instead of being empty.
  Img img = paint("sector 50 50 0 10 300 60 4");
  EXPECT_EQ(img.at(55, 50), 4);  // +x, angle 0
  EXPECT_EQ(img.at(55, 52), 4);  // about 22 degrees
  EXPECT_EQ(img.at(55, 47), 4);  // about 329 degrees
  EXPECT_EQ(img.at(50, 55), 0);  // 90 degrees
  EXPECT_EQ(img.at(45, 50), 0);  // 180 degrees
  EXPECT_EQ(img.at(50, 50), 0);  // the centre never
  Img big = paint("sector 50 50 0 10 720 1e30 4");  // 360 and a huge angle: no hang
  EXPECT_EQ(big.at(55, 50), 4);
}

// A sector holds the angles a1 < phi <= a2: the pixels on its start ray lie
// outside it, those on its end ray inside. The pixels along the eight round
// directions have exactly the angles 0, 45, ..., 315.
TEST(MakeRegionImage, SectorLeavesOutItsStartRayAndHoldsItsEndRay) {
  const std::pair<int, int> ray[] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  struct Case {
    int start, end;  // rays: angle / 45; a sector of 315 to 45 wraps through 0
    std::string line;
  };
  std::vector<Case> cases;
  for (int k = 0; k < 8; ++k)  // 315 to 360 ends at 360, whose ray is that of 0
    cases.push_back({k, (k + 1) % 8,
                     "sector 50 50 0 10 " + std::to_string(45 * k) + " " + std::to_string(45 * k + 45) + " 4"});
  cases.push_back({7, 1, "sector 50 50 0 10 315 45 4"});
  cases.push_back({6, 2, "sector 50 50 0 10 270 90 4"});
  for (const Case& c : cases) {
    Img img = paint(c.line);
    for (int r = 1; r <= 5; ++r) {
      EXPECT_EQ(img.at(50 + r * ray[c.start].first, 50 + r * ray[c.start].second), 0) << c.line << " r " << r;
      EXPECT_EQ(img.at(50 + r * ray[c.end].first, 50 + r * ray[c.end].second), 4) << c.line << " r " << r;
    }
  }
}

TEST(MakeRegionImage, LaterLinesPaintOverAndExcludeSetsZero) {
  const std::string path = [] {
    // Being static, the folder outlives the lambda, so the file is still there when paint opens it
    // by name.
    static testkit::TempDir dir;
    return dir.write("r.reg", "# comment\ncircle 10 10 3 2\n\n-circle 10 10 1\npoint 10 10 5\n");
  }();
  // A plain path and one with "file:" in front must give the same image. Lines apply in order: the
  // circle of 2s comes first, the excluded circle zeroes its middle, and the point then sets the
  // centre to 5.
  for (const std::string& name : {path, "file:" + path}) {
    Img img = paint(name, 20, 20, 0);
    EXPECT_EQ(img.at(10, 10), 5);
    EXPECT_EQ(img.at(11, 10), 0);
    EXPECT_EQ(img.at(12, 10), 2);
    EXPECT_EQ(img.at(14, 10), 0);
  }
}

TEST(MakeRegionImage, InlineDescriptionIsOneLineReadFromMemory) {
  // Only the first shape counts, because an inline description is a single line and the semicolon
  // does not start another. Were the second applied, (50, 50) would be 0.
  Img img = paint("circle(50,50,10);-circle(50,50,2)");
  EXPECT_EQ(img.at(50, 50), 1);
  EXPECT_EQ(img.at(59, 50), 1);
  Img filled = paint("point 1 1 3", 4, 4, 7);
  EXPECT_EQ(filled.at(1, 1), 3);
  EXPECT_EQ(filled.at(2, 1), 7);
}

TEST(MakeRegionImage, HugeShapesCostNoMoreThanTheImage) {
  // A loop over the circle's own extent would visit about 4e18 pixels; clipped to the image it
  // visits at most 400.
  Img img = paint("circle 10 10 1e9 2", 20, 20);
  EXPECT_EQ(img.painted(2).size(), 400u);
  Img off = paint("box 1e12 1e12 10 10 0 3", 20, 20);
  EXPECT_TRUE(off.painted(3).empty());
}

TEST(MakeRegionImage, FatalMessages) {
  const std::pair<const char*, Fatal> cases[] = {
      {" #circle 1 1 1", {2, "unkown region type: #circle\n"}},
      {"Circle 1 1 1", {2, "unkown region type: Circle\n"}},
      {"circle 1 1", {2, "wrong structure of region descriptor circle\n"}},
      {"annulus 1 1 1 2", {2, "wrong structure of region descriptor annulus\n"}},
      {"box 1 1 1", {2, "wrong structure of region descriptor\n"}},
      {"sector 1 1 1 2 3 4", {2, "wrong structure of region descriptor sector\n"}},
      // The word as the line has it, sign included; a field that is no number ends the count.
      {"-circ 1 1", {2, "wrong structure of region descriptor -circ\n"}},
      {"circle 10 abc 3", {2, "wrong structure of region descriptor circle\n"}},
      {"point 1", {2, "wrong structure of region descriptor point\n"}},
      {"ellipse 1 1 1", {2, "wrong structure of region descriptor ellipse\n"}},
      {"box(1,1,1)", {2, "wrong structure of region descriptor\n"}},
      {"/nonexistent/x.reg", {1, "Failed to open file: /nonexistent/x.reg\n"}},
      {"file:/nonexistent/y.reg", {1, "Failed to open file: /nonexistent/y.reg\n"}},
      // A folder opens as a stream that reads as empty: it is no file without regions.
      {"/", {1, "Failed to open file: /\n"}},
  };
  for (const auto& [text, want] : cases) {
    const Fatal got = paint_fails(text);
    EXPECT_EQ(got.status, want.status) << text;
    EXPECT_EQ(got.err, want.err) << text;
  }
}

// Shapes far off the image, or of a size beyond 32-bit integers, are painted
// where they truly lie: every bound is worked out without integer overflow and
// the centre is never moved towards the image.
TEST(MakeRegionImage, FarAndHugeShapesPaintWhatTheyCover) {
  struct Case {
    const char* line;
    std::size_t painted;  // of the 20 x 20 image, value 4
  };
  // Most cases come in pairs that just reach the image or just miss it. A box of width 4.1e12
  // centred at 2e12 has a half-width of 2.05e12 and covers every column, while 3.9e12 stops at
  // 1.95e12, short of the image. Seen from a sector centred far along +x, the image lies at 180
  // degrees, inside 90 to 270 and outside 270 to 90.
  const Case cases[] = {
      {"circle 2e8 2e8 3e8 4", 400},           // about 2.83e8 from every pixel
      {"circle 2e8 2e8 2.5e8 4", 0},
      {"circle 5e11 10 6e11 4", 400},
      {"circle -5e11 10 4e11 4", 0},
      {"annulus 3e9 10 2.9e9 3.1e9 4", 400},
      {"annulus 3e9 10 3.05e9 3.1e9 4", 0},
      {"ellipse 2e12 10 1.5e12 1e12 0 4", 0},  // 2e12 away, half-axis 1.5e12
      {"ellipse 2e12 10 2.5e12 30 0 4", 400},
      {"box 2e12 10 4.1e12 10 0 4", 20 * 11},  // rows 5..15
      {"box 2e12 10 3.9e12 10 0 4", 0},
      {"sector 1e10 10 0 2e10 90 270 4", 400},  // all of it lies at 180 degrees
      {"sector 1e10 10 0 2e10 270 90 4", 0},
      {"point 3e9 5 4", 0},
      {"circle 1e30 1e30 1e38 4", 400},  // its squared radius is infinite in 32 bits
      {"circle 1e30 1e30 1e29 4", 0},
  };
  for (const Case& c : cases) {
    Img img = paint(c.line, 20, 20);
    EXPECT_EQ(img.painted(4).size(), c.painted) << c.line;
  }
  Img rows = paint("box 2e12 10 4.1e12 10 0 4", 20, 20);
  EXPECT_EQ(rows.at(1, 5), 4);
  EXPECT_EQ(rows.at(20, 15), 4);
  EXPECT_EQ(rows.at(1, 4), 0);
  EXPECT_EQ(rows.at(1, 16), 0);
}

// The C library reads "nan" as a real: a box or ellipse whose value field
// is one has no integer part to take, and paints 0 (no region), as the
// truncation gives on the observatory's machines.
TEST(MakeRegionImage, ValueThatIsNoNumberPaintsNoRegion) {
  for (const char* line : {"box 10 10 4 4 nan", "ellipse 10 10 3 2 -nan"}) {
    Img img = paint(line, 20, 20, 7);
    EXPECT_EQ(img.at(10, 10), 0) << line;
    EXPECT_EQ(img.at(1, 1), 7) << line;
    EXPECT_FALSE(img.painted(0).empty()) << line;
  }
}

TEST(MakeRegionImage, EllipseTurnsCounterClockwise) {
  Img flat = paint("ellipse 50 50 5 1 0 6");
  EXPECT_EQ(flat.at(54, 50), 6);
  EXPECT_EQ(flat.at(50, 54), 0);
  Img upright = paint("ellipse 50 50 5 1 90 6");
  EXPECT_EQ(upright.at(50, 54), 6);
  EXPECT_EQ(upright.at(50, 46), 6);
  EXPECT_EQ(upright.at(54, 50), 0);
  // At 45 degrees the long axis runs through (53, 53), which is 4.24 from the centre and within 5.
  // (53, 47) is as far away but lies along the short axis of 1. A turn the other way would swap
  // the two results.
  Img diagonal = paint("ellipse 50 50 5 1 45 6");
  EXPECT_EQ(diagonal.at(53, 53), 6);
  EXPECT_EQ(diagonal.at(47, 47), 6);
  EXPECT_EQ(diagonal.at(53, 47), 0);
  EXPECT_EQ(diagonal.at(47, 53), 0);
}

TEST(MakeRegionImage, SectorRoundsItsSquaredRadiiWhereAnnulusTruncates) {
  // 2.145^2 = 4.60: the sector's outer bound is 5, the annulus's 4.
  Img sector = paint("sector 50 50 0 2.145 0 360 4");
  Img annulus = paint("annulus 50 50 0 2.145 4");
  EXPECT_EQ(sector.at(52, 51), 4);  // d2 = 5
  EXPECT_EQ(sector.at(49, 48), 4);  // d2 = 5, below the centre
  EXPECT_EQ(annulus.at(52, 51), 0);
  EXPECT_EQ(annulus.at(52, 50), 4);  // d2 = 4 in both
  EXPECT_EQ(sector.at(52, 50), 4);
  // There are four pixels each at d2 of 1, 2 and 4 and eight at 5, which makes 20 without the
  // centre. The annulus lacks the eight, hence 12.
  EXPECT_EQ(sector.painted(4).size(), 20u);  // d2 of 1, 2, 4 and 5
  EXPECT_EQ(annulus.painted(4).size(), 12u);
  // Inner bound: 1.3^2 = 1.69 rounds to 2, so d2 = 2 is outside the sector.
  Img inner = paint("sector 50 50 1.3 3 0 360 5");
  EXPECT_EQ(inner.at(51, 51), 0);
  EXPECT_EQ(inner.at(52, 50), 5);
}

TEST(MakeRegionImage, TheFirstLetterChoosesTheShape) {
  // Any word: its first letter after the sign chooses the shape.
  const std::pair<const char*, std::pair<int, int>> good[] = {
      {"c 10 10 0 3", {10, 10}},        {"circ 11 10 0 3", {11, 10}},
      {"circle(12,10,0,3)", {12, 10}},  {"circles 13 10 0 3", {13, 10}},
      {"p 13 10 3", {13, 10}},          {"pt 14 10 3", {14, 10}},
      {"points(15,10,3)", {15, 10}},    {"ann 15 10 0 1 3", {16, 10}},
      {"annuli 15 12 0 1 3", {15, 13}}, {"ell 16 10 1 1 0 3", {16, 10}},
      {"b 17 10 1 1 0 3", {17, 10}},    {"boxes 17 12 1 1 0 3", {17, 12}},
      {"sect 18 10 0 1.1 0 360 3", {19, 10}}, {"+cx 5 5 0 3", {5, 5}},
  };
  for (const auto& [line, pixel] : good) {
    Img img = paint(line, 20, 20);
    EXPECT_EQ(img.at(pixel.first, pixel.second), 3) << line;
  }
  Img excluded = paint("circles 10 10 2 3\n-pts 10 10", 20, 20);
  EXPECT_EQ(excluded.at(10, 10), 0);
  EXPECT_EQ(excluded.at(11, 10), 3);
  // Words of the region viewers for shapes this painter does not have,
  // which their first letter would paint as another shape, are refused.
  const char* bad[] = {"polygon(10,10,20,20,30,30)",        "-polygon(10,10,20,20,30,30)",
                       "pie 1 1 1 1",                        "pie(1,1,0,5,0,90)",
                       "panda(10,10,0,360,1,2,3,4)",         "epanda(1,1,1,1,1,1,1,1,1,1,1)",
                       "bpanda(1,1,1,1,1,1,1,1,1,1,1)",      "segment(1,1,2,2)",
                       "projection(1,1,5,5,2)",              "compass(10,10,5)",
                       "composite(10,10,0) || circle(10,10,2)", "+polygon 1 1 2 2 3 3"};
  for (const char* line : bad) {
    std::string word = std::string(line).substr(0, std::string(line).find_first_of(" ("));
    const Fatal got = paint_fails(line);
    EXPECT_EQ(got.status, 2) << line;
    EXPECT_EQ(got.err, "unkown region type: " + word + "\n") << line;
  }
}

TEST(MakeRegionImage, WorldCoordinatesAreNotTakenAsPixels) {
  // Arcsecond and arcminute marks, sexagesimal fields and a d suffix all make a field unreadable
  // as a pixel number. Reading just the leading digits would paint a wrong region without a word.
  const std::pair<const char*, const char*> cases[] = {
      {"circle(30.3,22.18,20\")", "wrong structure of region descriptor circle\n"},
      {"circle(12:30:00,+22:10:00,20\")", "wrong structure of region descriptor circle\n"},
      {"circle(30.3,22.18,1.5')", "wrong structure of region descriptor circle\n"},
      {"circle(30.3d,22.18d,0.1d)", "wrong structure of region descriptor circle\n"},
      {"annulus(30.3,22.18,10\",20\",2)", "wrong structure of region descriptor annulus\n"},
      {"ellipse(30.3,22.18,20\",10\",45)", "wrong structure of region descriptor ellipse\n"},
      {"box(30.3,22.18,20\",10\",45)", "wrong structure of region descriptor\n"},
      {"point(12:30:00,+22:10:00)", "wrong structure of region descriptor point\n"},
      {"circle 10 10 3\"", "wrong structure of region descriptor circle\n"},
  };
  for (const auto& [line, want] : cases) {
    const Fatal got = paint_fails(line);
    EXPECT_EQ(got.status, 2) << line;
    EXPECT_EQ(got.err, want) << line;
  }
  // Text after the fields (a viewer's properties) is no coordinate.
  Img img = paint("circle(10,10,2) # color=red width=2d", 20, 20);
  EXPECT_EQ(img.at(10, 12), 1);
}

}  // namespace
