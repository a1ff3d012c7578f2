/*
 * Exercises the FITS layer on real files in temporary folders: names, long keywords, new files,
 * updates in place, checksums and raw table rows. Outputs go one way, from create or open through
 * cfitsio writes to commit, and the tests look at the folder when commit succeeds, fails or is
 * never called. Code that should stop the run is wrapped so that its exit status can be compared.
 * The checksum tests give equal copies of a file to different ways of refreshing and compare the
 * bytes. Noted inputs and cfitsio's error stack belong to the whole process, so several tests
 * clear them between steps.
 */
#include "util/fits.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/fits_keys.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/row_blocks.h"
#include "util/run_files.h"
#include "util/tests/file_limits.h"
#include "util/tests/stderr_run.h"

using namespace util;

namespace {
// Walks the header card by card and gives the place of the first card with this keyword, counted
// from 1, or -1. CONTINUE cards count as cards of their own, so places behind a long value shift
// when it grows or shrinks.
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
  // 154 characters do not fit on one card, where a string has room for 68, so the value has to go
  // on over CONTINUE cards.
  const std::string long_name = std::string(150, 'a') + ".arf";
  // Each round opens the file as the last one left it: the value grows from one card to several,
  // shrinks back to one and grows again. Continuation cards left behind by the shrinking would
  // spoil the later rounds.
  for (const std::string& value : {long_name, std::string("short.arf"), long_name}) {
    int status = 0;
    FitsFile f = FitsFile::open(path + "[SPECTRUM]", READWRITE, status);
    ASSERT_EQ(status, 0);
    update_long_string_key(f, "ANCRFILE", value, "ARF", status);
    ASSERT_EQ(status, 0);
    std::string got;
    ASSERT_TRUE(read_long_string_key(f, "ANCRFILE", got, status));
    EXPECT_EQ(got, value);
    // BACKFILE was written right after ANCRFILE. Deleting the keyword and adding it again at the
    // end of the header would turn this order round.
    EXPECT_LT(card_position(f, "ANCRFILE"), card_position(f, "BACKFILE"));
    // The header changed, so its checksum must be made anew before the file can verify.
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
  // The two files have the same content, so only the identity of the file can tell them apart.
  EXPECT_FALSE(same_file(a, d.write("b.fits", "x")));
  EXPECT_FALSE(same_file(a, d.file("missing.fits")));
}

TEST(FitsNames, SplitAsCfitsioSplitsThem) {
  int status = 0;
  // The first bracket is the extension and the second the row filter. No file of this name is
  // needed, as only the text is taken apart.
  std::optional<FitsNameParts> p = parse_fits_name("ev.fits[EVENTS][ENERGY<0]", status);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->urltype, "file://");
  EXPECT_EQ(p->infile, "ev.fits");
  EXPECT_EQ(p->extspec, "EVENTS");
  EXPECT_EQ(p->rowfilter, "ENERGY<0");
  // The three parts are joined so that one comparison shows that all of them are empty.
  EXPECT_EQ(p->outfile + p->binspec + p->colspec, "");
  p = parse_fits_name("file://in.fits(out.fits)[1][col X]", status);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->infile, "in.fits");
  EXPECT_EQ(p->outfile, "out.fits");
  EXPECT_EQ(p->extspec, "1");
  EXPECT_EQ(p->colspec, "col X");
  EXPECT_EQ(status, 0);
  // A name of FLEN_FILENAME characters leaves no room for the closing null in cfitsio's buffers,
  // so it is refused with an error status.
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
  // The checksums are written through plain cfitsio calls, not through FitsFile, whose open notes
  // the name as an input. Tests can thus choose when, and in which spelling, the file becomes one.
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
  // The pixels take 4 * n * n bytes: 400 for n = 10, which fits in one FITS block, and 160000 for
  // n = 200, well over the file-size limits set below.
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
    // The image is complete by now but not committed, so a reader of this name must still see the
    // earlier file.
    EXPECT_EQ(testkit::read_file(out), "earlier file");
  }  // never committed
  EXPECT_EQ(testkit::read_file(out), "earlier file");
  // Dropping the uncommitted file must also take its working file out of the folder.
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
      // The limit ends with this block, before the next round writes its earlier file. It is
      // declared ahead of f, so f is destroyed, with whatever it still has to put away, while the
      // limit holds.
      FileSizeLimit small(limit);
      NewFitsFile f = NewFitsFile::create(out, status);
      ASSERT_EQ(status, 0);
      // The result is left out on purpose: depending on the limit, the error may show here or only
      // at the close. What counts is that commit() reports it in either case.
      write_square(f, 200);
      commit_status = f.commit();
    }
    fits_clear_errmsg();
    EXPECT_NE(commit_status, 0) << "limit " << limit;
    // 160000 bytes of pixels exceed each of the three limits, so no round may replace the earlier
    // file.
    EXPECT_EQ(testkit::read_file(out), "earlier file") << "limit " << limit;
    EXPECT_EQ(testkit::folder_names(d.path()), std::vector<std::string>{"map.fits"});
  }
}

TEST_F(WholeFiles, MissingLastHduIsNotWhole) {
  const std::string path = table_file(d, "t.fits");
  // The file has two HDUs, the empty primary and the table. Asking for two is met; asking for
  // three finds the file sound but too short, which is reported as a write error.
  EXPECT_EQ(check_fits_whole(path), 0);
  EXPECT_EQ(check_fits_whole(path, 2), 0);
  EXPECT_EQ(check_fits_whole(path, 3), WRITE_ERROR);
  fits_clear_errmsg();
  // Cut into the table's data.
  const std::string bytes = testkit::read_file(path);
  testkit::TempDir d2;
  // The last 2880-byte block holds the table's 12 bytes of data (three 4-byte reals) and padding.
  // Keeping 10 bytes of it cuts into the last row while the headers stay complete.
  const std::string cut = d2.write("cut.fits", bytes.substr(0, bytes.size() - 2880 + 10));
  EXPECT_NE(check_fits_whole(cut), 0);
  fits_clear_errmsg();
}

