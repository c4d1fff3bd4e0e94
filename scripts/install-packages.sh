#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PKGS=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev
  cmake ninja-build make dpkg-dev pkg-config perl autoconf automake libtool
  wine wine64 xvfb xauth x11-apps xdotool imagemagick
  locales fonts-wqy-microhei fonts-dejavu-core
  python3 python3-pil openssl osslsigncode zip unzip curl nginx-light procps patch
  # A real HTTP proxy for the proxy tests (started by the tests themselves).
  tinyproxy
  # The emulated line of tests/lib/linkemu.py (ip, nsenter) and the reference
  # download manager of its benchmark (scripts/bench.sh --link).
  iproute2 util-linux aria2
  # Packets dropped, and a port sent across the line, inside a test's own
  # network namespace (tests/e2e/unanswered_test.py).
  nftables
  # The native build of the plain logic (tests/native): clang, its sanitizer
  # and fuzzer runtimes, GoogleTest and zlib for libzip.
  clang-14 libclang-rt-14-dev libfuzzer-14-dev libgtest-dev zlib1g-dev
  # libcrypto for the native build's SHA-256 and Ed25519, and an independent
  # Ed25519 implementation that signs the test packages.
  libssl-dev python3-cryptography
  # libzip for the publisher's tool built for Linux by itself (publish/).
  libzip-dev
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source packages need deb-src entries: derive them from the existing deb entries.
need_src=1
if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
  need_src=0
fi
if [ "$need_src" = 1 ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/autoupdate-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/autoupdate-src.list
  fi
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" = 1 ]; then
  apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locales the language tests run under.
want_locales="en_US.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8 zh_SG.UTF-8 zh_HK.UTF-8 de_DE.UTF-8"
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
regen=0
for l in $want_locales; do
  k=$(echo "$l" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  if ! echo "$have" | grep -qx "$k"; then
    sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$l UTF-8" /etc/locale.gen || echo "$l UTF-8" >> /etc/locale.gen
    regen=1
  fi
done
[ "$regen" = 1 ] && locale-gen >/dev/null
exit 0
