/*
 * Prepares the coordinate system and the region mask, then hands both to the extraction. Each of
 * the two inputs is first tried as a FITS file; if it does not open, regwcs is read as a parameter
 * file and reg as a region description or the name of a region file. The WCS comes first because
 * its image size is the default for a mask painted from a description. Problems found on the way
 * end the run with a message, apart from a size mismatch between the two images, which only warns.
 */
#include <cmath>
#include <initializer_list>
#include <vector>

#include "params/params.h"
#include "programs/photbinner/make_region_image.h"
#include "programs/photbinner/photbinner.h"
#include "programs/photbinner/fits_image_reader.h"
#include "util/fits.h"
#include "util/fits_keys.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace photbinner {

namespace {

// Largest region image accepted: its pixels are held in memory at once.
constexpr long long kMaxImagePixels = 1LL << 30;

// The product is taken in 64 bits, since two int sizes can overflow an int. 32768 x 32768 is
// exactly the limit and passes; one more column is refused. Call it before the pixel array is
// allocated.
void check_image_size(int nx, int ny, std::string_view what) {
  if (nx < 1 || ny < 1 || static_cast<long long>(nx) * ny > kMaxImagePixels) {
    util::FreeLine line;
    line << "region image size " << nx << ny << " is not usable (" << what << ")";
    util::say_err(line.str());
    util::stop(1);
  }
}

// The keywords the region image's WCS needs. Without them the FITS library
// quietly takes defaults (a pixel of one degree at 0, 0) and every event is
// carried into a region it does not lie in.
void require_image_wcs(fitsfile* f, const std::string& file) {
  const std::string missing = util::missing_image_wcs_key(f);
  if (!missing.empty()) util::exiterror_("the WCS of " + file + " has no keyword " + missing);
}

// A NaN or infinity would spread through every coordinate computed from it, so the run stops here
// and shows the value.
void require_finite_wcs(const std::string& file, std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v))
      util::exiterror_("the WCS of " + file + " holds a number that is not finite: " +
                       std::string(util::trim(util::free_number(v))));
}

}  // namespace

// A one-axis image gets ny = 0, which check_image_size later refuses for a region image. The
// library calls do nothing once status is set, so one check after both is enough.
void get_image_size_(std::string_view filename, fitsfile* f, int& nx, int& ny) {
  int status = 0, naxis = 0;
  long naxes[2] = {0, 0};
  fits_read_key(f, TINT, "NAXIS", &naxis, nullptr, &status);
  fits_get_img_size(f, 2, naxes, &status);
  if (status != 0) util::exit_fitsio_(filename, status);
  nx = static_cast<int>(naxes[0]);
  ny = naxis >= 2 ? static_cast<int>(naxes[1]) : 0;
}

// Six numbers are required and a missing or unreadable one ends the run; crota2 may be absent and
// is then 0. The projection is what follows the first four characters of ctype1, so "RA---TAN"
// gives "-TAN", which is also the default. It is padded to 80 blanks, as the FITS branch of the
// driver does.
void read_par_wcs_keys_(std::string_view filename, double& crval1, double& crval2,
                        double& crpix1, double& crpix2, double& cdelt1, double& cdelt2,
                        double& crota2, std::string& ctype) {
  params::ExpansionOn expand;
  const char* names[6] = {"crval1", "crval2", "crpix1", "crpix2", "cdelt1", "cdelt2"};
  double* dest[6] = {&crval1, &crval2, &crpix1, &crpix2, &cdelt1, &cdelt2};
  auto number = [&](const char* name, const std::string& text) {
    std::vector<double> v;
    if (!util::read_free_numbers(text, 1, v)) {
      util::FreeLine line;
      line << "cannot read " << name << " from " << util::significant(filename);
      util::say_err(line.str());
      util::stop(1);
    }
    return v[0];
  };
  for (int i = 0; i < 6; ++i) {
    const std::string v = params::get_pf_par_(filename, names[i]);
    if (!params::defined_(v)) {
      util::FreeLine line;
      line << names[i] << " not found in " << util::significant(filename);
      util::say_err(line.str());
      util::stop(1);
    }
    *dest[i] = number(names[i], v);
  }
  const std::string rot = params::get_pf_par_(filename, "crota2");
  crota2 = params::defined_(rot) ? number("crota2", rot) : 0.0;
  const std::string ct = params::get_pf_par_(filename, "ctype1");
  if (!params::defined_(ct))
    ctype = "-TAN";
  else
    ctype = ct.size() > 4 ? ct.substr(4) : std::string();
  ctype.resize(80, ' ');
}

