#!/usr/bin/env bash
# A long run of the between-runs explorer (tests/e2e/between_runs_explorer.py)
# against this build:
#
#   bash scripts/explore.sh SECONDS [SEED]        the six fixed cases, then the
#                                                 walk of SEED (default: a new
#                                                 one, printed) for SECONDS
#   bash scripts/explore.sh [--seed SEED] --case N   one case again alone (a walk
#                                                 index of SEED, or F1 to F6)
#
# Other arguments go to the explorer (--help lists them). Each failure prints
# the command that runs its case again.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export AUTOUPDATE_BUILD_DIR=${AUTOUPDATE_BUILD_DIR:-$ROOT/build}
[ $# -ge 1 ] || { sed -n '2,13p' "$0" >&2; exit 2; }
args=("$@")
if [[ $1 =~ ^[0-9]+$ ]]; then
  args=(--seconds "$1")
  [ $# -ge 2 ] && args+=(--seed "$2")
  args+=("${@:3}")
fi

bash "$ROOT/scripts/setup.sh"

# Alone in its world, as a test is (tests/lib/isolate.py): its own network
# namespace (the service port is its own), Wine prefix and display, so that
# it runs beside the test suite or another walk.
export AUTOUPDATE_SOURCE_DIR=$ROOT PYTHONPATH=$ROOT/tests/lib PYTHONDONTWRITEBYTECODE=1
python3 "$ROOT/tests/lib/isolate.py" --make-template
python3 "$ROOT/tests/lib/isolate.py" --name explore -- \
  python3 "$ROOT/tests/e2e/between_runs_explorer.py" "${args[@]}"
