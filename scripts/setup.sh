#!/usr/bin/env bash
# Installs the toolchain and tools, cross-builds the dependencies and builds
# autoupdate.exe with its tests. Safe to run again: finished steps are skipped.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${AUTOUPDATE_BUILD_DIR:-$ROOT/build}

bash "$ROOT/scripts/install-packages.sh"
# Two checkouts set up at once share the dependency cache: one builds, the
# other waits for it and then finds the result there.
DEPS_CACHE=${AUTOUPDATE_DEPS_CACHE:-$HOME/.cache/autoupdate-deps}
mkdir -p "$DEPS_CACHE"
flock "$DEPS_CACHE/.build.lock" bash "$ROOT/scripts/build-deps.sh"

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake --preset windows-x64 -B "$BUILD_DIR" -S "$ROOT" >/dev/null
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
