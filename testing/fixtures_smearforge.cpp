/*
 * Test inputs given row by row are turned into the column-by-column tables that write_fits takes,
 * one binary table after a default ImageHdu. Each writer makes its columns, appends one entry per
 * row (or a full cell of entries for vector columns), and only then copies the columns into the
 * table. Short Gaussian or gain lists are filled with zeros, so every column covers all rows.
 */
#include "testing/fixtures_smearforge.h"

#include <fitsio.h>
#include <gtest/gtest.h>

namespace testkit::smearforge {

// The caller chooses the number of Gaussians; with ngauss 0 only the energy column is written. The
// function text goes into the keyword unchanged and is not compared with ngauss.
void write_region_fef(const std::string& path, const std::string& function, int ngauss,
                      const std::vector<FefRow>& rows) {
  TableHdu t;
  t.extname = "FUNCTION";
  Col e{"energy", "1E", "keV", {}, {}};
  for (const FefRow& r : rows) e.num.push_back(r.energy);
  t.cols.push_back(e);
  for (int k = 1; k <= ngauss; ++k) {
    Col w{"g" + std::to_string(k) + "_fwhm", "1E", "", {}, {}};
    Col a{"g" + std::to_string(k) + "_ampl", "1E", "", {}, {}};
    Col p{"g" + std::to_string(k) + "_pos", "1E", "", {}, {}};
    for (const FefRow& r : rows) {
      // k counts from 1 and the list from 0, so the length is tested before indexing. With ngauss
      // 3 and a row of one Gaussian, g2 and g3 are zero in that row; Gaussians beyond ngauss are
      // left out.
      const Gauss g = static_cast<std::size_t>(k) <= r.g.size() ? r.g[static_cast<std::size_t>(k - 1)] : Gauss{};
      w.num.push_back(g.fwhm);
      a.num.push_back(g.ampl);
      p.num.push_back(g.pos);
    }
    t.cols.push_back(w);
    t.cols.push_back(a);
    t.cols.push_back(p);
  }
  t.keys.push_back({"FUNCTION", function, "model"});
  t.nrows = static_cast<long>(rows.size());
  write_fits(path, ImageHdu{}, {t});
}

// Here the names are in capitals and each Gaussian's columns run FWHM, POS, AMPL, while
// write_region_fef puts the amplitude before the position.
void write_multi_fef(const std::string& path, const std::vector<MultiFefRow>& rows, const std::string& function) {
  TableHdu t;
  t.extname = "FUNCTION";
  Col reg{"REGNUM", "1I", "", {}, {}}, ccd{"CCD_ID", "1I", "", {}, {}}, xlo{"CHIPX_LO", "1I", "", {}, {}},
      xhi{"CHIPX_HI", "1I", "", {}, {}}, ylo{"CHIPY_LO", "1I", "", {}, {}}, yhi{"CHIPY_HI", "1I", "", {}, {}},
      en{"ENERGY", "1E", "keV", {}, {}};
  for (const MultiFefRow& r : rows) {
    reg.num.push_back(r.regnum);
    ccd.num.push_back(r.ccd);
    xlo.num.push_back(r.xlo);
    xhi.num.push_back(r.xhi);
    ylo.num.push_back(r.ylo);
    yhi.num.push_back(r.yhi);
    en.num.push_back(r.energy);
  }
  t.cols = {reg, ccd, xlo, xhi, ylo, yhi, en};
  // All ten Gaussians get columns whatever the rows hold, in line with the ten terms of the
  // default function text.
  for (int k = 1; k <= 10; ++k) {
    Col w{"G" + std::to_string(k) + "_FWHM", "1E", "", {}, {}};
    Col p{"G" + std::to_string(k) + "_POS", "1E", "", {}, {}};
    Col a{"G" + std::to_string(k) + "_AMPL", "1E", "", {}, {}};
    for (const MultiFefRow& r : rows) {
      const Gauss g = static_cast<std::size_t>(k) <= r.g.size() ? r.g[static_cast<std::size_t>(k - 1)] : Gauss{};
      w.num.push_back(g.fwhm);
      p.num.push_back(g.pos);
      a.num.push_back(g.ampl);
    }
    t.cols.push_back(w);
    t.cols.push_back(p);
    t.cols.push_back(a);
  }
  t.keys.push_back({"FUNCTION", function, "model"});
  t.nrows = static_cast<long>(rows.size());
  write_fits(path, ImageHdu{}, {t});
}

// PHA and ENERGY are vector columns: their entries form one flat list with width values per row,
// so row n (from 0) starts at n * width.
void write_gain(const std::string& path, const std::vector<GainRow>& rows, int width) {
  TableHdu t;
  t.extname = "AXAF_DETGAIN";
  Col ccd{"CCD_ID", "1I", "", {}, {}}, xmin{"CHIPX_MIN", "1I", "", {}, {}}, xmax{"CHIPX_MAX", "1I", "", {}, {}},
      ymin{"CHIPY_MIN", "1I", "", {}, {}}, ymax{"CHIPY_MAX", "1I", "", {}, {}}, np{"NPOINTS", "1I", "", {}, {}},
      pha{"PHA", std::to_string(width) + "E", "adu", {}, {}}, en{"ENERGY", std::to_string(width) + "E", "eV", {}, {}};
  for (const GainRow& r : rows) {
    ccd.num.push_back(r.ccd);
    xmin.num.push_back(r.xmin);
    xmax.num.push_back(r.xmax);
    ymin.num.push_back(r.ymin);
    ymax.num.push_back(r.ymax);
    // An explicit npoints is written as given and may disagree with the points, so a test can set
    // a false count; -1 takes the length of pha.
    np.num.push_back(r.npoints != -1 ? r.npoints : static_cast<double>(r.pha.size()));
    // Exactly width values must go in for each row, or the later rows would shift. Two points with
    // width 4 become a, b, 0, 0, and points past width are dropped.
    for (int i = 0; i < width; ++i) {
      pha.num.push_back(static_cast<std::size_t>(i) < r.pha.size() ? r.pha[static_cast<std::size_t>(i)] : 0.0);
      en.num.push_back(static_cast<std::size_t>(i) < r.energy.size() ? r.energy[static_cast<std::size_t>(i)] : 0.0);
    }
  }
  t.cols = {ccd, xmin, xmax, ymin, ymax, np, pha, en};
  t.nrows = static_cast<long>(rows.size());
  write_fits(path, ImageHdu{}, {t});
}

}  // namespace testkit::smearforge
