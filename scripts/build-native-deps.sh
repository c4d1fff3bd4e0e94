#!/usr/bin/env bash
# Builds libzip and jsoncpp natively for Linux from Debian's own source
# packages, with clang and the fuzzer's coverage and sanitizer flags, so that
# the native tests and the fuzz targets (tests/native) see inside them. Links
# the result to ./.deps-native.
#
# The output is cached outside the repository beside the cross-built
# dependencies, keyed by a hash of this recipe.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=$(nproc)
RECIPE_HASH=$(sha256sum <"$0" | cut -c1-16)
CACHE_ROOT=${AUTOUPDATE_DEPS_CACHE:-$HOME/.cache/autoupdate-deps}
PREFIX=$CACHE_ROOT/native-$RECIPE_HASH
WORK=$CACHE_ROOT/work-native-$RECIPE_HASH

# Coverage for the fuzzer without its main, AddressSanitizer and
# UndefinedBehaviorSanitizer: the same flags the product files get natively.
SANITIZE="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CFLAGS_NATIVE="-O1 -g -fno-omit-frame-pointer $SANITIZE"

log() { printf '[native-deps] %s\n' "$*"; }

quiet() {
  local logfile="$WORK/step.log"
  if ! "$@" >"$logfile" 2>&1; then
    tail -n 60 "$logfile" >&2
    echo "[native-deps] failed: $*" >&2
    exit 1
  fi
}

link_result() {
  ln -sfn "$PREFIX" "$ROOT/.deps-native"
  log "native dependencies ready in .deps-native"
}

if [ -f "$PREFIX/.complete" ]; then
  link_result
  exit 0
fi

mkdir -p "$PREFIX" "$WORK"
cd "$WORK"

# Fetches and unpacks one source package; tries every version apt knows,
# newest first, since a mirror may lack the newest one's files.
fetch_source() {
  local pkg=$1 dir
  dir=$(find . -maxdepth 1 -type d -name "${2}*" | head -n1)
  if [ -n "$dir" ] && [ -f "$dir/.unpacked" ]; then echo "$dir"; return; fi
  local versions
  versions=$(apt-cache showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -rV | uniq)
  for v in $versions; do
    if apt-get source -qq "$pkg=$v" >/dev/null 2>&1; then
      dir=$(find . -maxdepth 1 -type d -name "${2}*" | head -n1)
      touch "$dir/.unpacked"
      echo "$dir"
      return
    fi
    rm -rf ./"${2}"* ./"${pkg}"_* 2>/dev/null || true
  done
  echo "cannot fetch source package $pkg" >&2
  exit 1
}

CMAKE_NATIVE=(
  -G Ninja
  -DCMAKE_C_COMPILER=clang-14
  -DCMAKE_CXX_COMPILER=clang++-14
  -DCMAKE_BUILD_TYPE=None
  "-DCMAKE_C_FLAGS=$CFLAGS_NATIVE"
  "-DCMAKE_CXX_FLAGS=$CFLAGS_NATIVE"
  "-DCMAKE_EXE_LINKER_FLAGS=$SANITIZE"
  -DCMAKE_INSTALL_PREFIX="$PREFIX"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_PREFIX_PATH="$PREFIX"
  -DBUILD_SHARED_LIBS=OFF
)

# ---------------------------------------------------------------- libzip
# Only deflate (Debian's zlib): what the product's build enables too.
if [ ! -f "$PREFIX/lib/libzip.a" ]; then
  log "libzip"
  src=$(fetch_source libzip libzip-)
  cmake -S "$src" -B build-libzip "${CMAKE_NATIVE[@]}" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
  quiet cmake --build build-libzip -j"$JOBS"
  quiet cmake --install build-libzip
fi

# ---------------------------------------------------------------- jsoncpp
if [ ! -f "$PREFIX/lib/libjsoncpp.a" ]; then
  log "jsoncpp"
  src=$(fetch_source libjsoncpp libjsoncpp-)
  cmake -S "$src" -B build-jsoncpp "${CMAKE_NATIVE[@]}" \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=OFF \
    -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF >/dev/null
  quiet cmake --build build-jsoncpp -j"$JOBS"
  quiet cmake --install build-jsoncpp
fi

touch "$PREFIX/.complete"
rm -rf "$WORK"
link_result
