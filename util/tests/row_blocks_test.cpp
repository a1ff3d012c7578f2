// Rows of a binary table moved as raw bytes: what a column's storage is
// taken to be, and blocks that visit every row once, the last one short.
#include "util/row_blocks.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testkit.h"
#include "util/fits.h"

using namespace util;

namespace {

// Writes small tables with cfitsio, then checks what the raw-byte code makes of them. The first
// two tests ask for the offset, type, repeat and null value of a column in the current HDU, and
// for a refusal where a row does not hold plain binary values. The later tests step through blocks
// with read_next, change rows in memory, put them back with write, and compare the result with
// cfitsio's own column read. Block sizes are then checked against a row width and a chunk.
TEST(StoredColumn, TellsHowEachColumnIsStored) {
  testkit::TempDir d;
  const std::string path = d.file("t.fits");
  // Row layout in bytes: A takes 2, B 25 * 4 = 100, C 2, D 32 bits = 4 and E 8. The offsets are
  // therefore 0, 2, 102, 104 and 108, and a row is 116 bytes. B's 50 values fill two rows.
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"EVENTS",
                                         {{"A", "1I", "", {1, 2}, {}},
                                          {"B", "25J", "", std::vector<double>(50, 3), {}},
                                          {"C", "1U", "", {4, 5}, {}},
                                          {"D", "32X", "", {}, {}},
                                          {"E", "1D", "", {6, 7}, {}}},
                                         {{"TNULL1", 99LL, ""}, {"TNULL2", 5000000000LL, ""}}},
                       testkit::TableHdu{"TEXT", {{"S", "8A", "", {}, {"ab", "cd"}}}, {}}});
  int status = 0;
  FitsFile f = FitsFile::open(path + "[EVENTS]", READONLY, status);
  ASSERT_EQ(status, 0);
  StoredColumn a, b, c, x, e;
  ASSERT_TRUE(stored_column(f, 1, a));
  ASSERT_TRUE(stored_column(f, 2, b));
  ASSERT_TRUE(stored_column(f, 3, c));
  ASSERT_TRUE(stored_column(f, 4, x));
  ASSERT_TRUE(stored_column(f, 5, e));
  // There is no column 6. The refused call is handed e again, and the checks of e below still
  // expect column 5's values, so a refusal must leave them alone.
  EXPECT_FALSE(stored_column(f, 6, e));
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(b.offset, 2);
  EXPECT_EQ(c.offset, 102);
  EXPECT_EQ(x.offset, 104);
  EXPECT_EQ(e.offset, 108);
  EXPECT_EQ(f.get()->Fptr->rowlength, 116);
  EXPECT_TRUE(stored_as_integers(a, {TSHORT}));
  EXPECT_TRUE(a.has_null);
  EXPECT_EQ(a.tnull, 99);
  // A TNULLn that 32-bit integers cannot hold is cfitsio's to compare.
  EXPECT_TRUE(stored_as(b, {TLONG}, 25));
  EXPECT_FALSE(stored_as_integers(b, {TLONG}, 25));
  // Without a count, a column of 25 elements a row is refused; a count of 0, as for x below,
  // accepts its repeat of 32.
  EXPECT_FALSE(stored_as(b, {TLONG}));
  // Unsigned 16-bit integers are scaled (TZERO 32768).
  EXPECT_TRUE(c.scaled);
  EXPECT_FALSE(stored_as_integers(c, {TSHORT}));
  EXPECT_TRUE(stored_as(x, {TBIT}, 0));
  EXPECT_EQ(x.repeat, 32);
  EXPECT_TRUE(stored_as(e, {TFLOAT, TDOUBLE}));
  EXPECT_FALSE(e.has_null);
  // The same handle moves to another HDU, so column 1 now means S of TEXT.
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("TEXT"), 0, &status);
  ASSERT_EQ(status, 0);
  StoredColumn s;
  EXPECT_TRUE(stored_column(f, 1, s));
  EXPECT_EQ(s.type, TSTRING);
  EXPECT_FALSE(stored_as(s, {TSHORT, TLONG, TFLOAT, TDOUBLE}, 0));
}

