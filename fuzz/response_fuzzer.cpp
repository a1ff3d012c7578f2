// The response-file readers: the header and energy grid of a MATRIX (or
// SPECRESP MATRIX) extension, EBOUNDS, and the grouped matrix itself with
// fixed or variable-length columns. A reading that succeeds hands back only
// energies a response can hold.
//
// Input: the FITS file; every binary table in it is given to every reader.
// It is read from a file in the scratch folder (see image_fuzzer.cpp for why
// not from memory).
// The readers report through an error code and never stop the process, so
// a util::ProgramExit from them is a finding as well.
#include <fitsio.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "respio/rmf_read.h"
#include "util/fits.h"
#include "util/program_exit.h"

namespace {

constexpr int kMaxEnergies = 512;
constexpr int kMaxChannels = 1024;
constexpr int kMaxGroups = 8;

void read_table(fitsfile* f, int chatter) {
  std::string telescop, instrume, detnam, filter, chantype, rmfversn, hduclas3;
  float areascal = 0;
  int nchan = 0, nenerg = 0, ierr = 0;
  std::vector<float> elo(kMaxEnergies), ehi(kMaxEnergies);
  respio::rdrmf3_info_(f, chatter, "MATRIX", telescop, instrume, detnam, filter, areascal, chantype,
                       1, nchan, kMaxEnergies, nenerg, elo.data(), ehi.data(), rmfversn, hduclas3,
                       ierr);
  if (ierr == respio::kReadOk && (nenerg < 0 || nenerg > kMaxEnergies || nchan < 0))
    fuzz::finding("rdrmf3_info_ succeeded with counts outside the arrays");
  // Every energy handed back is one a response can hold.
  else if (ierr == respio::kReadOk && !respio::energy_grid_fault(elo.data(), ehi.data(), nenerg).empty())
    fuzz::finding("rdrmf3_info_ succeeded with an energy grid no response can hold");

  int fchan = 1, nchan_ebd = 0, ierr_ebd = 0;
  std::vector<int> channel(kMaxChannels);
  std::vector<float> emin(kMaxChannels), emax(kMaxChannels);
  respio::rdebd3_(f, chatter, kMaxChannels, telescop, instrume, detnam, filter, areascal, chantype,
                  fchan, nchan_ebd, channel.data(), emin.data(), emax.data(), rmfversn, ierr_ebd);
  if (ierr_ebd == respio::kReadOk && (nchan_ebd < 0 || nchan_ebd > kMaxChannels))
    fuzz::finding("rdebd3_ succeeded with a channel count outside the arrays");
  else if (ierr_ebd == respio::kReadOk && (!respio::energy_column_fault("E_MIN", emin.data(), nchan_ebd).empty() ||
                                           !respio::energy_column_fault("E_MAX", emax.data(), nchan_ebd).empty()))
    fuzz::finding("rdebd3_ succeeded with channel energies no response can hold");

  int nenerg_m = 0, ierr_m = 0;
  std::vector<int> ngrp(kMaxEnergies);
  std::vector<int> f_chan(static_cast<std::size_t>(kMaxEnergies) * kMaxGroups);
  std::vector<int> n_chan(static_cast<std::size_t>(kMaxEnergies) * kMaxGroups);
  std::vector<float> matrix(static_cast<std::size_t>(kMaxEnergies) * kMaxChannels);
  respio::read_rmf_matrix(f, chatter, fchan, nchan, kMaxChannels, kMaxEnergies, kMaxGroups,
                          nenerg_m, ngrp.data(), f_chan.data(), n_chan.data(), matrix.data(),
                          ierr_m);
  if (ierr_m == respio::kReadOk && (nenerg_m < 0 || nenerg_m > kMaxEnergies))
    fuzz::finding("read_rmf_matrix succeeded with an energy count outside the arrays");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz::fits_headers_standard(fuzz::as_text(data, size))) return -1;
  fuzz::reset_common();
  const std::string path = fuzz::write_file("response.rmf", fuzz::as_text(data, size));
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  if (!f) {
    fits_clear_errmsg();
    return 0;
  }
  for (int hdu = 2;; ++hdu) {
    status = 0;
    int type = 0;
    if (fits_movabs_hdu(f, hdu, &type, &status) != 0) break;
    if (type != BINARY_TBL) continue;
    const int chatter = hdu % 2 == 0 ? 0 : 30;
    if (fuzz::refusal([&] { read_table(f, chatter); }))
      fuzz::finding("a response reader stopped the process");
  }
  fits_clear_errmsg();
  return 0;
}
