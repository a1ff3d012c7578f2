#include "util/fits.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/fits_keys.h"
#include "util/program_exit.h"
#include "util/tests/file_limits.h"

using namespace util;

namespace {
int card_position(fitsfile* f, const char* key) {
  int nkeys = 0, more = 0, status = 0;
  fits_get_hdrspace(f, &nkeys, &more, &status);
  for (int i = 1; i <= nkeys; ++i) {
    char name[FLEN_KEYWORD], value[FLEN_VALUE], comment[FLEN_COMMENT];
    fits_read_keyn(f, i, name, value, comment, &status);
    if (std::string(name) == key) return i;
  }
  return -1;
}
}  // namespace

TEST(LongStringKeys, UpdateKeepsThePlaceAndTheWholeValue) {
  testkit::TempDir d;
  const std::string path = d.file("spec.fits");
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"SPECTRUM",
                                         {{"CHANNEL", "1J", "", {1, 2}, {}}},
                                         {{"ANCRFILE", std::string("none"), ""},
                                          {"BACKFILE", std::string("none"), ""}}}});
  const std::string long_name = std::string(150, 'a') + ".arf";
  for (const std::string& value : {long_name, std::string("short.arf"), long_name}) {
    int status = 0;
    FitsFile f = FitsFile::open(path + "[SPECTRUM]", READWRITE, status);
    ASSERT_EQ(status, 0);
    update_long_string_key(f, "ANCRFILE", value, "ARF", status);
    ASSERT_EQ(status, 0);
    std::string got;
    ASSERT_TRUE(read_long_string_key(f, "ANCRFILE", got, status));
    EXPECT_EQ(got, value);
    EXPECT_LT(card_position(f, "ANCRFILE"), card_position(f, "BACKFILE"));
    fits_write_chksum(f, &status);
    EXPECT_EQ(f.close(), 0);
    EXPECT_TRUE(testkit::FitsVerifies(path));
  }
}

TEST(SameFile, ComparesFilesNotNames) {
  testkit::TempDir d;
  const std::string a = d.write("a.fits", "x");
  EXPECT_TRUE(same_file(a, d.path() + "/./a.fits"));
  EXPECT_TRUE(same_file(a, a + "[GTI]"));
  EXPECT_FALSE(same_file(a, d.write("b.fits", "x")));
  EXPECT_FALSE(same_file(a, d.file("missing.fits")));
}

TEST(FitsNames, SplitAsCfitsioSplitsThem) {
  int status = 0;
  std::optional<FitsNameParts> p = parse_fits_name("ev.fits[EVENTS][ENERGY<0]", status);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->urltype, "file://");
  EXPECT_EQ(p->infile, "ev.fits");
  EXPECT_EQ(p->extspec, "EVENTS");
  EXPECT_EQ(p->rowfilter, "ENERGY<0");
  EXPECT_EQ(p->outfile + p->binspec + p->colspec, "");
  p = parse_fits_name("file://in.fits(out.fits)[1][col X]", status);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->infile, "in.fits");
  EXPECT_EQ(p->outfile, "out.fits");
  EXPECT_EQ(p->extspec, "1");
  EXPECT_EQ(p->colspec, "col X");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(parse_fits_name(std::string(FLEN_FILENAME, 'a'), status));
  EXPECT_EQ(status, URL_PARSE_ERROR);
  // A status already set is kept and nothing is parsed.
  EXPECT_FALSE(parse_fits_name("ev.fits", status));
  EXPECT_EQ(status, URL_PARSE_ERROR);
}

TEST(FitsStatusText, CfitsioDescriptionWithoutTrailingBlanks) {
  EXPECT_EQ(fits_status_text(104), "could not open the named file");
  EXPECT_EQ(fits_status_text(0), "OK - no error");
}

// ---- Whole outputs and updates on a copy ----

namespace {

// A small file with a checksummed table, as the suite's inputs often are.
std::string table_file(const testkit::TempDir& d, const std::string& name) {
  const std::string path = d.file(name);
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"EVENTS", {{"X", "1E", "", {1, 2, 3}, {}}}, {}}});
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, (path + "[EVENTS]").c_str(), READWRITE, &status);
  fits_write_chksum(f, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return path;
}

