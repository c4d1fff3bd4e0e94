#!/usr/bin/env bash
# Prints the package installation's figures, each beside a reference measured
# in the same run: download throughput of a 1 GiB package (HttpClient with the
# progress window, a floor program on OpenSSL directly, and curl.exe from the
# same libcurl with our patch and without it, all under Wine, and
# the native curl; nginx serves it over HTTPS on loopback), peak memory of the
# download stage, and installation time of 5,000 files against a floor
# program of the same file-system calls and against unzip(1).
# Run after scripts/setup.sh. Needs about 4 GB of free disk space.
# Extra arguments go to scripts/bench_install.py (for example --size-mib 256).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export AUTOUPDATE_BUILD_DIR=${AUTOUPDATE_BUILD_DIR:-$ROOT/build}

command -v nginx >/dev/null || bash "$ROOT/scripts/install-packages.sh"
[ -f "$AUTOUPDATE_BUILD_DIR/CMakeCache.txt" ] || bash "$ROOT/scripts/setup.sh"
cmake --build "$AUTOUPDATE_BUILD_DIR" --target install_bench tls_floor file_floor >/dev/null

WINENV_BUILD_DIR=$AUTOUPDATE_BUILD_DIR
. "$ROOT/scripts/winenv.sh"
winenv_start

/usr/bin/python3 "$ROOT/scripts/bench_install.py" \
  --build-dir "$AUTOUPDATE_BUILD_DIR" --curl-exe "$ROOT/.deps/bin/curl.exe" \
  --curl-unpatched-exe "$ROOT/.deps/bin/curl-unpatched.exe" "$@"
