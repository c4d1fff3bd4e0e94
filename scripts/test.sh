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

cd "$AUTOUPDATE_BUILD_DIR"
ctest --output-on-failure --timeout 600 "$@"
