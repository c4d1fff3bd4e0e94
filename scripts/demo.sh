#!/usr/bin/env bash
# The main job: sets everything up, then runs autoupdate.exe under Wine and
# Xvfb against the local test update service and prints what happened.
# Screenshots land in artifacts/demo/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export AUTOUPDATE_BUILD_DIR=${AUTOUPDATE_BUILD_DIR:-$ROOT/build}
export AUTOUPDATE_SOURCE_DIR=$ROOT

bash "$ROOT/scripts/setup.sh"

WINENV_BUILD_DIR=$AUTOUPDATE_BUILD_DIR
. "$ROOT/scripts/winenv.sh"
winenv_start

PYTHONPATH="$ROOT/tests/lib" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$ROOT/scripts/demo.py"