TEST_F(WholeFiles, DeclaredDataBeyondTheFileIsSeen) {
  const std::string path = d.file("img.fits");
  testkit::write_image(path, 100, 100, std::vector<double>(10000, 1.0), {});
  const std::string bytes = testkit::read_file(path);
  // Three blocks are 8640 bytes, less than 10000 pixels need even at one byte each, so the data
  // end early whatever the pixel type.
  const std::string cut = d.write("cut.fits", bytes.substr(0, 2880 * 3));
  for (const auto& [name, in_file] : {std::pair{path, true}, std::pair{cut, false}}) {
    int status = 0;
    FitsFile f = FitsFile::open(name, READONLY, status);
    // Opening succeeds for the cut file too, since the header is all that cfitsio needs for it.
    // The missing pixels are seen only by comparing the declared size with the file.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(hdu_data_in_file(f), in_file) << name;
  }
}

TEST_F(WholeFiles, OutputOverAnyInputSpellingIsRefused) {
  const std::string in = table_file(d, "events.fits");
  ASSERT_EQ(::symlink(in.c_str(), d.file("link.fits").c_str()), 0);
  int status = 0;
  // The +1 is cfitsio's short form for extension 1. Opening through FitsFile notes the input as it
  // was spelled, and the message below repeats that spelling.
  FitsFile f = FitsFile::open(in + "+1", READONLY, status);
  ASSERT_EQ(status, 0);
  const testkit::FileSnapshot before({in});
  testing::internal::CaptureStderr();
  // The same path, a symbolic link and a path with a dot in it all lead to one file, so comparing
  // names as text would miss two of the three.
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
  // After the reset the file is noted again under a URL with an extension. Its identity must equal
  // that of the bare path, or an output could overwrite it.
  note_input("file://" + in + "[EVENTS]");
  EXPECT_EQ(identity_of("file://" + in + "[EVENTS]"), identity_of(in));
  const char* home = std::getenv("HOME");
  // The value is copied before setenv, which may invalidate the pointer from getenv. From here on
  // the pointer only tells whether HOME was set at all.
  const std::string saved = home ? home : "";
  setenv("HOME", d.path().c_str(), 1);
  EXPECT_EQ(identity_of("~/events.fits[1]"), identity_of(in));
  // If HOME was unset before, it is unset again; an empty HOME would not be the same thing to
  // later tests.
  if (home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

// "~user/..." is that user's home folder to cfitsio, whatever HOME says:
// an input read under such a name is still protected from the outputs.
TEST_F(WholeFiles, InputNamedFromAUsersHomeFolderIsProtected) {
  const passwd* me = ::getpwuid(::getuid());
  struct stat home_st;
  // The name built below climbs from the home folder with ../ steps, which works only if that
  // folder is an absolute path and exists.
  if (me == nullptr || me->pw_dir == nullptr || me->pw_dir[0] != '/' ||
      ::stat(me->pw_dir, &home_st) != 0 || !S_ISDIR(home_st.st_mode))
    GTEST_SKIP() << "this user has no home folder";
  const std::string in = table_file(d, "events.fits");
  // From the home folder up to "/", then down to the file.
  std::string up;
  // One step up is added for each folder in the path: /home/u gives ../../ and / gives none. A
  // doubled or trailing slash is not counted, because no folder name follows it.
  for (const char* c = me->pw_dir; *c; ++c)
    if (*c == '/' && c[1] != '\0' && c[1] != '/') up += "../";
  // The path of the file is absolute, and its leading slash is dropped because the climb already
  // ends at the root.
  const std::string name = "~" + std::string(me->pw_name) + "/" + up + in.substr(1);
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  // With HOME pointing nowhere, code that takes the home folder from HOME instead of the user
  // database cannot find the file.
  setenv("HOME", "/nonexistent-home-of-this-test", 1);
  {
    // The block closes the input again before an output is tried: protection rests on the noted
    // name, not on an open handle.
    int status = 0;
    FitsFile f = FitsFile::open(name + "[EVENTS]", READONLY, status);
    EXPECT_EQ(status, 0) << name;
  }
  // The user's folder replaces the ~ part and the extension is cut off, while the ../ steps stay
  // as they are.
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
  // HOME is put back before the last checks, so a failure there cannot leave it changed for the
  // tests that follow.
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
              // Nothing has been noted yet, so create() has no reason to refuse. The comparison
              // with the inputs has to be made again at commit(), after the input was noted.
              NewFitsFile o = NewFitsFile::create(in, st);
              write_square(o, 4);
              note_input(in + "[EVENTS]");
              o.commit();
            }),
            1);
  // The text is not looked at, but the capture must be ended or the next one could not start.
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
  // Removing an output must not remove a folder that happens to have its name; the stat below
  // shows that it is still there.
  remove_file(dir);
  struct stat st;
  EXPECT_EQ(::stat(dir.c_str(), &st), 0);
}

