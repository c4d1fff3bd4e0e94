#!/usr/bin/env bash
# Builds everything and runs every test under Wine and Xvfb, and the native
# sanitizer tests and bounded fuzz runs (tests with the label "native").
# Extra arguments go to ctest (for example -R HttpClient, -L quick, or
# -LE native).
#
# Tests run side by side, as many at once as the machine has cores
# (CTEST_PARALLEL_LEVEL overrides it): each runs alone in its own network
# namespace with its own Wine prefix, Wine server and X display
# (tests/lib/isolate.py), so nothing here is shared between tests or with
# another checkout's run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export AUTOUPDATE_BUILD_DIR=${AUTOUPDATE_BUILD_DIR:-$ROOT/build}

bash "$ROOT/scripts/setup.sh"

# The preset cannot say "one job per core" (CMake 3.25 takes a number there):
# ctest reads the number from here. nproc counts the cores this process may
# use, so a run pinned with taskset takes as many jobs as it has cores.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The fuzz runs leave their figures here (scripts/native.sh); shown after the
# tests, above ctest's summary, which closes the output.
FUZZ_SUMMARY=$AUTOUPDATE_BUILD_DIR/native/fuzz-summary.txt
CTEST_LOG=$AUTOUPDATE_BUILD_DIR/ctest-output.log
rm -f "$FUZZ_SUMMARY"

# The test preset holds the run's settings; --test-dir picks this build folder.
cd "$ROOT"
set +e
ctest --preset windows-x64 --test-dir "$AUTOUPDATE_BUILD_DIR" "$@" 2>&1 | tee "$CTEST_LOG"
rc=${PIPESTATUS[0]}
set -e
if [ -s "$FUZZ_SUMMARY" ]; then
  echo
  echo "Fuzz runs (execs/s is libFuzzer's average over the run):"
  sed 's/^/  /' "$FUZZ_SUMMARY"
  echo
  # ctest's closing summary once more, so that it still ends the output.
  sed -n '/% tests passed, /,$p' "$CTEST_LOG"
fi
exit "$rc"
