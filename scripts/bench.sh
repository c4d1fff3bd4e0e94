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
#
# With --link RTTms,LOSS%,RATEmbit (for example --link 200ms,1%,100mbit; may
# be given more than once) it measures instead a package download across an
# emulated line between two network namespaces (tests/lib/linkemu.py): the
# updater, the updater held to one stream, aria2c and curl.exe; extra
# arguments then go to scripts/bench_link.py (for example --size-mib 16).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export AUTOUPDATE_BUILD_DIR=${AUTOUPDATE_BUILD_DIR:-$ROOT/build}

link=0
for arg in "$@"; do
  case "$arg" in --link|--link=*) link=1 ;; esac
done

command -v nginx >/dev/null || bash "$ROOT/scripts/install-packages.sh"
[ "$link" = 0 ] || command -v aria2c >/dev/null || bash "$ROOT/scripts/install-packages.sh"
[ -f "$AUTOUPDATE_BUILD_DIR/CMakeCache.txt" ] || bash "$ROOT/scripts/setup.sh"
if [ "$link" = 1 ]; then
  cmake --build "$AUTOUPDATE_BUILD_DIR" -j8 >/dev/null
else
  cmake --build "$AUTOUPDATE_BUILD_DIR" --target install_bench tls_floor file_floor >/dev/null
fi

WINENV_BUILD_DIR=$AUTOUPDATE_BUILD_DIR
. "$ROOT/scripts/winenv.sh"
winenv_start

if [ "$link" = 1 ]; then
  # "One stream" is a second build of the updater with the parallel setting
  # at 1 and every other setting as the build's; a build without the setting
  # has no parallel ranges, and its run stands for both.
  one_stream=()
  cache=$AUTOUPDATE_BUILD_DIR/CMakeCache.txt
  if grep -q '^AUTOUPDATE_PARALLEL_RANGES:' "$cache"; then
    one_dir=$AUTOUPDATE_BUILD_DIR-onestream
    defs=()
    while IFS= read -r line; do
      defs+=("-D$line")
    done < <(grep -E '^AUTOUPDATE_[A-Z0-9_]+:(STRING|BOOL)=' "$cache" | grep -v '^AUTOUPDATE_PARALLEL_RANGES:' |
             sed -E 's/^([A-Z0-9_]+):[A-Z]+=/\1=/')
    cmake --preset windows-x64 -S "$ROOT" -B "$one_dir" "${defs[@]}" -DAUTOUPDATE_PARALLEL_RANGES=1 >/dev/null
    cmake --build "$one_dir" --target autoupdate -j8 >/dev/null
    one_stream=(--one-stream-exe "$one_dir/autoupdate.exe")
  fi
  /usr/bin/python3 "$ROOT/scripts/bench_link.py" --build-dir "$AUTOUPDATE_BUILD_DIR" \
    --curl-exe "$ROOT/.deps/bin/curl.exe" "${one_stream[@]}" "$@"
  exit
fi

/usr/bin/python3 "$ROOT/scripts/bench_install.py" \
  --build-dir "$AUTOUPDATE_BUILD_DIR" --curl-exe "$ROOT/.deps/bin/curl.exe" \
  --curl-unpatched-exe "$ROOT/.deps/bin/curl-unpatched.exe" "$@"
