#pragma once
// The pointing of the instrument (aim point, focal-plane system, roll angle,
// subarray rows) from parameters or from the keywords of an event file, the
// start-up of the geometry layer, and the chip <-> DET conversions.
#include <fitsio.h>

#include <string>
#include <string_view>

namespace geometry {

// Resolves the pointing from the parameters aimpoint, fpsys and evtfile (and
// the event file's SIM_X/SIM_Y/SIM_Z, ACSYS3, ROLL_NOM, FIRSTROW, NROWS).
// Both texts come back lower-cased. roll is set only when needroll is not 0,
// firstrow and nrows only when needsub is not 0.
void read_pixlib_pars_work_(std::string& aimpoint, std::string& fpsys, int needroll, float& roll,
                            int needsub, int& firstrow, int& nrows);
// The same without the subarray rows.
void read_pixlib_pars_(std::string& aimpoint, std::string& fpsys, int needroll, float& roll);

// Opens the event file read-only and moves to the extension named by the
// parameter eventsname (default EVENTS). The caller closes the file.
void read_pixlib_pars_move_to_evt_(std::string_view evtfile, fitsfile*& unit);

// Starts the geometry layer for the pointing; stops the run on failure.
// Returns 0.
int ini_pixlib_(std::string_view aimpoint, std::string_view fpsys);

// ccd = -1 (chipx, chipy untouched) when the position is on no chip.
void det2chip_(float detx, float dety, float& chipx, float& chipy, int& ccd);
// detx = dety = -1.0 when the conversion fails.
void chip2det_(float chipx, float chipy, short ccd, float& detx, float& dety);

}  // namespace geometry
