#pragma once
// Pixel <-> celestial coordinates in the classic AIPS conventions: reference
// pixel, value and increment per axis, a rotation of the pixel offsets, and
// one of eight projections named by a four-character code (else linear).
#include <string_view>

namespace photbinner {

// Pixel to world. A position the projection cannot give leaves the linear
// values in xpos, ypos; the result is always 0.
int worldpos_(double xpix, double ypix, double xref, double yref, double xrefpix, double yrefpix,
              double xinc, double yinc, double rot, std::string_view code, double& xpos,
              double& ypos);

// World to pixel: 0, or 501 (not representable), 502 (zero increment or
// Mercator latitude too far south), 503 (Aitoff normalisation vanishes); on a
// failure xpix, ypix hold the linear values (0, 0 for a zero increment).
int xypix_(double xpos, double ypos, double xref, double yref, double xrefpix, double yrefpix,
           double xinc, double yinc, double rot, std::string_view code, double& xpix,
           double& ypix);

// 0 (linear) or 1..8 for -SIN -TAN -ARC -NCP -GLS -MER -AIT -STG.
int projection_code(std::string_view code);

}  // namespace photbinner
