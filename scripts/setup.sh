#!/usr/bin/env bash
# Installs every build and test dependency of both presets on a Debian machine.
# Idempotent: packages already present and the MinGW prefix already built are skipped.
set -euo pipefail

PREFIX="${KOVRA_DEPS:-/opt/kovra-deps/mingw32}"
SRCDIR="${KOVRA_DEPS_SRC:-/opt/kovra-deps/src}"
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  g++-multilib cmake ninja-build make pkg-config
  zlib1g-dev:i386 libtinyxml-dev:i386 googletest
  binutils binutils-mipsel-linux-gnu clang libclang-rt-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix libz-mingw-w64-dev
  wine wine32:i386 xvfb x11-apps imagemagick
  gettext dpkg-dev
  libxml2-utils python3 gzip xorriso genisoimage
  ffmpeg
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Source packages for the MinGW builds of TinyXML and libintl.
have_deb_src() {
  grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list
}
fetch_sources() {
  if ! have_deb_src; then
    local src=/etc/apt/sources.list.d/debian.sources
    if [ -f "$src" ]; then
      sed 's/^Types: deb$/Types: deb-src/' "$src" | $SUDO tee /etc/apt/sources.list.d/kovra-deb-src.sources >/dev/null
    else
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee /etc/apt/sources.list.d/kovra-deb-src.list >/dev/null
    fi
    $SUDO apt-get update -q
  fi
  mkdir -p "$SRCDIR"
  (cd "$SRCDIR" && apt-get source --download-only "$@")
}

MINGW_CC=i686-w64-mingw32-gcc-posix
MINGW_CXX=i686-w64-mingw32-g++-posix

if [ ! -f "$PREFIX/lib/libtinyxml.a" ] || [ ! -f "$PREFIX/lib/libintl.a" ]; then
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  ls "$SRCDIR"/tinyxml_*.dsc >/dev/null 2>&1 && ls "$SRCDIR"/gettext_*.dsc >/dev/null 2>&1 || fetch_sources tinyxml gettext
fi

if [ ! -f "$PREFIX/lib/libtinyxml.a" ]; then
  work=$(mktemp -d)
  (cd "$work" && dpkg-source -x --no-check "$SRCDIR"/tinyxml_*.dsc tx >/dev/null)
  for f in tinyxml tinystr tinyxmlerror tinyxmlparser; do
    $MINGW_CXX -O2 -DTIXML_USE_STL -c "$work/tx/$f.cpp" -o "$work/$f.o"
  done
  i686-w64-mingw32-ar rcs "$PREFIX/lib/libtinyxml.a" "$work"/*.o
  cp "$work/tx/tinyxml.h" "$work/tx/tinystr.h" "$PREFIX/include/"
  rm -rf "$work"
fi

if [ ! -f "$PREFIX/lib/libintl.a" ]; then
  work=$(mktemp -d)
  (cd "$work" && dpkg-source -x --no-check --skip-patches "$SRCDIR"/gettext_*.dsc gt >/dev/null)
  (cd "$work/gt/gettext-runtime" &&
    CC=$MINGW_CC CXX=$MINGW_CXX ./configure --host=i686-w64-mingw32 --prefix="$PREFIX" \
      --disable-shared --enable-static --disable-java --disable-csharp --disable-libasprintf \
      --disable-openmp >/dev/null)
  # The upstream tarball's generated files are current; never regenerate them.
  autotools="ACLOCAL=true AUTOCONF=true AUTOMAKE=true AUTOHEADER=true"
  make -C "$work/gt/gettext-runtime/intl" -j"$(nproc)" $autotools >/dev/null
  make -C "$work/gt/gettext-runtime/intl" install $autotools >/dev/null
  rm -rf "$work"
fi

echo "setup: dependencies ready (MinGW prefix $PREFIX)"
