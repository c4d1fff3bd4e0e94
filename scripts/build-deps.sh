#!/usr/bin/env bash
# Cross-builds the third-party libraries as static x86-64 Windows libraries
# from Debian's own source packages, and links the result to ./.deps.
#
# The output is cached outside the repository, keyed by a hash of this recipe,
# so a second run on the same machine takes seconds.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST=x86_64-w64-mingw32
JOBS=$(nproc)
RECIPE_HASH=$(cat "$0" "$ROOT/cmake/mingw-w64-x86_64.cmake" "$ROOT"/scripts/patches/*.patch | sha256sum | cut -c1-16)
CACHE_ROOT=${AUTOUPDATE_DEPS_CACHE:-$HOME/.cache/autoupdate-deps}
PREFIX=$CACHE_ROOT/$RECIPE_HASH
WORK=$CACHE_ROOT/work-$RECIPE_HASH
SYSROOT=/usr/$HOST
# The folder OpenSSL names for its configuration and certificates (see below).
OPENSSL_WINDOWS_DIR="C:/Program Files/Common Files/SSL"

log() { printf '[deps] %s\n' "$*"; }

# Runs a build step with its output in a log file, shown only when it fails.
quiet() {
  local logfile="$WORK/step.log"
  if ! "$@" >"$logfile" 2>&1; then
    tail -n 60 "$logfile" >&2
    echo "[deps] failed: $*" >&2
    exit 1
  fi
}

link_result() {
  ln -sfn "$PREFIX" "$ROOT/.deps"
  log "dependencies ready in .deps"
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

CMAKE_CROSS=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$PREFIX"
  -DCMAKE_PREFIX_PATH="$PREFIX"
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
)

# ---------------------------------------------------------------- OpenSSL
if [ ! -f "$PREFIX/lib/libssl.a" ]; then
  log "OpenSSL"
  src=$(fetch_source openssl openssl-)
  ( cd "$src"
    # OpenSSL loads no code of its own at run time (no engines, no provider
    # modules, no DSO support at all), and the folders it names are Windows
    # folders that only an administrator can write to. Left to itself, a
    # build with --prefix names the prefix's folders on the build machine,
    # which Windows reads as folders at the root of the current drive, where
    # any user may create them. The updater never reads OpenSSL's
    # configuration file (app/StartupHardening.cpp); these names are what
    # remains compiled in. --openssldir cannot take a drive path here:
    # Configure, running on Linux, would take it as relative to the prefix.
    ./Configure mingw64 no-shared no-tests no-engine no-module no-dso no-legacy \
      --cross-compile-prefix=$HOST- --prefix="$PREFIX" --libdir=lib >/dev/null
    dirs=(OPENSSLDIR="$OPENSSL_WINDOWS_DIR" ENGINESDIR="$OPENSSL_WINDOWS_DIR/engines-3"
          MODULESDIR="$OPENSSL_WINDOWS_DIR/ossl-modules")
    # The "built on" date in the library is the source package's, not the
    # build's, so that a rebuild of the same recipe gives the same bytes.
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -STimestamp)
    export SOURCE_DATE_EPOCH
    make -j"$JOBS" "${dirs[@]}" build_libs >/dev/null
    make "${dirs[@]}" install_dev >/dev/null )
fi

# ---------------------------------------------------------------- libcurl (and curl.exe for benchmarks)
if [ ! -f "$PREFIX/lib/libcurl.a" ] || [ ! -f "$PREFIX/bin/curl-unpatched.exe" ]; then
  log "curl"
  src=$(fetch_source curl curl-)
  ( cd "$src"
    # Downloads run with OpenSSL's read-ahead (one socket read for many TLS
    # records, which is most of the download time under Wine). libcurl 7.88
    # asks OpenSSL only SSL_pending(), which does not count records that
    # read-ahead holds undecrypted, and would then wait on a socket that a
    # keep-alive server has gone quiet on. The patch reports data as pending
    # after every read that returned some, until a read would block (as later
    # libcurl releases do): buffered records are never left behind, and a
    # busy socket is read on without a poll before each read.
    if [ ! -f .read-ahead-patched ]; then
      patch -p1 --forward <"$ROOT/scripts/patches/curl-openssl-read-ahead-pending.patch" >/dev/null
      touch .read-ahead-patched
    fi
    # libcurl writes every TLS session secret to the file that the variable
    # SSLKEYLOGFILE names; the patch makes it read no such variable.
    if [ ! -f .keylog-patched ]; then
      patch -p1 --forward <"$ROOT/scripts/patches/curl-no-keylog-from-environment.patch" >/dev/null
      touch .keylog-patched
    fi
    [ -x configure ] || autoreconf -fi >/dev/null 2>&1
    # SSPI (and with it NTLM and Negotiate) for proxy authentication with the
    # logged-on user's own logon; TLS stays OpenSSL's. libcurl's own start of
    # OpenSSL loads no configuration file either.
    PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" \
    CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib -static" \
    LIBS="-lssl -lcrypto -lz -lws2_32 -lcrypt32 -lbcrypt -luser32 -ladvapi32" \
    ./configure --host=$HOST --prefix="$PREFIX" \
      --disable-shared --enable-static \
      --with-openssl="$PREFIX" --with-zlib="$SYSROOT" \
      --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-nghttp3 \
      --without-libidn2 --without-librtmp --without-libssh2 --without-libgsasl \
      --without-ca-bundle --without-ca-path \
      --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
      --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
      --disable-gopher --disable-mqtt --disable-ftp --disable-file --disable-manual \
      --disable-docs --disable-alt-svc --disable-unix-sockets --enable-sspi \
      --disable-openssl-auto-load-config >/dev/null
    make -j"$JOBS" -C lib >/dev/null
    make -j"$JOBS" -C src >/dev/null
    make -C lib install >/dev/null
    make -C include install >/dev/null
    install -m 0755 src/curl.exe "$PREFIX/bin/curl.exe" 2>/dev/null || { mkdir -p "$PREFIX/bin"; install -m 0755 src/curl.exe "$PREFIX/bin/curl.exe"; }
    # The same curl.exe without the patch, which the benchmark measures
    # beside: a copy of the built tree with the patch taken back, so only the
    # patched file is compiled again.
    rm -rf ../unpatched-curl
    cp -a . ../unpatched-curl
    cd ../unpatched-curl
    patch -p1 -R <"$ROOT/scripts/patches/curl-openssl-read-ahead-pending.patch" >/dev/null
    make -j"$JOBS" -C lib >/dev/null
    make -j"$JOBS" -C src >/dev/null
    install -m 0755 src/curl.exe "$PREFIX/bin/curl-unpatched.exe" )
fi

# ---------------------------------------------------------------- zlib (for CMake consumers)
# zlib itself comes from libz-mingw-w64-dev in the mingw sysroot.

# ---------------------------------------------------------------- jsoncpp
if [ ! -f "$PREFIX/lib/libjsoncpp.a" ]; then
  log "jsoncpp"
  src=$(fetch_source libjsoncpp libjsoncpp-)
  cmake -S "$src" -B build-jsoncpp "${CMAKE_CROSS[@]}" \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=OFF \
    -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF >/dev/null
  quiet cmake --build build-jsoncpp -j"$JOBS"
  quiet cmake --install build-jsoncpp
fi

# ---------------------------------------------------------------- Crypto++
if [ ! -f "$PREFIX/lib/libcryptopp.a" ]; then
  log "Crypto++"
  src=$(fetch_source libcrypto++ libcrypto++-)
  ( cd "$src"
    make -f GNUmakefile-cross -j"$JOBS" static \
      CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib \
      CXXFLAGS="-DNDEBUG -O2 -pipe" >/dev/null
    mkdir -p "$PREFIX/include/cryptopp"
    cp ./*.h "$PREFIX/include/cryptopp/"
    cp libcryptopp.a "$PREFIX/lib/" )
fi

# ---------------------------------------------------------------- libzip
if [ ! -f "$PREFIX/lib/libzip.a" ]; then
  log "libzip"
  src=$(fetch_source libzip libzip-)
  cmake -S "$src" -B build-libzip "${CMAKE_CROSS[@]}" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
  quiet cmake --build build-libzip -j"$JOBS"
  quiet cmake --install build-libzip
fi

# ---------------------------------------------------------------- expat (layout XML)
# Built with DTD support: Debian's security updates of expat 2.5 call the
# root-parser helper of the allocation accounting from code that is compiled
# without XML_DTD too, and a build without it fails to link. Those updates
# also test "#if XML_DTD == 1", which the CMake build's configuration header
# defines empty: the patch gives it the value 1, as the autotools build does.
# Expat bounds entity expansion itself, and the layouts are the program's own
# resources.
if [ ! -f "$PREFIX/lib/libexpat.a" ] && [ ! -f "$PREFIX/lib/libexpatMD.a" ]; then
  log "expat"
  src=$(fetch_source expat expat-)
  if [ ! -f "$src/.dtd-value-patched" ]; then
    ( cd "$src" && patch -p1 --forward <"$ROOT/scripts/patches/expat-config-dtd-value.patch" >/dev/null )
    touch "$src/.dtd-value-patched"
  fi
  esrc=$src
  [ -f "$src/expat/CMakeLists.txt" ] && esrc=$src/expat
  cmake -S "$esrc" -B build-expat "${CMAKE_CROSS[@]}" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
    -DEXPAT_DTD=ON -DEXPAT_NS=OFF >/dev/null
  quiet cmake --build build-expat -j"$JOBS"
  quiet cmake --install build-expat
  [ -f "$PREFIX/lib/libexpat.a" ] || cp "$PREFIX"/lib/libexpat*.a "$PREFIX/lib/libexpat.a"
fi

# ---------------------------------------------------------------- GoogleTest
if [ ! -f "$PREFIX/lib/libgtest.a" ]; then
  log "googletest"
  src=$(fetch_source googletest googletest-)
  cmake -S "$src" -B build-gtest "${CMAKE_CROSS[@]}" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF >/dev/null
  quiet cmake --build build-gtest -j"$JOBS"
  quiet cmake --install build-gtest
fi

touch "$PREFIX/.complete"
rm -rf "$WORK"
link_result
