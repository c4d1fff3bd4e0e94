#!/usr/bin/env bash
# A long run of one fuzz target (tests/native/fuzz):
#
#   bash scripts/fuzz.sh TARGET [SECONDS]      (default one hour)
#
# TARGET is one of update_answer, ledger_selection, entry_name, zip_archive,
# proxy_rules, install_journal, range_headers, partial_ranges.
# New inputs go to <build>/native/corpus/TARGET and are used again by later
# runs; a finding stops the run and leaves its input in
# <build>/native/findings/TARGET/: reproduce it with
# <build>/native/fuzz_TARGET FILE, and keep it as a case of the unit tests.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
DIR=${AUTOUPDATE_BUILD_DIR:-$ROOT/build}/native

bash "$ROOT/scripts/install-packages.sh"
bash "$ROOT/scripts/native.sh" build "$DIR"
exec bash "$ROOT/scripts/native.sh" fuzz "$DIR" "$1" "${2:-3600}"
