#!/usr/bin/env bash
# Step 60 of the main job: the proof that the products fit together. An
# absorbed power law folded through the point source's ARF and RMF is fitted
# to its spectrum (C-statistic, 0.5-8 keV); the generator drew the source from
# a power law of index 1.8 behind a column of 0.3e22 cm**-2. This is the test
# kit's check, not a program of the suite.
set -euo pipefail
echo "== 60 fit: absorbed power law through the point source's ARF and RMF"
cd "$DEMO_OUT"
"$SUITE_BUILD/testing/specfit/specfit" pointsrc_1.pha pointsrc_1.arf pointsrc_1.rmf 0.5 8 1.8 0.3 |
  sed 's/^/   /'
exit "${PIPESTATUS[0]}"