// Writes an image of n x n 32-bit reals into an open new file.
int write_square(fitsfile* f, long n) {
  int status = 0;
  long axes[2] = {n, n};
  fits_create_img(f, FLOAT_IMG, 2, axes, &status);
  std::vector<float> data(static_cast<std::size_t>(n * n), 1.5f);
  fits_write_img(f, TFLOAT, 1, n * n, data.data(), &status);
  return status;
}

using utiltest::expect_exit;
using utiltest::FileSizeLimit;

}  // namespace

class WholeFiles : public ::testing::Test {
 protected:
  testkit::TempDir d;
};

TEST_F(WholeFiles, NewFileAppearsOnlyWhenCommitted) {
  const std::string out = d.write("map.fits", "earlier file");
  {
    int status = 0;
    NewFitsFile f = NewFitsFile::create(out, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(write_square(f, 10), 0);
    EXPECT_EQ(testkit::read_file(out), "earlier file");
  }  // never committed
  EXPECT_EQ(testkit::read_file(out), "earlier file");
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"map.fits"});

  int status = 0;
  NewFitsFile f = NewFitsFile::create(out, status);
  ASSERT_EQ(write_square(f, 10), 0);
  ASSERT_EQ(f.commit(), 0);
  EXPECT_TRUE(testkit::FitsVerifies(out));
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"map.fits"});
}

TEST_F(WholeFiles, WriteErrorsLostAtCloseAreCaught) {
  // The image is written through cfitsio's buffers: most of it reaches the
  // disk only when the file is closed, where cfitsio loses the error.
  for (const rlim_t limit : {rlim_t(3000), rlim_t(20000), rlim_t(100000)}) {
    const std::string out = d.write("map.fits", "earlier file");
    int status = 0;
    int commit_status = 0;
    {
      FileSizeLimit small(limit);
      NewFitsFile f = NewFitsFile::create(out, status);
      ASSERT_EQ(status, 0);
      write_square(f, 200);
      commit_status = f.commit();
    }
    fits_clear_errmsg();
    EXPECT_NE(commit_status, 0) << "limit " << limit;
    EXPECT_EQ(testkit::read_file(out), "earlier file") << "limit " << limit;
    EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"map.fits"});
  }
}

TEST_F(WholeFiles, MissingLastHduIsNotWhole) {
  const std::string path = table_file(d, "t.fits");
  EXPECT_EQ(check_fits_whole(path), 0);
  EXPECT_EQ(check_fits_whole(path, 2), 0);
  EXPECT_EQ(check_fits_whole(path, 3), WRITE_ERROR);
  fits_clear_errmsg();
  // Cut into the table's data.
  const std::string bytes = testkit::read_file(path);
  testkit::TempDir d2;
  const std::string cut = d2.write("cut.fits", bytes.substr(0, bytes.size() - 2880 + 10));
  EXPECT_NE(check_fits_whole(cut), 0);
  fits_clear_errmsg();
}

