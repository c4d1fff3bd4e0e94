#!/usr/bin/env bash
# Builds everything and runs every test under Wine and Xvfb.
# Extra arguments go to ctest (for example -R HttpClient).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export AUTOUPDATE_BUILD_DIR=${AUTOUPDATE_BUILD_DIR:-$ROOT/build}

bash "$ROOT/scripts/setup.sh"

WINENV_BUILD_DIR=$AUTOUPDATE_BUILD_DIR
. "$ROOT/scripts/winenv.sh"
winenv_start

# The test preset holds the run's settings; --test-dir picks this build folder.
cd "$ROOT"
ctest --preset windows-x64 --test-dir "$AUTOUPDATE_BUILD_DIR" "$@"