void driver(int, char**) {
  // 1. WCS of the region image.
  const std::string regwcs_raw = params::get_cl_par_("regwcs");
  if (!params::defined_(regwcs_raw)) {
    util::say_err(" regwcs=?");
    util::stop(1);
  }
  // File names are used whole: a cut one names another file.
  const std::string regwcs(util::significant(regwcs_raw));
  double crval1 = 0, crval2 = 0, crpix1 = 0, crpix2 = 0, cdelt1 = 0, cdelt2 = 0, crota2 = 0;
  std::string ctype;
  // Stay at -1 when regwcs is not a FITS image: the size comparison is then skipped, and nxreg and
  // nyreg have no usable default.
  int wnx = -1, wny = -1;
  int status = 0;
  {
    util::FitsFile w = util::FitsFile::open(regwcs, READONLY, status);
    if (status == 0) {
      char code[FLEN_VALUE] = "";
      fits_read_img_coord(w, &crval1, &crval2, &crpix1, &crpix2, &cdelt1, &cdelt2, &crota2, code,
                          &status);
      // This status means the library derived approximate values from other WCS keywords; they are
      // usable, so it is not an error.
      if (status == APPROX_WCS_KEY) status = 0;
      if (status != 0) util::exit_fitsio_(regwcs, status);
      require_image_wcs(w, regwcs);
      ctype = code;
      ctype.resize(80, ' ');
      get_image_size_(regwcs, w, wnx, wny);
      status = w.close();
      if (status != 0) util::exit_fitsio_(regwcs, status);
    } else {
      status = 0;
      // The failed open was only a probe. Its messages are dropped so that they do not appear with
      // a later, unrelated error.
      fits_clear_errmsg();
      read_par_wcs_keys_(regwcs, crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota2, ctype);
    }
    // Applies to both sources, the FITS header and the parameter file.
    require_finite_wcs(regwcs, {crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota2});
  }

  // 2. Region image.
  const std::string reg_raw = params::get_cl_par_("reg");
  if (!params::defined_(reg_raw)) {
    util::say_err(" reg=?");
    util::stop(1);
  }
  const std::string reg(util::significant(reg_raw));
  std::vector<short> image;
  int nx = 0, ny = 0;
  status = 0;
  {
    util::FitsFile r = util::FitsFile::open(reg, READONLY, status);
    if (status == 0) {
      get_image_size_(reg, r, nx, ny);
      // Only a warning: the mask keeps its own size. The test for positive sizes leaves out a
      // regwcs that supplied none.
      if ((nx != wnx || ny != wny) && wnx > 0 && wny > 0) {
        util::FreeLine line;
        line << "Warning: \"reg\" and \"regwcs\" image size is different: " << nx << ny << wnx << wny;
        util::say_err(line.str());
      }
      // Both checks must come before the allocation, which is sized from the header's numbers.
      image_data_in_file_or_stop(r, reg);
      check_image_size(nx, ny, reg);
      image.assign(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0);
      // The letter "i" selects short, the element type of the vector; another letter would write
      // elements of the wrong width.
      read_fits_image_unit_(r, reg, image.data(), nx, ny, "i");
      status = r.close();
      if (status != 0) util::exit_fitsio_(reg, status);
    } else {
      status = 0;
      fits_clear_errmsg();
      // The size of the regwcs image is the default here, so these parameters are needed only when
      // regwcs gave no size.
      params::get_pv_default_("nxreg", nx, wnx, "j");
      params::get_pv_default_("nyreg", ny, wny, "j");
      if (nx < 1) {
        util::say_err(" nxreg=? (or use FITS regwcs)");
        util::stop(1);
      }
      if (ny < 1) {
        util::say_err(" nyreg=? (or use FITS regwcs)");
        util::stop(1);
      }
      check_image_size(nx, ny, "nxreg, nyreg");
      image.assign(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0);
      // Starts from an image filled with 0, so pixels outside all the shapes stay 0.
      make_region_image_(image.data(), nx, ny, reg, 0);
    }
  }

  // 3. Extraction.
  photbinner_1_(image.data(), nx, ny, crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota2,
                ctype);
}

}  // namespace photbinner