TEST_F(WholeFiles, UpdateReplacesTheFileOnlyOnCommit) {
  const std::string path = table_file(d, "events.fits");
  // 0640 differs from the mode a new file usually gets, so a replacement that does not carry the
  // mode over would show.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The target is relative, so the link is right only when it is read from its own folder.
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
  // The keyword went into a working copy; the file and the link must be as they were, and the copy
  // gone.
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(d.path()), (std::vector<std::string>{"events.fits", "link.fits"}));

  FitsUpdate up(d.file("link.fits") + "[EVENTS]");
  int status = 0;
  FitsFile f = up.open_table(status);
  fits_write_key_str(f, "NOTE", "changed", "", &status);
  float x = 7;
  // Row 2 of X becomes 7, which makes both the data sum and the HDU checksum stale. The test
  // writes no checksum itself, so the file verifies only if commit() refreshed them.
  fits_write_col(f, TFLOAT, 1, 2, 1, 1, &x, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(up.commit(f), 0);
  // The stale checksum was refreshed, the link still points at the file,
  // and the file keeps its mode.
  EXPECT_TRUE(testkit::FitsVerifies(path));
  struct stat st;
  // lstat looks at the link itself. Renaming the new file onto the link's name would have put a
  // regular file there and left events.fits unchanged.
  ASSERT_EQ(::lstat(d.file("link.fits").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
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
  // 880 bytes of the last block are left, which still hold the table's 12 bytes of data. Only
  // padding is gone, and the file must be refused all the same.
  const std::string cut = d.write("cut.fits", bytes.substr(0, bytes.size() - 2000));
  const testkit::FileSnapshot before({path, cut});
  testing::internal::CaptureStderr();
  // With the first four names cfitsio works on a filtered, binned or plain copy, so changes would
  // not end up in the file that was named. The last two are a cut file and one that does not
  // exist.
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
  // The file is noted as an input through the link, then updated under its own name. The two are
  // compared as files, so the different names do not hide the conflict.
  note_input(d.file("link.fits"));
  const testkit::FileSnapshot before({path});
  testing::internal::CaptureStderr();
  // The refusal may come at any step from opening to commit; the test asks only that the run stops
  // with status 1 and the file is unchanged.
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
    // The limit equals the present size of the file, so what is already there fits and growth does
    // not. It is set after open(), which keeps the making of the working copy out of the test.
    FileSizeLimit small(static_cast<rlim_t>(testkit::read_file(path).size()));
    // 20000 reals need 80000 bytes where the table had 12, so new rows must be added past the
    // limit.
    std::vector<float> x(20000, 2.f);
    fits_write_col(f, TFLOAT, 1, 1, 1, static_cast<LONGLONG>(x.size()), x.data(), &status);
    // The error may already show in the column write; if cfitsio still holds the data in its
    // buffers, commit() has to find it.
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
  // The name is taken, so the call must fail with EEXIST and leave the first text alone, as the
  // next checks show.
  EXPECT_FALSE(write_new_file(path, "other"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testkit::read_file(path), text);
  {
    // 4096 bytes of the 50000 can be written, so the failure comes partway through and not at the
    // opening of the file.
    FileSizeLimit small(4096);
    errno = 0;
    EXPECT_FALSE(write_new_file(d.file("cut.txt"), text));
    // The caller reads errno to tell why it failed, so cleaning up after the failed write must not
    // overwrite it.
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
  // The card as it stood before any update, kept for its comment.
  char before[FLEN_CARD];
  {
    FitsFile f = FitsFile::open(path + "[EVENTS]", READONLY, status);
    fits_read_card(f, "CHECKSUM", before, &status);
  }
  std::string first;
  for (int run = 0; run < 2; ++run) {
    // Both runs start from the same bytes under the same file name, so neither can explain a
    // difference in the result.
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
    // The checksum value has to change with the data, so the card is split and only the comment
    // compared. The value buffer is filled twice and not used.
    fits_parse_value(card, value, comment, &status);
    fits_parse_value(before, value, old_comment, &status);
    EXPECT_STREQ(comment, old_comment);
    testkit::reset_all_state();
    // The pause puts the second update in a later second; a time of day written into the checksum
    // comments would make the two files differ.
    if (run == 0) sleep(1);
  }
}

TEST(FitsOpen, HomeFolderNamesThatOpenNothingAreRefused) {
  // cfitsio itself crashes on these.
  for (const std::string name : {"~", "~nosuchuser-of-this-system/x.fits", "~nosuchuser"}) {
    int status = 0;
    // The status must be set before the name gets to cfitsio, and the handle must stay empty so
    // that nothing is closed later.
    FitsFile f = FitsFile::open(name, READONLY, status);
    EXPECT_EQ(status, FILE_NOT_OPENED) << name;
    EXPECT_FALSE(f) << name;
    status = 0;
    // The table-opening variant has to refuse the same names; the status is reset first, as a set
    // one would hide a missing refusal.
    f = FitsFile::open_table(name, READONLY, status);
    EXPECT_EQ(status, FILE_NOT_OPENED) << name;
    fits_clear_errmsg();
  }
  int status = 0;
  // This user exists, so the name resolves, and the same status now comes from a file that is not
  // there.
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
    // What remains is a DATASUM of 0, wrong for the rows 1, 2, 3, with its own comment and no
    // CHECKSUM beside it.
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
  // A refresh brings the keywords that are there up to date and adds none, so the HDU must not
  // gain a CHECKSUM.
  EXPECT_FALSE(has_key(r, "CHECKSUM"));
  int data_ok = 0, hdu_ok = 0;
  fits_verify_chksum(r, &data_ok, &hdu_ok, &status);
  // Only the data result is asked for: without a CHECKSUM keyword cfitsio has nothing to judge the
  // whole HDU by.
  EXPECT_EQ(data_ok, 1);
  char comment[FLEN_COMMENT];
  char value[FLEN_VALUE];
  fits_read_keyword(r, "DATASUM", value, comment, &status);
  EXPECT_STREQ(comment, "data unit checksum");
  EXPECT_EQ(status, 0);
}

// ---- Stale checksums refreshed with one read of the data ----

// The refresh of stale CHECKSUM/DATASUM reads each HDU's data once: it must
// leave every file exactly as the plain refresh does, which asks
// fits_verify_chksum whether an HDU is stale and then has fits_get_chksum sum
// it twice more. Both of its ways are compared with it: through cfitsio
// (refresh_stale_checksums) and from the file itself (the finish of an
// update), whose written columns it also checks on its way.

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The refresh as it was first written: verify, then sum the data twice.
void plain_refresh(fitsfile* f, int& status) {
  // As in cfitsio, a status already set makes the call do nothing.
  if (status != 0) return;
  int current = 0, nhdu = 0;
  // The position is kept because the loop visits every HDU; at the end the caller's HDU is made
  // current again.
  fits_get_hdu_num(f, &current);
  fits_get_num_hdus(f, &nhdu, &status);
  for (int i = 1; i <= nhdu && status == 0; ++i) {
    fits_movabs_hdu(f, i, nullptr, &status);
    char card[FLEN_CARD];
    // Looking for a keyword uses a status of its own, as its absence is an ordinary answer and
    // must not end the loop.
    int st = 0;
    const bool has_checksum = fits_read_card(f, "CHECKSUM", card, &st) == 0;
    st = 0;
    const bool has_datasum = fits_read_card(f, "DATASUM", card, &st) == 0;
    if (!has_checksum && !has_datasum) continue;
    int data_ok = 0, hdu_ok = 0;
    // The results are 1 for right, 0 for a missing keyword and -1 for wrong. An HDU with only one
    // of the two keywords never has both at 1, so it goes on to be summed even when nothing
    // changed.
    fits_verify_chksum(f, &data_ok, &hdu_ok, &status);
    if (status != 0 || (data_ok == 1 && hdu_ok == 1)) continue;
    unsigned long datasum = 0, hdusum = 0;
    fits_get_chksum(f, &datasum, &hdusum, &status);
    // The comment "&" tells cfitsio to keep the comment that is there.
    if (has_datasum) fits_modify_key_str(f, "DATASUM", std::to_string(datasum).c_str(), "&", &status);
    if (!has_checksum) continue;
    // The checksum is defined with its own field at sixteen zeros. They must be in place before
    // the header is summed, and the sum is taken again because the DATASUM card has changed too.
    fits_modify_key_str(f, "CHECKSUM", "0000000000000000", "&", &status);
    fits_get_chksum(f, &datasum, &hdusum, &status);
    char ascii[17] = {0};
    // TRUE encodes the complement of the sum, which makes the whole HDU, this card included, add
    // up to all ones.
    fits_encode_chksum(hdusum, TRUE, ascii);
    fits_modify_key_str(f, "CHECKSUM", ascii, "&", &status);
  }
  if (status == 0 && current > 0) fits_movabs_hdu(f, current, nullptr, &status);
}

// A file the case writes, and what its update then changes in it (the
// update is opened at HDU 1).
struct RefreshCase {
  const char* name;
  std::function<void(fitsfile*, int&)> write;
  // The change may leave any HDU current; the test goes back to HDU 1 before it refreshes or
  // commits.
  std::function<void(fitsfile*, int&)> change;
  // Columns of HDU 2 the update says it wrote: their check rides on the
  // refresh's reading of the rows.
  std::vector<std::string> written = {};
};

// Writes the case's file and closes it before looking at either status. A failed ASSERT here
// returns from create() alone, not from the test that called it.
void create(const std::string& path, const RefreshCase& c) {
  int status = 0;
  FitsFile f = FitsFile::create(path, status);
  c.write(f, status);
  const int closed = f.close();
  ASSERT_EQ(status, 0) << c.name;
  ASSERT_EQ(closed, 0) << c.name;
}

// Writes a table with the given columns and rows of values (row-major).
void table(fitsfile* f, const std::vector<const char*>& names, const std::vector<const char*>& forms,
           long nrows, const char* extname, int& status) {
  // The number of columns is taken from the names, so there must be as many formats as names.
  std::vector<char*> tt, tf;
  for (const char* n : names) tt.push_back(const_cast<char*>(n));
  for (const char* n : forms) tf.push_back(const_cast<char*>(n));
  fits_create_tbl(f, BINARY_TBL, nrows, static_cast<int>(tt.size()), tt.data(), tf.data(), nullptr,
                  extname, &status);
}

void empty_primary(fitsfile* f, int& status) { fits_create_img(f, BYTE_IMG, 0, nullptr, &status); }

// Row i, counted from 0, gets start + 0.37 * i: 1.25, 1.62, 1.99 for a start of 1.25. With no rows
// the write is left out, and the data unit stays empty.
void floats(fitsfile* f, int col, long nrows, double start, int& status) {
  std::vector<double> v(static_cast<std::size_t>(nrows));
  for (long i = 0; i < nrows; ++i) v[static_cast<std::size_t>(i)] = start + 0.37 * static_cast<double>(i);
  if (nrows > 0) fits_write_col(f, TDOUBLE, col, 1, 1, nrows, v.data(), &status);
}

// A checksummed table of n rows of X (1E) and a byte (5-byte rows).
void checksummed_table(fitsfile* f, long n, int& status) {
  empty_primary(f, status);
  // The primary HDU gets its checksums before the table is begun, because the call works on the
  // current HDU only.
  fits_write_chksum(f, &status);
  table(f, {"X", "B"}, {"1E", "1B"}, n, "EVENTS", status);
  floats(f, 1, n, 1.25, status);
  std::vector<int> b(static_cast<std::size_t>(n));
  // The bytes run through 0 to 250 and repeat after 251 rows, a period that does not line up with
  // 4-byte words or with powers of two.
  for (long i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<int>((7 * i) % 251);
  if (n > 0) fits_write_col(f, TINT, 2, 1, 1, n, b.data(), &status);
  fits_write_chksum(f, &status);
}

// Changes one value of the checksummed table, X in row 2, and writes no checksum, so DATASUM and
// CHECKSUM are both stale. It leaves HDU 2 current, which WrittenChecksum relies on.
void set_x(fitsfile* f, int& status) {
  fits_movabs_hdu(f, 2, nullptr, &status);
  float v = 42.5f;
  fits_write_col(f, TFLOAT, 1, 2, 1, 1, &v, &status);
}

// The DATASUM card given as it stands; CHECKSUM then made right for it when
// the text reads as the data's sum (fits_update_chksum reads it that way).
std::function<void(fitsfile*, int&)> datasum_text(const char* card, long rows, bool fix_checksum) {
  // The lambda copies the pointer, not the characters, so the card text must outlive the case.
  // Literals do, and the composed texts are kept in a static vector for this reason.
  return [=](fitsfile* f, int& status) {
    empty_primary(f, status);
    table(f, {"J"}, {"1J"}, rows, "EVENTS", status);
    if (rows > 0) {
      std::vector<int> v(static_cast<std::size_t>(rows), 1000);
      fits_write_col(f, TINT, 1, 1, 1, rows, v.data(), &status);
    }
    fits_write_chksum(f, &status);
    // The good card is deleted and the given text appended as a raw card, so odd or malformed
    // values get into the file just as they are written.
    fits_delete_key(f, "DATASUM", &status);
    fits_write_record(f, card, &status);
    if (fix_checksum) fits_update_chksum(f, &status);
  };
}

std::vector<RefreshCase> refresh_cases() {
  auto nothing = [](fitsfile*, int&) {};
  // Each case gives the starting file, the change made to it and, for some, the columns declared
  // as written. The two refresh ways must agree with the plain one on every case, including those
  // where it fails.
  std::vector<RefreshCase> cases = {
      {"StaleTable", [](fitsfile* f, int& s) { checksummed_table(f, 50, s); }, set_x},
      {"StaleTableWithWrittenColumns", [](fitsfile* f, int& s) { checksummed_table(f, 50, s); }, set_x,
       {"X"}},
      {"FreshTable", [](fitsfile* f, int& s) { checksummed_table(f, 50, s); }, nothing},
      {"HeaderChanged", [](fitsfile* f, int& s) { checksummed_table(f, 50, s); },
       [](fitsfile* f, int& s) {
         // Only the header changes, so DATASUM stays right and CHECKSUM alone is stale.
         fits_movabs_hdu(f, 2, nullptr, &s);
         fits_update_key_str(f, "OBSERVER", "someone", "", &s);
       }},
      {"DatasumAlone",
       [](fitsfile* f, int& s) {
         checksummed_table(f, 50, s);
         fits_delete_key(f, "CHECKSUM", &s);
       },
       set_x},
      {"ChecksumAlone",
       [](fitsfile* f, int& s) {
         checksummed_table(f, 50, s);
         fits_delete_key(f, "DATASUM", &s);
       },
       set_x},
      {"ChecksumAloneUnchanged",
       [](fitsfile* f, int& s) {
         checksummed_table(f, 50, s);
         fits_delete_key(f, "DATASUM", &s);
       },
       nothing},
      // Rows of 5 bytes over several pieces of a megabyte: the sums go on
      // across pieces that do not end on a 32-bit word.
      {"OddRowsOverManyPieces", [](fitsfile* f, int& s) { checksummed_table(f, 500000, s); }, set_x},
      {"OddRowsOverManyPiecesWithWrittenColumns",
       [](fitsfile* f, int& s) { checksummed_table(f, 500000, s); }, set_x, {"X"}},
      {"ZeroData",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, {"J"}, {"1J"}, 1000, "EVENTS", s);
         // Zero data have the data sum 0, so a refresh that took a 0 to mean that no sum is there
         // would go wrong here.
         std::vector<int> z(1000, 0);
         fits_write_col(f, TINT, 1, 1, 1, 1000, z.data(), &s);
         fits_write_chksum(f, &s);
       },
       [](fitsfile* f, int& s) {
         fits_movabs_hdu(f, 2, nullptr, &s);
         fits_update_key_str(f, "OBSERVER", "someone", "", &s);
       }},
      // Data whose sum is the other zero of the one's complement, 0xFFFFFFFF.
      {"SumOfAllOnes",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, {"J"}, {"1J"}, 2, "EVENTS", s);
         // 0xFFFF0000 + 0x0000FFFF is 0xFFFFFFFF with no carry, so the sum stays at all ones and
         // does not wrap to a small number.
         int v[2] = {static_cast<int>(0xFFFF0000u), 0x0000FFFF};
         fits_write_col(f, TINT, 1, 1, 1, 2, v, &s);
         fits_write_chksum(f, &s);
         // The keyword comes after the checksums were written, so the file is stale from the start
         // and the update itself has nothing to change.
         fits_update_key_str(f, "OBSERVER", "someone", "", &s);
       },
       nothing},
      {"ImagesAndTables",
       [](fitsfile* f, int& s) {
         // The image is 240000 bytes in HDU 1, followed by EVENTS in HDU 2 and GTI in HDU 3. Each
         // has its own checksums, and only the last HDU is made stale.
         long axes[2] = {300, 200};
         fits_create_img(f, FLOAT_IMG, 2, axes, &s);
         std::vector<float> px(60000);
         for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0.5f * static_cast<float>(i % 977);
         fits_write_img(f, TFLOAT, 1, 60000, px.data(), &s);
         fits_write_chksum(f, &s);
         table(f, {"X", "B"}, {"1E", "1B"}, 70, "EVENTS", s);
         floats(f, 1, 70, 2, s);
         fits_write_chksum(f, &s);
         table(f, {"START", "STOP"}, {"1D", "1D"}, 3, "GTI", s);
         floats(f, 1, 3, 10, s);
         floats(f, 2, 3, 20, s);
         fits_write_chksum(f, &s);
       },
       [](fitsfile* f, int& s) {
         // STOP in the last row of GTI. The refresh must rewrite this HDU and leave the cards of
         // the other two as they are.
         fits_movabs_hdu(f, 3, nullptr, &s);
         double v = 99;
         fits_write_col(f, TDOUBLE, 2, 3, 1, 1, &v, &s);
       }},
      {"HeapOfVariableRows",
       [](fitsfile* f, int& s) {
         empty_primary(f, s);
         table(f, {"V", "N"}, {"1PE(7)", "1J"}, 20, "EVENTS", s);
         for (long r = 1; r <= 20; ++r) {
           // Row r has r % 7 + 1 values, from 1 to 7: row 6 has seven and row 7 has one. The
           // values lie in the heap, which belongs to the data unit and must be summed with the
           // rows.
           std::vector<float> v(static_cast<std::size_t>(r % 7 + 1), 1.5f * static_cast<float>(r));
           fits_write_col(f, TFLOAT, 1, r, 1, static_cast<LONGLONG>(v.size()), v.data(), &s);
           int n = static_cast<int>(r);
           fits_write_col(f, TINT, 2, r, 1, 1, &n, &s);
         }
         fits_write_chksum(f, &s);
       },
       [](fitsfile* f, int& s) {
         fits_movabs_hdu(f, 2, nullptr, &s);
         float v = -3;
         fits_write_col(f, TFLOAT, 1, 4, 1, 1, &v, &s);
       }},
      {"DatasumWithoutValue", datasum_text("DATASUM =", 10, false), nothing},
      {"DatasumEmpty", datasum_text("DATASUM = ''", 0, true), nothing},
      {"DatasumBlank", datasum_text("DATASUM = '    '", 0, true), nothing},
      {"DatasumOfWords", datasum_text("DATASUM = 'abc'", 0, true), nothing},
      {"DatasumInfinite", datasum_text("DATASUM = 'inf'", 0, true), nothing},
      {"DatasumNotANumber", datasum_text("DATASUM = 'nan'", 0, true), nothing},
      {"DatasumSmallNegative", datasum_text("DATASUM = '-0.5'", 0, true), nothing},
      {"DatasumMinusOne", datasum_text("DATASUM = '-1'", 0, true), nothing},
      {"DatasumHuge", datasum_text("DATASUM = '18446744073709551615'", 0, true), nothing},
      {"DatasumBeyondWords", datasum_text("DATASUM = '4294967296'", 0, true), nothing},
      {"DatasumExponent", datasum_text("DATASUM = '1e3'", 0, true), nothing},
      {"DatasumUnquoted", datasum_text("DATASUM = 0", 0, true), nothing},
      {"DatasumLogical", datasum_text("DATASUM = T", 0, true), nothing},
  };
  // The data sum of ten rows of 1000 (10000), written in ways that read as
  // it or not.
  const std::string s = "10000";
  // Static because datasum_text() keeps only pointers into these strings. Once c_str() has been
  // taken from them, the vector must not be changed while the cases are in use.
  static std::vector<std::string> texts;
  // 1e4 and 0x2710 are 10000 too, in exponent form and in hexadecimal. What counts is not which
  // text is accepted but that each way of refreshing reads it alike.
  texts = {"DATASUM = '0" + s + "'", "DATASUM = ' " + s + "'",   "DATASUM = '" + s + ".9'",
           "DATASUM = '" + s + "x'", "DATASUM = '+" + s + "'",   "DATASUM = " + s,
           "DATASUM = '1e4'",        "DATASUM = '0x2710'",       "DATASUM = '" + s + "' / comment"};
  const char* names[] = {"DatasumLeadingZero", "DatasumLeadingBlank", "DatasumWithDecimals",
                         "DatasumTrailingText", "DatasumSigned", "DatasumNumber",
                         "DatasumAsExponent", "DatasumInHex", "DatasumWithComment"};
  // Names and texts are paired by index, nine of each, so a new text needs its name at the same
  // place.
  for (std::size_t k = 0; k < texts.size(); ++k)
    cases.push_back({names[k], datasum_text(texts[k].c_str(), 10, true), nothing});
  return cases;
}

class Refresh : public ::testing::TestWithParam<RefreshCase> {
 protected:
  testkit::TempDir d;
};

TEST_P(Refresh, LeavesTheFileAsThePlainRefreshDoes) {
  const RefreshCase& c = GetParam();
  // One file, copied: a checksum written a second later would differ.
  const std::string plain = d.file("plain.fits");
  // The file is built once and its bytes copied twice, so the three start out equal down to the
  // times in the checksum comments.
  create(plain, c);
  const std::string direct = d.write("direct.fits", testkit::read_file(plain));
  const std::string updated = d.write("updated.fits", testkit::read_file(plain));

  int plain_status = 0, direct_status = 0;
  for (auto [path, which] : {std::pair{plain, 0}, std::pair{direct, 1}}) {
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    ASSERT_EQ(status, 0);
    c.change(f, status);
    ASSERT_EQ(status, 0);
    // Both refreshes start from HDU 1, as commit does further down, so the position left by the
    // change plays no part.
    fits_movabs_hdu(f, 1, nullptr, &status);
    if (which == 0)
      plain_refresh(f, status);
    else
      refresh_stale_checksums(f, status);
    (which == 0 ? plain_status : direct_status) = status;
    // The close gets a status of its own: the refresh may have failed, and its status is kept for
    // the comparison while the file is still closed in the ordinary way.
    int closed = 0;
    fits_close_file(f, &closed);
  }
  // Some of the odd DATASUM cards may make the refresh fail; then both ways must fail with the
  // same status and leave the same bytes.
  EXPECT_EQ(direct_status, plain_status);
  EXPECT_EQ(testkit::read_file(direct), testkit::read_file(plain)) << "through cfitsio";

  int update_status = 0;
  {
    FitsUpdate up(updated);
    int status = 0;
    FitsFile f = up.open(status);
    ASSERT_EQ(status, 0);
    c.change(f, status);
    ASSERT_EQ(status, 0);
    if (!c.written.empty()) {
      // The columns are declared for the current HDU, so the table has to be made current first.
      fits_movabs_hdu(f, 2, nullptr, &status);
      up.wrote_columns(f, c.written);
    }
    fits_movabs_hdu(f, 1, nullptr, &status);
    update_status = up.commit(f);
  }
  fits_clear_errmsg();
  EXPECT_EQ(update_status, plain_status);
  // After a failure the bytes are not comparable: the plain refresh works on its file directly,
  // while a failed update does not replace the one it was given.
  if (plain_status == 0) {
    EXPECT_EQ(testkit::read_file(updated), testkit::read_file(plain)) << "from the file";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Refresh, ::testing::ValuesIn(refresh_cases()),
                         [](const ::testing::TestParamInfo<RefreshCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- The written columns, checked on the refresh's way ----

// A checksummed (or not) table of wide rows, so that the data are read in
// many pieces: X (1E), a double vector W (2D), and filler bytes.
std::string wide_table(const testkit::TempDir& d, const std::string& name, long rows, bool checksummed) {
  const std::string path = d.file(name);
  int status = 0;
  FitsFile f = FitsFile::create(path, status);
  empty_primary(f, status);
  // A row is 4 + 16 + 987 = 1007 bytes, so 3000 rows come to about 3 million bytes, and rows do
  // not end where a megabyte does.
  table(f, {"X", "W", "FILL"}, {"1E", "2D", "987B"}, rows, "EVENTS", status);
  floats(f, 1, rows, 0.5, status);
  std::vector<double> w(static_cast<std::size_t>(2 * rows), 2.5);
  fits_write_col(f, TDOUBLE, 2, 1, 1, 2 * rows, w.data(), &status);
  // Only EVENTS, the current HDU, gets checksums. Without them the refresh has no reason to read
  // the rows, and the check must read them by itself.
  if (checksummed) fits_write_chksum(f, &status);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(status, 0);
  return path;
}

// Rows and elements are counted from 1, which leaves 0 free to mean no bad row, or the scalar
// column X in place of W.
struct WrittenCase {
  const char* name;
  long bad_row;        // 0: none
  int bad_element;     // of W; 0: the NaN goes into X
  long long rows;      // the rows the run says it wrote (-1: all)
  const char* refused;  // the expected finding, empty: none
};

// 1041 rows take 1,048,287 bytes of the 1,048,576 in a megabyte, so row 1042 belongs to the next
// piece. The cases put a NaN on both sides of that border, and on both sides of the last row
// declared as written.
std::vector<WrittenCase> written_cases() {
  // 1007-byte rows: a megabyte holds 1041 of them.
  return {
      {"NoneFound", 0, 0, -1, ""},
      {"FirstRow", 1, 0, -1,
       "column X of extension EVENTS holds a value that is not a finite number in row 1"},
      {"LastRowOfAPiece", 1041, 0, -1,
       "column X of extension EVENTS holds a value that is not a finite number in row 1041"},
      {"FirstRowOfTheNextPiece", 1042, 2, -1,
       "column W of extension EVENTS holds a value that is not a finite number in row 1042, element 2"},
      {"LastRow", 3000, 1, -1,
       "column W of extension EVENTS holds a value that is not a finite number in row 3000, element 1"},
      {"BeyondTheWrittenRows", 2500, 0, 2499, ""},
      {"LastWrittenRow", 2499, 0, 2499,
       "column X of extension EVENTS holds a value that is not a finite number in row 2499"},
  };
}

class WrittenColumns : public ::testing::TestWithParam<WrittenCase> {
 protected:
  testkit::TempDir d;
};

// The same finding, in the same words, whether the check reads the closed
// copy (no checksums to refresh) or looks at the rows while the refresh sums
// them; and two finds, in X and W of one row, name X, as the reader of the
// closed file does.
TEST_P(WrittenColumns, SameFindingWithAndWithoutChecksums) {
  const WrittenCase& c = GetParam();
  for (const bool checksummed : {false, true}) {
    // Each round has a file of its own, so the second does not start from what the first one
    // wrote.
    const std::string path = wide_table(d, checksummed ? "sums.fits" : "plain.fits", 3000, checksummed);
    const testkit::FileSnapshot before({path});
    const utiltest::ErrRun r = utiltest::run_capturing_err([&] {
      FitsUpdate up(path);
      int status = 0;
      FitsFile f = up.open_table(status);
      fits_check(status, path);
      // The columns are declared before the bad value is written, so the check must look at the
      // values when the update is finished and not at the time of this call.
      up.wrote_columns(f, {"X", "W"}, c.rows);
      if (c.bad_row > 0) {
        double v = kNaN;
        // X is column 1 and W column 2. X has a single element, so a bad_element of 0 turns into
        // element 1 in the write below.
        const int col = c.bad_element == 0 ? 1 : 2;
        fits_write_col(f, TDOUBLE, col, c.bad_row, c.bad_element == 0 ? 1 : c.bad_element, 1, &v, &status);
        if (c.bad_element == 0) {
          // The row's W too, after X: X is named first.
          fits_write_col(f, TDOUBLE, 2, c.bad_row, 2, 1, &v, &status);
        }
      }
      fits_check(status, path);
      fits_check(up.commit(f), path);
    });
    const std::string which = checksummed ? "checksummed" : "without checksums";
    // An empty text means that the update must go through. For the case beyond the written rows,
    // the file is then committed with the NaN still in it.
    if (c.refused[0] == '\0') {
      EXPECT_EQ(r.status, 0) << which << "\n" << r.err;
      EXPECT_TRUE(testkit::FitsVerifies(path)) << which;
    } else {
      EXPECT_EQ(r.status, 1) << which;
      // One expected text serves both rounds, which is what holds the two ways of checking to the
      // same words.
      EXPECT_EQ(r.err, "\nERROR: " + std::string(c.refused) + "; " + path + " is not updated\n") << which;
      EXPECT_TRUE(before.Unchanged()) << which;
    }
    testkit::reset_all_state();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenColumns, ::testing::ValuesIn(written_cases()),
                         [](const ::testing::TestParamInfo<WrittenCase>& i) {
                           return std::string(i.param.name);
                         });

// An HDU whose checksums the run wrote itself is not read again: they stay
// as fits_write_chksum wrote them (time of day and all), and they are right.
TEST(WrittenChecksum, StaysAsWrittenAndVerifies) {
  testkit::TempDir d;
  const std::string path = d.file("t.fits");
  {
    int status = 0;
    FitsFile f = FitsFile::create(path, status);
    checksummed_table(f, 100, status);
    ASSERT_EQ(status, 0);
  }
  std::string card_written;
  {
    FitsUpdate up(path);
    int status = 0;
    FitsFile f = up.open(status);
    set_x(f, status);
    // set_x() left the table current, so this writes the checksums of that HDU, after its last
    // change; a later write would make them stale again.
    up.write_checksum(f, status);
    ASSERT_EQ(status, 0);
    char card[FLEN_CARD];
    // The card is read before the commit to have something to compare the committed file with,
    // comment and time included.
    fits_read_card(f, "CHECKSUM", card, &status);
    card_written = card;
    ASSERT_EQ(up.commit(f), 0);
  }
  int status = 0, data_ok = 0, hdu_ok = 0;
  FitsFile r = FitsFile::open(path + "[EVENTS]", READONLY, status);
  fits_verify_chksum(r, &data_ok, &hdu_ok, &status);
  EXPECT_EQ(data_ok, 1);
  EXPECT_EQ(hdu_ok, 1);
  char card[FLEN_CARD];
  fits_read_card(r, "CHECKSUM", card, &status);
  EXPECT_EQ(std::string(card), card_written);
  // This is the comment cfitsio gives a checksum it writes itself, which shows that the card was
  // really written by the run.
  EXPECT_NE(card_written.find("HDU checksum updated"), std::string::npos);
  EXPECT_EQ(status, 0);
  r.close();
  EXPECT_TRUE(testkit::FitsVerifies(path));
}

}  // namespace

// ---- Rows of a binary table moved as raw bytes ----

// What a column's storage is taken to be, and blocks that visit every row
// once, the last one short.

namespace {

TEST(StoredColumn, TellsHowEachColumnIsStored) {
  testkit::TempDir d;
  const std::string path = d.file("t.fits");
  // The columns mix widths and kinds so that each offset depends on all the columns before it. The
  // TNULL2 of 5000000000 is deliberately too large for a 32-bit integer.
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
  // There is no column 6, so the call must fail. The checks on e further down also need it to
  // leave the values of column 5 in place.
  EXPECT_FALSE(stored_column(f, 6, e));
  // Offsets are sums of the widths before: 2 bytes for A, 25 * 4 = 100 for B, 2 for C and 32 bits
  // = 4 bytes for D. That puts E at 108, and its 8 bytes end the row at 116.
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
  // Without a count the column must have one element per row, so the 25 elements of B do not match
  // although the type does.
  EXPECT_FALSE(stored_as(b, {TLONG}));
  // Unsigned 16-bit integers are scaled (TZERO 32768).
  EXPECT_TRUE(c.scaled);
  EXPECT_FALSE(stored_as_integers(c, {TSHORT}));
  // The 32 bits pass with a count of 0, which puts no condition on the number of elements.
  EXPECT_TRUE(stored_as(x, {TBIT}, 0));
  EXPECT_EQ(x.repeat, 32);
  EXPECT_TRUE(stored_as(e, {TFLOAT, TDOUBLE}));
  EXPECT_FALSE(e.has_null);
  // Version 0 makes cfitsio go by the name alone. The cast is needed because the name parameter is
  // not const.
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("TEXT"), 0, &status);
  ASSERT_EQ(status, 0);
  StoredColumn s;
  EXPECT_TRUE(stored_column(f, 1, s));
  EXPECT_EQ(s.type, TSTRING);
  // No count is asked for, so it is the type that rules the text column out.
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
    // The row of such a column holds a length and a place in the heap, so there are no values at a
    // fixed offset to read as raw bytes.
    char* tf[] = {const_cast<char*>("1PE(4)")};
    fits_create_tbl(f, BINARY_TBL, 1, 1, tt, tf, nullptr, "VAR", &status);
    char* at[] = {const_cast<char*>("N")};
    char* af[] = {const_cast<char*>("I6")};
    // I6 is a number written in six characters, not a binary integer, so this column cannot be
    // read from its bytes either.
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
  // The row counts lie around the block size of 7: no rows, less than a block, exactly one, one
  // row more, and 20 rows, which make blocks of 7, 7 and 6.
  for (const long rows : {0L, 1L, 6L, 7L, 8L, 20L}) {
    testkit::TempDir d;
    const std::string path = d.file("t.fits");
    std::vector<double> v(static_cast<std::size_t>(rows));
    for (long i = 0; i < rows; ++i) v[static_cast<std::size_t>(i)] = static_cast<double>(i + 1);
    testkit::TableHdu t{"EVENTS", {{"N", "1J", "", v, {}}, {"F", "3B", "", {}, {}}}, {}};
    for (long i = 0; i < 3 * rows; ++i) t.cols[1].num.push_back(static_cast<double>(i % 7));
    // The row count is given outright and not left to be worked out from the values, which matters
    // when there are none.
    t.nrows = rows;
    testkit::write_fits(path, testkit::ImageHdu{}, {t});
    int status = 0;
    FitsFile f = FitsFile::open(path + "[EVENTS]", READWRITE, status);
    ASSERT_EQ(status, 0);
    RowBlocks blocks(f, rows, 7);
    long seen = 0, count = 0;
    while (blocks.read_next(status)) {
      ++count;
      // Rows are numbered from 1 as in cfitsio, while seen counts the rows of the earlier blocks:
      // after one block of 7 the next starts at row 8.
      EXPECT_EQ(blocks.first_row(), seen + 1);
      EXPECT_EQ(blocks.size(), std::min(7L, rows - seen));
      for (long k = 0; k < blocks.size(); ++k) {
        unsigned char* row = blocks.row(k);
        // N is the first column, so its four bytes start at the beginning of the row. FITS stores
        // them with the high byte first, which get_i32 and put_u32 have to allow for on any
        // machine.
        EXPECT_EQ(get_i32(row), seen + k + 1);
        put_u32(row, static_cast<std::uint32_t>(10 * (seen + k + 1)));
      }
      seen += blocks.size();
      // write() puts back the block that is in memory, so it comes after the changes and before
      // the next read_next().
      blocks.write(status);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, rows);
    // Adding 6 before dividing by 7 rounds up: 0 blocks for no rows, 1 for 7, 2 for 8 and 3 for
    // 20.
    EXPECT_EQ(count, (rows + 6) / 7);
    std::vector<int> back(static_cast<std::size_t>(rows));
    // The values are read back through cfitsio's own column reader, so an error made alike in
    // get_i32 and put_u32 would not go unseen.
    if (rows > 0) fits_read_col(f, TINT, 1, 1, 1, rows, nullptr, back.data(), nullptr, &status);
    for (long i = 0; i < rows; ++i) EXPECT_EQ(back[static_cast<std::size_t>(i)], 10 * (i + 1));
    EXPECT_EQ(status, 0);
  }
}

TEST(RowBlocks, WholeMultiplesOfAChunk) {
  testkit::TempDir d;
  const std::string path = d.file("t.fits");
  // The table has no rows: the block size follows from the width of a row, not from how many there
  // are.
  testkit::write_fits(path, testkit::ImageHdu{},
                      {testkit::TableHdu{"EVENTS", {{"W", "1000B", "", {}, {}}}, {}, 0}});
  int status = 0;
  FitsFile f = FitsFile::open(path + "[EVENTS]", READONLY, status);
  ASSERT_EQ(status, 0);
  // 262 rows of 1000 bytes fit in a block.
  EXPECT_EQ(RowBlocks::rows_per_block(f), 262);
  // With a chunk of 100 rows, the 262 that fit are cut down to 200, the largest whole multiple.
  EXPECT_EQ(RowBlocks::rows_per_block(f, 100), 200);
  // A chunk of 300 is more than the 262 rows that fit, and the result is still one whole chunk,
  // never 0.
  EXPECT_EQ(RowBlocks::rows_per_block(f, 300), 300);
}

}  // namespace
