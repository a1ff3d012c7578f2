/*
 * Returns the process to a fresh start by calling, one after another, the reset hook of each
 * library and program that keeps global state; nothing is stored here. The test listener runs it
 * before a test's fixture is built, so whatever SetUp or the test body configures comes afterwards
 * and survives.
 */
#include "testing/reset/reset_state.h"

#include "calib/calcomments.h"
#include "calib/ccd_qe.h"
#include "calib/contamination.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "calib/qeu.h"
#include "kvpar/get_numbered_param.h"
#include "params/params.h"
#include "platform/pixlib/pixlib.h"
#include "programs/areaforge/calc_arf.h"
#include "programs/flaresieve/flaresieve.h"
#include "programs/islandtools/islandsift.h"
#include "programs/quietfill/quietfill.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "programs/smearforge/state.h"
#include "programs/weightstamp/weightstamp.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/program_exit.h"
#include "util/run_files.h"

namespace testkit {

void reset_all_state() {
  // Leaves no words at all, not even word 0; a test that needs a command line sets one afterwards,
  // as set_command_line does with "test" in front.
  util::set_process_arguments({});
  util::reset_messages_for_tests();
  util::reset_numerics_for_tests();
  util::reset_run_files_for_tests();
  // Follows the clearing of the arguments, the same order as in set_command_line.
  params::reset_for_tests();
  kvpar::reset_for_tests();  // its good-time tables too
  pixlib::reset_for_tests();
  calib::calcomments().reset_for_tests();
  calib::reset_ccd_qe_for_tests();
  calib::qeu_tables().reset_for_tests();
  calib::reset_contamination_for_tests();
  calib::reset_hrma_onaxis_for_tests();
  calib::reset_hrma_vignetting_for_tests();
  calib::reset_detpix2pol_for_tests();
  areaforge::arf_state().reset_for_tests();
  flaresieve::reset_for_tests();
  islandsift::state().reset_for_tests();
  quietfill::reset_for_tests();
  quiltgen2::reset_for_tests();
  smearforge::reset_for_tests();
  weightstamp::reset_for_tests();
}

}  // namespace testkit
