// The ARF header record: the writer that takes it against the same writer
// with its header values one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/areaforge/writearf.h"
#include "testing/testkit.h"
#include "util/fits.h"

namespace {

const std::vector<float> kElo = {0.3f, 0.4f, 0.5f}, kEhi = {0.4f, 0.5f, 0.6f}, kArea = {10.0f, 20.5f, 30.25f};

// The bytes of an ARF file written by write into an empty primary, and the
// writer's lines.
template <typename Write>
std::string written(const testkit::TempDir& dir, const std::string& name, std::string& err, Write write) {
  const std::string path = dir.file(name);
  {
    int status = 0;
    util::FitsFile f = util::FitsFile::create(path, status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    EXPECT_EQ(status, 0);
    ::testing::internal::CaptureStderr();
    int ierr = -1;
    write(f, ierr);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(f.close(), 0);
  }
  EXPECT_TRUE(testkit::FitsVerifies(path));
  return testkit::read_file(path);
}

}  // namespace

// The record's defaults are the header of the ARFs areaforge writes; with
// records, the writer one by one takes the first nk_hist and nk_comm.
TEST(ArfHeaderRecord, WritesWhatTheWriterOneByOneWrites) {
  testkit::TempDir dir;
  const std::vector<std::string> hist = {"made here", "and checked"}, comm = {"a note"};
  const struct {
    int nk_hist, nk_comm;
    std::vector<std::string> hist, comm;
    std::string version, phafile, telescop, detnam;
  } cases[] = {{0, 0, {}, {}, "1.1.0", "spec.pi", "CHANDRA", " "},
               {1, 5, {"made here"}, comm, "1.0.0", " ", "XMM", "PN"},
               {-1, 1, {}, comm, "1.4.2", "none", "CHANDRA", " "}};
  for (const auto& c : cases) {
    std::string err_record, err_args;
    const std::string by_record = written(dir, "record.arf", err_record, [&](fitsfile* f, int& ierr) {
      areaforge::ArfHeader h;
      h.history = c.hist;
      h.comments = c.comm;
      h.arfversn = c.version;
      h.phafile = c.phafile;
      h.telescop = c.telescop;
      h.detnam = c.detnam;
      areaforge::wtarf1_(f, 0, h, 3, 3, kElo.data(), kEhi.data(), kArea.data(), ierr);
    });
    const std::string by_args = written(dir, "args.arf", err_args, [&](fitsfile* f, int& ierr) {
      areaforge::wtarf1_(f, 0, c.nk_hist, hist, c.nk_comm, comm, c.version, c.phafile, c.telescop, "ACIS", c.detnam,
                         "NONE", 3, 3, kElo.data(), kEhi.data(), kArea.data(), ierr);
    });
    EXPECT_EQ(by_record, by_args) << c.version;
    EXPECT_EQ(err_record, err_args) << c.version;
  }
  // The defaults alone: format 1.1.0 for Chandra's ACIS, no DETNAM, filter NONE.
  std::string err;
  const std::string by_default = written(dir, "default.arf", err, [&](fitsfile* f, int& ierr) {
    areaforge::ArfHeader h;
    h.phafile = "spec.pi";
    areaforge::wtarf1_(f, 0, h, 3, 3, kElo.data(), kEhi.data(), kArea.data(), ierr);
  });
  EXPECT_EQ(err, "");
  std::string err_args;
  EXPECT_EQ(by_default, written(dir, "literal.arf", err_args, [&](fitsfile* f, int& ierr) {
              areaforge::wtarf1_(f, 0, 0, {}, 0, {}, "1.1.0", "spec.pi", "CHANDRA", "ACIS", " ", "NONE", 3, 3,
                                 kElo.data(), kEhi.data(), kArea.data(), ierr);
            }));
  EXPECT_EQ(by_default.find("DETNAM"), std::string::npos);
  EXPECT_NE(by_default.find("FILTER  = 'NONE    '"), std::string::npos);
}