TEST(StoredColumn, NoneInAnAsciiTableOrOfVariableLength) {
  testkit::TempDir d;
  const std::string path = d.file("t.fits");
  {
    int status = 0;
    FitsFile f = FitsFile::create(path, status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    char* tt[] = {const_cast<char*>("V")};
    // A variable-length column keeps only a descriptor in the row; its values lie in the heap.
    char* tf[] = {const_cast<char*>("1PE(4)")};
    fits_create_tbl(f, BINARY_TBL, 1, 1, tt, tf, nullptr, "VAR", &status);
    char* at[] = {const_cast<char*>("N")};
    // An ASCII table holds its numbers as text, here six characters wide, not as binary integers.
    char* af[] = {const_cast<char*>("I6")};
    fits_create_tbl(f, ASCII_TBL, 1, 1, at, af, nullptr, "ASCII", &status);
    ASSERT_EQ(status, 0);
  }
  int status = 0;
  FitsFile f = FitsFile::open(path + "[VAR]", READONLY, status);
  StoredColumn c;
  EXPECT_FALSE(stored_column(f, 1, c));
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("ASCII"), 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(stored_column(f, 1, c));
}

// Every row once, in order, blocks of the size asked for and the last one
// short; the bytes written back are what the rows then hold.
TEST(RowBlocks, VisitEveryRowOnceAndWriteBack) {
  // The counts lie around the block size of 7: none, one, one less, exact, one more, and 20, which
  // gives blocks of 7, 7 and 6.
  for (const long rows : {0L, 1L, 6L, 7L, 8L, 20L}) {
    testkit::TempDir d;
    const std::string path = d.file("t.fits");
    std::vector<double> v(static_cast<std::size_t>(rows));
    for (long i = 0; i < rows; ++i) v[static_cast<std::size_t>(i)] = static_cast<double>(i + 1);
    testkit::TableHdu t{"EVENTS", {{"N", "1J", "", v, {}}, {"F", "3B", "", {}, {}}}, {}};
    for (long i = 0; i < 3 * rows; ++i) t.cols[1].num.push_back(static_cast<double>(i % 7));
    t.nrows = rows;
    testkit::write_fits(path, testkit::ImageHdu{}, {t});
    int status = 0;
    FitsFile f = FitsFile::open(path + "[EVENTS]", READWRITE, status);
    ASSERT_EQ(status, 0);
    RowBlocks blocks(f, rows, 7);
    long seen = 0, count = 0;
    while (blocks.read_next(status)) {
      ++count;
      EXPECT_EQ(blocks.first_row(), seen + 1);
      EXPECT_EQ(blocks.size(), std::min(7L, rows - seen));
      for (long k = 0; k < blocks.size(); ++k) {
        unsigned char* row = blocks.row(k);
        // N is the first column, so its four bytes start the row.
        EXPECT_EQ(get_i32(row), seen + k + 1);
        put_u32(row, static_cast<std::uint32_t>(10 * (seen + k + 1)));
      }
      seen += blocks.size();
      // The new values are only in the block's memory until this call, which must come before the
      // next read_next.
      blocks.write(status);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, rows);
    // Rounded up: 0 rows give 0 blocks, 7 give 1, 8 give 2 and 20 give 3.
    EXPECT_EQ(count, (rows + 6) / 7);
    std::vector<int> back(static_cast<std::size_t>(rows));
    if (rows > 0) fits_read_col(f, TINT, 1, 1, 1, rows, nullptr, back.data(), nullptr, &status);
    for (long i = 0; i < rows; ++i) EXPECT_EQ(back[static_cast<std::size_t>(i)], 10 * (i + 1));
    EXPECT_EQ(status, 0);
  }
}

TEST(RowBlocks, WholeMultiplesOfAChunk) {
  testkit::TempDir d;
  const std::string path = d.file("t.fits");
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"EVENTS", {{"W", "1000B", "", {}, {}}}, {}, 0}});
  int status = 0;
  FitsFile f = FitsFile::open(path + "[EVENTS]", READONLY, status);
  ASSERT_EQ(status, 0);
  // 262 rows of 1000 bytes fit in a block.
  EXPECT_EQ(RowBlocks::rows_per_block(f), 262);
  // With a chunk, the 262 rows are cut down to a whole multiple: 2 * 100 = 200.
  EXPECT_EQ(RowBlocks::rows_per_block(f, 100), 200);
  // A chunk larger than 262 rows is not split: the block grows to hold one.
  EXPECT_EQ(RowBlocks::rows_per_block(f, 300), 300);
}

}  // namespace
