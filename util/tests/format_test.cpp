/*
 * Pins the exact text of fixed-width fields and free-format lines, and checks which numbers are
 * taken from a stream and where reading stops.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace util;

TEST(Format, Fixed) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {fmt_i(42, 5), "   42"},       {fmt_i(-42, 5), "  -42"},       {fmt_i(7, 4, 3), " 007"},
      {fmt_i(123456, 4), "****"},    {fmt_f(3.14159, 8, 3), "   3.142"}, {fmt_f(-0.0001, 7, 3), " -0.000"},
      {fmt_f(12345.6, 6, 2), "******"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, FreeLine) {
  FreeLine l;
  // A line opens with one blank and numbers are set off by blanks, but neighbouring strings join
  // directly, so "a" and "b" give " ab".
  l << "Exposure:" << 1.5 << "s" << 3;
  EXPECT_EQ(l.str(), " Exposure: 1.5 s 3");
  FreeLine t;
  t << "a" << "b";
  EXPECT_EQ(t.str(), " ab");
  FreeLine f;
  f << 0.1f;
  EXPECT_EQ(f.str(), " 0.1");
  FreeLine g;
  g << "total: " << 2 << "events";
  EXPECT_EQ(g.str(), " total: 2 events");
}

TEST(Format, FreeRecordContinuesOverLines) {
  // Four values are wanted, so reading runs into line two, splits at the comma and drops "5
  // extra".
  std::istringstream in("1 2\n3,4 5 extra\nnext\n");
  std::vector<double> v;
  ASSERT_TRUE(read_free_record(in, 4, v));
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4}));
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "next");
  std::istringstream bad("1 x\n");
  EXPECT_FALSE(read_free_record(bad, 2, v));
  std::istringstream hex("0x10 2\n");
  EXPECT_FALSE(read_free_record(hex, 2, v));
  std::istringstream shortin("1\n");
  EXPECT_FALSE(read_free_record(shortin, 2, v));
}