TEST_F(WholeFiles, DeclaredDataBeyondTheFileIsSeen) {
  const std::string path = d.file("img.fits");
  testkit::write_image(path, 100, 100, std::vector<double>(10000, 1.0), {});
  const std::string bytes = testkit::read_file(path);
  const std::string cut = d.write("cut.fits", bytes.substr(0, 2880 * 3));
  for (const auto& [name, in_file] : {std::pair{path, true}, std::pair{cut, false}}) {
    int status = 0;
    FitsFile f = FitsFile::open(name, READONLY, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(hdu_data_in_file(f), in_file) << name;
  }
}

TEST_F(WholeFiles, OutputOverAnyInputSpellingIsRefused) {
  const std::string in = table_file(d, "events.fits");
  ASSERT_EQ(::symlink(in.c_str(), d.file("link.fits").c_str()), 0);
  int status = 0;
  FitsFile f = FitsFile::open(in + "+1", READONLY, status);
  ASSERT_EQ(status, 0);
  const testkit::FileSnapshot before({in});
  testing::internal::CaptureStderr();
  for (const std::string& out : {in, d.file("link.fits"), d.path() + "/./events.fits"}) {
    EXPECT_EQ(expect_exit([&] {
                int st = 0;
                NewFitsFile o = NewFitsFile::create(out, st);
              }),
              1)
        << out;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: output file " + in + " is the same file as the input " + in + "+1"),
            std::string::npos)
      << err;
  EXPECT_TRUE(before.Unchanged());

  // Other spellings of an input: cfitsio's URL and home-folder forms.
  testkit::reset_all_state();
  note_input("file://" + in + "[EVENTS]");
  EXPECT_EQ(identity_of("file://" + in + "[EVENTS]"), identity_of(in));
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  setenv("HOME", d.path().c_str(), 1);
  EXPECT_EQ(identity_of("~/events.fits[1]"), identity_of(in));
  if (home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

// "~user/..." is that user's home folder to cfitsio, whatever HOME says:
// an input read under such a name is still protected from the outputs.
TEST_F(WholeFiles, InputNamedFromAUsersHomeFolderIsProtected) {
  const passwd* me = ::getpwuid(::getuid());
  struct stat home_st;
  if (me == nullptr || me->pw_dir == nullptr || me->pw_dir[0] != '/' ||
      ::stat(me->pw_dir, &home_st) != 0 || !S_ISDIR(home_st.st_mode))
    GTEST_SKIP() << "this user has no home folder";
  const std::string in = table_file(d, "events.fits");
  // From the home folder up to "/", then down to the file.
  std::string up;
  for (const char* c = me->pw_dir; *c; ++c)
    if (*c == '/' && c[1] != '\0' && c[1] != '/') up += "../";
  const std::string name = "~" + std::string(me->pw_name) + "/" + up + in.substr(1);
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  setenv("HOME", "/nonexistent-home-of-this-test", 1);
  {
    int status = 0;
    FitsFile f = FitsFile::open(name + "[EVENTS]", READONLY, status);
    EXPECT_EQ(status, 0) << name;
  }
  EXPECT_EQ(fits_disk_path(name + "[EVENTS]"), std::string(me->pw_dir) + "/" + up + in.substr(1));
  EXPECT_EQ(identity_of(name), identity_of(in));
  const testkit::FileSnapshot before({in});
  testing::internal::CaptureStderr();
  EXPECT_EQ(expect_exit([&] {
              int st = 0;
              NewFitsFile o = NewFitsFile::create(in, st);
            }),
            1);
  const std::string err = testing::internal::GetCapturedStderr();
  if (home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
  EXPECT_NE(err.find("is the same file as the input " + name + "[EVENTS]"), std::string::npos) << err;
  EXPECT_TRUE(before.Unchanged());
}

TEST_F(WholeFiles, InputReadAfterTheOutputWasStartedIsStillProtected) {
  const std::string in = table_file(d, "events.fits");
  const testkit::FileSnapshot before({in});
  testing::internal::CaptureStderr();
  EXPECT_EQ(expect_exit([&] {
              int st = 0;
              NewFitsFile o = NewFitsFile::create(in, st);
              write_square(o, 4);
              note_input(in + "[EVENTS]");
              o.commit();
            }),
            1);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"events.fits"});
}

TEST_F(WholeFiles, DirectoryIsNeverAnOutput) {
  const std::string dir = d.file("out");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(expect_exit([&] {
              int st = 0;
              NewFitsFile o = NewFitsFile::create(dir, st);
            }),
            1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is a directory"), std::string::npos);
  remove_file(dir);
  struct stat st;
  EXPECT_EQ(::stat(dir.c_str(), &st), 0);
}

TEST_F(WholeFiles, UpdateReplacesTheFileOnlyOnCommit) {
  const std::string path = table_file(d, "events.fits");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("events.fits", d.file("link.fits").c_str()), 0);
  const testkit::FileSnapshot before({path});
  {
    FitsUpdate up(d.file("link.fits") + "[EVENTS]");
    int status = 0;
    FitsFile f = up.open(status);
    ASSERT_EQ(status, 0);
    fits_write_key_str(f, "NOTE", "changed", "", &status);
    ASSERT_EQ(status, 0);
  }  // never committed
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(d.path()), (std::vector<std::string>{"events.fits", "link.fits"}));

  FitsUpdate up(d.file("link.fits") + "[EVENTS]");
  int status = 0;
  FitsFile f = up.open_table(status);
  fits_write_key_str(f, "NOTE", "changed", "", &status);
  float x = 7;
  fits_write_col(f, TFLOAT, 1, 2, 1, 1, &x, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(up.commit(f), 0);
  // The stale checksum was refreshed, the link still points at the file,
  // and the file keeps its mode.
  EXPECT_TRUE(testkit::FitsVerifies(path));
  struct stat st;
  ASSERT_EQ(::lstat(d.file("link.fits").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  FitsFile r = FitsFile::open(path + "[EVENTS]", READONLY, status);
  char value[FLEN_VALUE];
  fits_read_key_str(r, "NOTE", value, nullptr, &status);
  EXPECT_EQ(std::string(value), "changed");
  EXPECT_EQ(testkit::folder_names(d.path()), (std::vector<std::string>{"events.fits", "link.fits"}));
}

TEST_F(WholeFiles, UpdateRefusesCopiesInMemoryAndCutFiles) {
  const std::string path = table_file(d, "events.fits");
  const std::string bytes = testkit::read_file(path);
  const std::string cut = d.write("cut.fits", bytes.substr(0, bytes.size() - 2000));
  const testkit::FileSnapshot before({path, cut});
  testing::internal::CaptureStderr();
  for (const std::string& name :
       {path + "[EVENTS][X>1]", path + "[EVENTS][col X]", path + "[EVENTS][bin X]",
        path + "(copy.fits)", cut, d.file("missing.fits")}) {
    EXPECT_EQ(expect_exit([&] { FitsUpdate up(name); }), 1) << name;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is updated in place: a row filter"), std::string::npos) << err;
  fits_clear_errmsg();
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(d.path()), (std::vector<std::string>{"cut.fits", "events.fits"}));
}

TEST_F(WholeFiles, UpdatedFileThatIsAnotherInputIsRefused) {
  const std::string path = table_file(d, "events.fits");
  ASSERT_EQ(::symlink("events.fits", d.file("link.fits").c_str()), 0);
  note_input(d.file("link.fits"));
  const testkit::FileSnapshot before({path});
  testing::internal::CaptureStderr();
  EXPECT_EQ(expect_exit([&] {
              FitsUpdate up(path);
              int status = 0;
              FitsFile f = up.open(status);
              up.commit(f);
            }),
            1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is the same file as the input"),
            std::string::npos);
  EXPECT_TRUE(before.Unchanged());
}

TEST_F(WholeFiles, UpdateUnderAFullDiskLeavesTheFile) {
  const std::string path = table_file(d, "events.fits");
  const testkit::FileSnapshot before({path});
  int commit_status = 0;
  {
    FitsUpdate up(path + "[EVENTS]");
    int status = 0;
    FitsFile f = up.open(status);
    ASSERT_EQ(status, 0);
    FileSizeLimit small(static_cast<rlim_t>(testkit::read_file(path).size()));
    std::vector<float> x(20000, 2.f);
    fits_write_col(f, TFLOAT, 1, 1, 1, static_cast<LONGLONG>(x.size()), x.data(), &status);
    commit_status = status != 0 ? status : up.commit(f);
  }
  fits_clear_errmsg();
  EXPECT_NE(commit_status, 0);
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"events.fits"});
}

TEST_F(WholeFiles, NewTextFilesAreWrittenWholeOrReportedFailed) {
  const std::string text(50000, 't');
  const std::string path = d.file("lc.txt");
  ASSERT_TRUE(write_new_file(path, text));
  EXPECT_EQ(testkit::read_file(path), text);
  // Never over a file that is there.
  errno = 0;
  EXPECT_FALSE(write_new_file(path, "other"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testkit::read_file(path), text);
  {
    FileSizeLimit small(4096);
    errno = 0;
    EXPECT_FALSE(write_new_file(d.file("cut.txt"), text));
    EXPECT_EQ(errno, EFBIG);
    errno = 0;
    EXPECT_FALSE(copy_new_file(path, d.file("cut-copy.txt")));
    EXPECT_EQ(errno, EFBIG);
  }
  ASSERT_TRUE(copy_new_file(path, d.file("copy.txt")));
  EXPECT_EQ(testkit::read_file(d.file("copy.txt")), text);
}

TEST_F(WholeFiles, RefreshedChecksumsKeepTheirCommentsAndRepeat) {
  const std::string path = table_file(d, "events.fits");
  int status = 0;
  char before[FLEN_CARD];
  {
    FitsFile f = FitsFile::open(path + "[EVENTS]", READONLY, status);
    fits_read_card(f, "CHECKSUM", before, &status);
  }
  std::string first;
  for (int run = 0; run < 2; ++run) {
    const std::string copy = d.write("run.fits", testkit::read_file(path));
    FitsUpdate up(copy + "[EVENTS]");
    FitsFile f = up.open(status);
    float x = 9;
    fits_write_col(f, TFLOAT, 1, 1, 1, 1, &x, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(up.commit(f), 0);
    EXPECT_TRUE(testkit::FitsVerifies(copy));
    if (run == 0) first = testkit::read_file(copy);
    else EXPECT_EQ(testkit::read_file(copy), first) << "two identical updates differ";
    FitsFile r = FitsFile::open(copy + "[EVENTS]", READONLY, status);
    char card[FLEN_CARD], comment[FLEN_COMMENT], value[FLEN_VALUE], old_comment[FLEN_COMMENT];
    fits_read_card(r, "CHECKSUM", card, &status);
    fits_parse_value(card, value, comment, &status);
    fits_parse_value(before, value, old_comment, &status);
    EXPECT_STREQ(comment, old_comment);
    testkit::reset_all_state();
    if (run == 0) sleep(1);
  }
}

TEST(FitsOpen, HomeFolderNamesThatOpenNothingAreRefused) {
  // cfitsio itself crashes on these.
  for (const std::string name : {"~", "~nosuchuser-of-this-system/x.fits", "~nosuchuser"}) {
    int status = 0;
    FitsFile f = FitsFile::open(name, READONLY, status);
    EXPECT_EQ(status, FILE_NOT_OPENED) << name;
    EXPECT_FALSE(f) << name;
    status = 0;
    f = FitsFile::open_table(name, READONLY, status);
    EXPECT_EQ(status, FILE_NOT_OPENED) << name;
    fits_clear_errmsg();
  }
  int status = 0;
  FitsFile f = FitsFile::open("~root/no-such-file.fits", READONLY, status);
  EXPECT_EQ(status, FILE_NOT_OPENED);
  fits_clear_errmsg();
}

TEST_F(WholeFiles, DatasumAloneIsRefreshedAndStaysAlone) {
  const std::string path = d.file("t.fits");
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"EVENTS", {{"X", "1E", "", {1, 2, 3}, {}}}, {}}});
  int status = 0;
  {
    // The test kit checksums every HDU: this one keeps a stale DATASUM only.
    fitsfile* w = nullptr;
    fits_open_file(&w, (path + "[EVENTS]").c_str(), READWRITE, &status);
    fits_delete_key(w, "CHECKSUM", &status);
    fits_update_key_str(w, "DATASUM", "0", "data unit checksum", &status);
    fits_close_file(w, &status);
    ASSERT_EQ(status, 0);
  }
  FitsUpdate up(path + "[EVENTS]");
  FitsFile f = up.open(status);
  float x = 5;
  fits_write_col(f, TFLOAT, 1, 1, 1, 1, &x, &status);
  ASSERT_EQ(up.commit(f), 0);
  FitsFile r = FitsFile::open(path + "[EVENTS]", READONLY, status);
  EXPECT_FALSE(has_key(r, "CHECKSUM"));
  int data_ok = 0, hdu_ok = 0;
  fits_verify_chksum(r, &data_ok, &hdu_ok, &status);
  EXPECT_EQ(data_ok, 1);
  char comment[FLEN_COMMENT];
  char value[FLEN_VALUE];
  fits_read_keyword(r, "DATASUM", value, comment, &status);
  EXPECT_STREQ(comment, "data unit checksum");
  EXPECT_EQ(status, 0);
}
