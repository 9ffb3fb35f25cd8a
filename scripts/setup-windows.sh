#!/usr/bin/env bash
# Prepares a Debian 12 machine for the Windows cross-build: the mingw-w64 compiler, widl, Wine and
# the GoogleTest sources from Debian's packages, then jsoncpp, TinyXML and zlib (which decodes HTTP
# replies) cross-built from Debian's source packages. The built prefix is kept in the cache folder
# (scripts/cache-env.sh) under a key made of the packages' versions, so it is built once a machine;
# build/windows-deps/prefix links to it. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/cache-env.sh
# Bump when the recipe below changes, so that a cached prefix is rebuilt.
recipe=4

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)

packages=(
  cmake ninja-build pkg-config dpkg-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine libwine-dev googletest libcli11-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get "${apt_opts[@]}" update -qq
  updated=1
  $sudo apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# The versions apt would fetch now: a security update of one of them makes a new key.
version_of() { apt-cache policy "$1" | sed -n 's/^ *Candidate: *//p'; }
key="r$recipe"
for p in libjsoncpp-dev libtinyxml-dev zlib1g-dev g++-mingw-w64-x86-64-posix; do
  key="$key-${p%%-*}_$(version_of "$p")"
done
key=$(printf '%s' "$key" | tr -c 'A-Za-z0-9._+-' '_')
store=$tvx_cache_root/windows-deps
deps=$store/$key
prefix=$deps/prefix
link_prefix() {
  mkdir -p "$root/build/windows-deps"
  # A checkout that built its own prefix before the cache existed.
  [ -L "$root/build/windows-deps/prefix" ] || rm -rf "$root/build/windows-deps/prefix"
  ln -sfn "$prefix" "$root/build/windows-deps/prefix"
}
if [ -f "$prefix/.recipe" ]; then
  link_prefix
  exit 0
fi
mkdir -p "$store"
# One build at a time per machine; a second caller waits, then finds it done.
exec 9>"$store/.lock"
flock 9
if [ -f "$prefix/.recipe" ]; then
  link_prefix
  exit 0
fi

# Source packages need a deb-src entry: a copy of the binary entries with the type changed.
has_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! has_deb_src; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' \
      /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/tarvex-deb-src.sources >/dev/null
  else
    grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/tarvex-deb-src.list >/dev/null
  fi
  updated=0
fi
[ "$updated" -eq 1 ] || $sudo apt-get "${apt_opts[@]}" update -qq

rm -rf "$deps"
mkdir -p "$deps/src" "$prefix/lib/pkgconfig" "$prefix/include"
(cd "$deps/src" && apt-get "${apt_opts[@]}" source -qq --only-source libjsoncpp tinyxml >/dev/null)
# The newest zlib the mirror serves (a security update may be listed before the mirror has it).
fetched_zlib=0
for version in $(apt-cache showsrc zlib | sed -n 's/^Version: //p' | sort -rV | uniq); do
  if (cd "$deps/src" && apt-get "${apt_opts[@]}" source -qq --only-source "zlib=$version" \
        >/dev/null 2>&1); then
    fetched_zlib=1
    break
  fi
done
[ "$fetched_zlib" -eq 1 ] || { echo "setup-windows: no zlib source package could be fetched" >&2; exit 1; }

toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${TVX_JOBS:-$(nproc)}

# jsoncpp: its own CMake build, static only.
jsoncpp_src=$(find "$deps/src" -maxdepth 1 -type d -name 'libjsoncpp-*' -o -maxdepth 1 -type d \
  -name 'jsoncpp-*' | head -n1)
[ -n "$jsoncpp_src" ] || { echo "setup-windows: jsoncpp source not found" >&2; exit 1; }
cmake -S "$jsoncpp_src" -B "$deps/jsoncpp-build" -G Ninja --log-level=WARNING \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
  -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
  -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=OFF >/dev/null
cmake --build "$deps/jsoncpp-build" -j"$jobs" >/dev/null
cmake --install "$deps/jsoncpp-build" >/dev/null

# TinyXML: built as Debian's rules build it (three sources, the STL interface, the one header).
tinyxml_src=$(find "$deps/src" -maxdepth 1 -type d -name 'tinyxml-*' | head -n1)
[ -n "$tinyxml_src" ] || { echo "setup-windows: tinyxml source not found" >&2; exit 1; }
mkdir -p "$deps/tinyxml-build"
for f in tinyxml tinyxmlparser tinyxmlerror; do
  x86_64-w64-mingw32-g++-posix -O2 -DTIXML_USE_STL -c "$tinyxml_src/$f.cpp" \
    -o "$deps/tinyxml-build/$f.o"
done
x86_64-w64-mingw32-ar rcs "$prefix/lib/libtinyxml.a" "$deps/tinyxml-build"/*.o
cp "$tinyxml_src/tinyxml.h" "$prefix/include/"
cat >"$prefix/lib/pkgconfig/tinyxml.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: TinyXml
Description: simple, small, C++ XML parser (cross-built from Debian's source package)
Version: $(basename "$tinyxml_src" | sed 's/^tinyxml-//')
Libs: -L\${libdir} -ltinyxml
Cflags: -I\${includedir} -DTIXML_USE_STL
PC

# zlib: the library's own sources (Debian's source drops the win32 makefile), static only.
zlib_src=$(find "$deps/src" -maxdepth 1 -type d -name 'zlib-*' | head -n1)
[ -n "$zlib_src" ] || { echo "setup-windows: zlib source not found" >&2; exit 1; }
mkdir -p "$deps/zlib-build"
for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
  inftrees trees uncompr zutil; do
  x86_64-w64-mingw32-gcc-posix -O2 -c "$zlib_src/$f.c" -o "$deps/zlib-build/$f.o"
done
x86_64-w64-mingw32-ar rcs "$prefix/lib/libz.a" "$deps/zlib-build"/*.o
cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$prefix/include/"
cat >"$prefix/lib/pkgconfig/zlib.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library (cross-built from Debian's source package)
Version: $(basename "$zlib_src" | sed 's/^zlib-//')
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
PC

rm -rf "$deps/src" "$deps/jsoncpp-build" "$deps/tinyxml-build" "$deps/zlib-build"
echo "$recipe" >"$prefix/.recipe"
link_prefix
echo "setup-windows: jsoncpp, TinyXML and zlib cross-built into the cache ($key)"
