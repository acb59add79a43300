#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs, then configures and builds both lanes:
# the Linux build into build/ and the Windows cross build (mingw-w64, tested under Wine) into
# build-windows/. Safe to run again: packages already installed, dependencies already in the
# cache and an up-to-date build are left alone.
#
# Environment:
#   LARKMOOR_DEPS_CACHE         dependency cache folder (default: $XDG_CACHE_HOME/larkmoor-deps)
#   LARKMOOR_BUILD_DIR          Linux build folder (default: build/ in the checkout)
#   LARKMOOR_WINDOWS_BUILD_DIR  Windows build folder (default: build-windows/ in the checkout)
#   LARKMOOR_WINDOWS            0 leaves the Windows lane out (default: 1)
#   LARKMOOR_JOBS               parallel build jobs (default: nproc)
#   LARKMOOR_SANITIZE           0 leaves out the AddressSanitizer + UndefinedBehaviorSanitizer
#                               build of the core components (default: 1)
#   LARKMOOR_ASAN_BUILD_DIR     its folder (default: build-asan/ in the checkout)
#   LARKMOOR_FUZZ               0 leaves out the fuzz targets' clang build (default: as
#                               LARKMOOR_SANITIZE)
#   LARKMOOR_FUZZ_BUILD_DIR     its folder (default: build-fuzz/ in the checkout)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${LARKMOOR_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/larkmoor-deps}
BUILD=${LARKMOOR_BUILD_DIR:-$ROOT/build}
WIN_BUILD=${LARKMOOR_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
WINDOWS=${LARKMOOR_WINDOWS:-1}
JOBS=${LARKMOOR_JOBS:-$(nproc)}
SANITIZE=${LARKMOOR_SANITIZE:-1}
ASAN_BUILD=${LARKMOOR_ASAN_BUILD_DIR:-$ROOT/build-asan}
# The components built under ASan + UBSan, whose unit and gpu tests (and the sample's runs of
# the built program) scripts/test.sh also runs there: all of them, the launcher and the readers
# of outside input among them.
ASAN_COMPONENTS=all
DEPS_FILE=$CACHE/deps-linux.cmake
WIN_DEPS_FILE=$CACHE/deps-windows.cmake
TOOLCHAIN=$ROOT/cmake/toolchain-mingw64.cmake

# Components of the Windows lane: those proven to cross-build and pass under Wine. A component
# joins this list once it does (rex_app, and main which links it, wait for rex_app's end-to-end
# tests to start the program without a POSIX shell).
WINDOWS_COMPONENTS="os launcher launcher_controls launcher_install launcher_profiles launcher_update runtime generated gfx gpu_plugin vendor profile_store gpu_model shader rex_app renderer main deps"

log() { echo "[setup] $*"; }
die() { echo "[setup] error: $*" >&2; exit 1; }

SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# --- Debian 12 packages -------------------------------------------------------------------
PACKAGES=(
  build-essential cmake ninja-build pkg-config git xz-utils ca-certificates
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers
  glslang-dev glslang-tools spirv-tools spirv-cross libspirv-cross-c-shared-dev spirv-headers
  libspdlog-dev libfmt-dev libtomlplusplus-dev libxxhash-dev nlohmann-json3-dev libstb-dev
  libcurl4-openssl-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zip curl
  xvfb xauth x11-apps xdotool imagemagick python3
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev libxss-dev
  libxkbcommon-dev libxtst-dev libxinerama-dev libgl-dev libegl-dev
  libasound2-dev libpulse-dev libudev-dev libdbus-1-dev
)
# The Windows lane: the cross compiler (posix thread model) and Wine to run its programs.
if [ "$WINDOWS" != 0 ]; then
  PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
             wine wine64 libvulkan1 util-linux)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm fetches the fonts; the machine may already have Node.js from elsewhere.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${#missing[@]} Debian packages"
  $SUDO apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Dependencies from Debian's newer suites, kept in the cache -----------------------------
# Everything a previous run put in the cache is listed in $DEPS_FILE; when all of it is still
# there, nothing is fetched or rebuilt.
deps_present() { # [deps file]
  local file=${1:-$DEPS_FILE} d
  [ -f "$file" ] || return 1
  for d in $(sed -n 's/^set([A-Z0-9_]* "\(.*\)")$/\1/p' "$file"); do
    [ -e "$d" ] || return 1
  done
}

APT_DIR=$CACHE/apt
APT_OPTS=(
  -o "Dir::State=$APT_DIR" -o "Dir::State::lists=$APT_DIR/lists"
  -o "Dir::State::status=$APT_DIR/status" -o "Dir::Cache=$APT_DIR"
  -o "Dir::Cache::archives=$APT_DIR/archives" -o "Dir::Etc::sourcelist=$APT_DIR/sources.list"
  -o "Dir::Etc::sourceparts=$APT_DIR/sources.list.d" -o "Dir::Etc::preferencesparts=$APT_DIR/preferences.d"
  -o "APT::Sandbox::User=root" -q
)

# The Debian address comes from the machine's own apt sources; none is written here.
debian_address() {
  local uri=
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^(https?|ftp):/) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || die "no Debian address found in the system's apt sources"
  echo "$uri"
}

APT_UPDATED=
private_apt_update() {
  [ -z "$APT_UPDATED" ] || return 0
  APT_UPDATED=1
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/archives/partial" "$APT_DIR/sources.list.d" \
    "$APT_DIR/preferences.d"
  : >"$APT_DIR/status"
  local uri key=/usr/share/keyrings/debian-archive-keyring.gpg
  uri=$(debian_address)
  cat >"$APT_DIR/sources.list" <<EOF
deb [signed-by=$key] $uri trixie main
deb-src [signed-by=$key] $uri trixie main
deb-src [signed-by=$key] $uri testing main
deb-src [signed-by=$key] $uri bookworm main
deb-src [signed-by=$key] $uri bookworm-updates main
EOF
  log "reading package lists of Debian's source suites"
  apt-get "${APT_OPTS[@]}" update >/dev/null
}

# Highest version of a source package whose version starts with the given prefix.
source_version() {
  apt-cache "${APT_OPTS[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' |
    grep "^$2" | sort -V | tail -n1 || true
}

upstream_version() { local v=${1#*:}; v=${v%-*}; echo "${v%+ds*}"; }

fetch_source() { # package/suite into the current folder
  apt-get "${APT_OPTS[@]}" source --download-only "$1" >/dev/null 2>&1 || die "could not fetch source $1"
}

build_sdl3() {
  local ver=$1 prefix=$2 work=$CACHE/work/sdl3
  rm -rf "$work" && mkdir -p "$work" && cd "$work"
  fetch_source "libsdl3=$ver"
  tar xf libsdl3_*.orig.tar.* && local src
  src=$(find . -maxdepth 1 -mindepth 1 -type d | head -n1)
  log "building SDL3 $ver"
  cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_WAYLAND=OFF -DSDL_X11=ON -DSDL_VULKAN=ON -DSDL_DISABLE_INSTALL_DOCS=ON >build.log 2>&1 ||
    { tail -n 30 build.log; die "SDL3 configure failed"; }
  cmake --build build -j "$JOBS" >>build.log 2>&1 || { tail -n 30 build.log; die "SDL3 build failed"; }
  cmake --install build >>build.log 2>&1 || die "SDL3 install failed"
  cd "$CACHE" && rm -rf "$work"
}

unpack_imgui() {
  local ver=$1 dest=$2 work=$CACHE/work/imgui
  rm -rf "$work" && mkdir -p "$work" && cd "$work"
  fetch_source "imgui=$ver"
  tar xf imgui_*.orig.tar.*
  local src
  src=$(find . -maxdepth 1 -mindepth 1 -type d | head -n1)
  grep -q '#define IMGUI_VERSION *"1\.92' "$src/imgui.h" || die "Dear ImGui $ver is not 1.92"
  rm -rf "$dest" && mkdir -p "$(dirname "$dest")" && mv "$src" "$dest"
  cd "$CACHE" && rm -rf "$work"
}

unpack_nanosvg() {
  local ver=$1 dest=$2 work=$CACHE/work/nanosvg
  rm -rf "$work" && mkdir -p "$work" && cd "$work"
  apt-get "${APT_OPTS[@]}" download "libnanosvg-dev=$ver" >/dev/null 2>&1 || die "could not fetch libnanosvg-dev"
  dpkg -x libnanosvg-dev_*.deb root
  rm -rf "$dest" && mkdir -p "$dest" && cp -r root/usr/include "$dest/"
  [ -f "$dest/include/nanosvg.h" ] || [ -f "$dest/include/nanosvg/nanosvg.h" ] || die "nanosvg.h missing"
  cd "$CACHE" && rm -rf "$work"
}

fetch_fonts() {
  local dest=$1 work=$CACHE/work/fonts
  rm -rf "$work" && mkdir -p "$work" && cd "$work"
  npm pack --silent "@expo-google-fonts/source-sans-3@$FONT_SANS_VER" "@expo-google-fonts/oswald@$FONT_OSWALD_VER" >/dev/null 2>&1 ||
    die "could not fetch the font packages"
  mkdir -p sans oswald "$dest.new"
  tar xzf expo-google-fonts-source-sans-3-*.tgz -C sans
  tar xzf expo-google-fonts-oswald-*.tgz -C oswald
  local f
  for f in 400Regular 500Medium 600SemiBold 700Bold; do
    cp "sans/package/$f/SourceSans3_$f.ttf" "$dest.new/"
  done
  for f in 500Medium 600SemiBold 700Bold; do
    cp "oswald/package/$f/Oswald_$f.ttf" "$dest.new/"
  done
  rm -rf "$dest" && mv "$dest.new" "$dest"
  cd "$CACHE" && rm -rf "$work"
}

mkdir -p "$CACHE"
if ! deps_present; then
  private_apt_update
  SDL_VER=$(source_version libsdl3 3.2)
  IMGUI_VER=$(source_version imgui 1.92)
  NANOSVG_VER=$(apt-cache "${APT_OPTS[@]}" show libnanosvg-dev | awk '/^Version:/ { print $2 }' | sort -V | tail -n1)
  FONT_SANS_VER=$(npm view --silent @expo-google-fonts/source-sans-3 version)
  FONT_OSWALD_VER=$(npm view --silent @expo-google-fonts/oswald version)
  [ -n "$SDL_VER" ] || die "no SDL3 3.2 source package found in Debian 13"
  [ -n "$IMGUI_VER" ] || die "no Dear ImGui source package found in Debian testing"
  [ -n "$NANOSVG_VER" ] || die "no libnanosvg-dev package found in Debian 13"

  SDL_DIR=$CACHE/sdl3-$(upstream_version "$SDL_VER")-linux
  IMGUI_DIR=$CACHE/imgui-$(upstream_version "$IMGUI_VER")
  NANOSVG_DIR=$CACHE/nanosvg-$(upstream_version "$NANOSVG_VER")
  FONTS_DIR=$CACHE/fonts-$FONT_SANS_VER-$FONT_OSWALD_VER

  # Plain `if` blocks, not `||` lists: `set -e` must stay in force inside the build steps.
  if [ ! -f "$SDL_DIR/.complete" ]; then build_sdl3 "$SDL_VER" "$SDL_DIR"; touch "$SDL_DIR/.complete"; fi
  if [ ! -f "$IMGUI_DIR/imgui.h" ]; then log "unpacking Dear ImGui $IMGUI_VER"; unpack_imgui "$IMGUI_VER" "$IMGUI_DIR"; fi
  if [ ! -d "$NANOSVG_DIR/include" ]; then log "unpacking nanosvg $NANOSVG_VER"; unpack_nanosvg "$NANOSVG_VER" "$NANOSVG_DIR"; fi
  if [ ! -f "$FONTS_DIR/SourceSans3_400Regular.ttf" ] || [ ! -f "$FONTS_DIR/Oswald_500Medium.ttf" ]; then log "fetching fonts"; fetch_fonts "$FONTS_DIR"; fi

  NANOSVG_INC=$NANOSVG_DIR/include
  [ -f "$NANOSVG_INC/nanosvg.h" ] || NANOSVG_INC=$NANOSVG_DIR/include/nanosvg
  cat >"$DEPS_FILE.tmp" <<EOF
# Written by scripts/setup.sh: the dependency prefix of the Linux lane.
set(LARKMOOR_SDL3_PREFIX "$SDL_DIR")
set(LARKMOOR_IMGUI_SOURCE_DIR "$IMGUI_DIR")
set(LARKMOOR_NANOSVG_INCLUDE_DIR "$NANOSVG_INC")
set(LARKMOOR_FONTS_DIR "$FONTS_DIR")
EOF
  mv "$DEPS_FILE.tmp" "$DEPS_FILE"
  rm -rf "$CACHE/work"
fi

# --- The Windows dependency prefix ------------------------------------------------------------
# Cross-built with the lane's toolchain file from the same Debian sources as the Linux lane:
# SDL3 from Debian's newer suite (ImGui's sources are shared with the Linux lane); glslang,
# SPIRV-Tools with SPIRV-Headers, SPIRV-Cross and Google Benchmark from Debian 12's source
# packages at the versions the Linux lane has installed; GoogleTest from the sources Debian
# ships in /usr/src. Header-only libraries are copied into an include folder of their own, so
# no Linux system header is ever on the cross compiler's path. libcurl and OpenSSL have no
# Windows build: WinHTTP and BCrypt stand in for them there.

# Source version of the Debian 12 package an installed binary package was built from.
installed_source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || die "package $1 is not installed"
}

# Unpacks a source package's orig tarball into the current folder and prints its folder.
unpack_source() { # package version
  apt-get "${APT_OPTS[@]}" source --download-only "$1=$2" >/dev/null 2>&1 ||
    die "could not fetch source $1 $2 from Debian 12"
  tar xf "$1"_*.orig.tar.*
  find . -maxdepth 1 -mindepth 1 -type d ! -name build | head -n1
}

# Configures, builds and installs one CMake project for Windows; the log is shown on failure.
cross_build() { # name source prefix [cmake args...]
  local name=$1 src=$2 prefix=$3
  shift 3
  log "cross-building $name for Windows"
  cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_TESTING=OFF "$@" \
    >build.log 2>&1 || { tail -n 30 build.log; die "$name configure failed (Windows)"; }
  cmake --build build -j "$JOBS" >>build.log 2>&1 || { tail -n 30 build.log; die "$name build failed (Windows)"; }
  cmake --install build >>build.log 2>&1 || { tail -n 30 build.log; die "$name install failed (Windows)"; }
}

in_work() { # name prefix: a fresh work folder to build in, and an empty prefix to install to
  WORK=$CACHE/work/$1
  rm -rf "$WORK" "$2" && mkdir -p "$WORK" && cd "$WORK"
}
done_work() { cd "$CACHE" && rm -rf "$WORK"; }

build_sdl3_windows() { # version prefix
  in_work sdl3-windows "$2"
  fetch_source "libsdl3=$1"
  tar xf libsdl3_*.orig.tar.*
  local src
  src=$(find . -maxdepth 1 -mindepth 1 -type d | head -n1)
  # Debian's source has the prebuilt shader blobs removed, so the Direct3D and GPU renderers
  # are left out; the launcher draws through its own Direct3D 11 device.
  cross_build "SDL3 $1" "$src" "$2" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF \
    -DSDL_TEST_LIBRARY=OFF -DSDL_EXAMPLES=OFF -DSDL_DISABLE_INSTALL_DOCS=ON -DSDL_VULKAN=ON \
    -DSDL_RENDER_D3D=OFF -DSDL_RENDER_D3D11=OFF -DSDL_RENDER_D3D12=OFF -DSDL_RENDER_GPU=OFF \
    -DSDL_GPU=OFF
  done_work
}

build_glslang_windows() { # version prefix
  in_work glslang-windows "$2"
  local src
  src=$(unpack_source glslang "$1")
  cross_build "glslang $1" "$src" "$2" -DBUILD_SHARED_LIBS=OFF -DENABLE_OPT=OFF \
    -DENABLE_GLSLANG_BINARIES=ON -DGLSLANG_TESTS=OFF -DENABLE_CTEST=OFF -DBUILD_EXTERNAL=OFF
  # Under mingw (MINGW_HAS_SECURE_API) glslang's public Common.h defines snprintf as
  # sprintf_s, which breaks every std::snprintf included after it (nlohmann json, fmt...).
  # Its own library is built; its users get the standard snprintf.
  sed -i 's/ || (defined(MINGW_HAS_SECURE_API) \&\& MINGW_HAS_SECURE_API)//' \
    "$2/include/glslang/Include/Common.h"
  ! grep -q MINGW_HAS_SECURE_API "$2/include/glslang/Include/Common.h" || die "glslang's Common.h not patched"
  done_work
}

# A SPIRV-Headers tree for SPIRV-Tools to build against (and install with it). The Debian
# mirror may no longer serve Debian 12's source of it; the headers are all there is to it, so
# then the Linux lane's installed package of the same version stands in, with a small CMake
# project that installs them the same way.
spirv_headers_tree() { # version dest
  mkdir -p "$2.fetch" && cd "$2.fetch"
  if apt-get "${APT_OPTS[@]}" source --download-only "spirv-headers=$1" >/dev/null 2>&1; then
    tar xf spirv-headers_*.orig.tar.*
    mv "$(find . -maxdepth 1 -mindepth 1 -type d | head -n1)" "$2"
  else
    [ "$(dpkg-query -W -f='${Version}' spirv-headers)" = "$1" ] || die "no SPIRV-Headers $1 to build with"
    log "SPIRV-Headers $1 source not on the mirror; using its installed headers"
    mkdir -p "$2/include" && cp -r /usr/include/spirv "$2/include/"
    cat >"$2/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.14)
project(SPIRV-Headers LANGUAGES NONE)
add_library(SPIRV-Headers INTERFACE)
target_include_directories(SPIRV-Headers INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
add_library(SPIRV-Headers::SPIRV-Headers ALIAS SPIRV-Headers)
install(DIRECTORY include/spirv DESTINATION include)
EOF
  fi
  cd .. && rm -rf "$2.fetch"
}

build_spirv_tools_windows() { # tools-version headers-version prefix
  in_work spirv-tools-windows "$3"
  local src
  src=$(unpack_source spirv-tools "$1")
  spirv_headers_tree "$2" "$WORK/spirv-headers"
  cross_build "SPIRV-Tools $1 (SPIRV-Headers $2)" "$src" "$3" \
    -DSPIRV-Headers_SOURCE_DIR="$WORK/spirv-headers" -DSPIRV_HEADERS_SKIP_EXAMPLES=ON \
    -DSPIRV_SKIP_TESTS=ON -DSPIRV_SKIP_EXECUTABLES=ON -DSPIRV_WERROR=OFF -DBUILD_SHARED_LIBS=OFF
  done_work
}

build_spirv_cross_windows() { # version prefix
  in_work spirv-cross-windows "$2"
  local src
  src=$(unpack_source spirv-cross "$1")
  cross_build "SPIRV-Cross $1" "$src" "$2" -DSPIRV_CROSS_SHARED=OFF -DSPIRV_CROSS_STATIC=ON \
    -DSPIRV_CROSS_CLI=OFF -DSPIRV_CROSS_ENABLE_TESTS=OFF
  done_work
}

build_googletest_windows() { # prefix
  in_work googletest-windows "$1"
  [ -f /usr/src/googletest/CMakeLists.txt ] || die "GoogleTest sources missing in /usr/src/googletest"
  # Windows threads, not winpthread: what GoogleTest's own Windows port expects.
  cross_build "GoogleTest" /usr/src/googletest "$1" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=ON
  done_work
}

build_benchmark_windows() { # version prefix
  in_work benchmark-windows "$2"
  local src
  src=$(unpack_source benchmark "$1")
  cross_build "Google Benchmark $1" "$src" "$2" -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF \
    -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF
  done_work
}

# Header-only libraries, as the Linux lane's Debian packages ship them.
WINDOWS_HEADER_PACKAGES=(libtomlplusplus-dev nlohmann-json3-dev libxxhash-dev libstb-dev
                         libvulkan-dev libfmt-dev libspdlog-dev)
copy_windows_headers() { # nanosvg-include-dir dest
  local dest=$2 inc
  rm -rf "$dest.new" && mkdir -p "$dest.new/include/nanosvg"
  inc=$dest.new/include
  cp -r /usr/include/toml++ /usr/include/nlohmann /usr/include/stb /usr/include/fmt \
    /usr/include/spdlog /usr/include/vulkan /usr/include/vk_video "$inc/"
  cp /usr/include/xxhash.h /usr/include/xxh3.h "$inc/"
  cp "$1"/nanosvg*.h "$inc/nanosvg/"
  rm -rf "$dest" && mv "$dest.new" "$dest"
}

windows_deps() {
  # ImGui's sources, nanosvg and the fonts are the Linux lane's.
  local imgui_dir nanosvg_inc fonts_dir
  imgui_dir=$(sed -n 's/^set(LARKMOOR_IMGUI_SOURCE_DIR "\(.*\)")$/\1/p' "$DEPS_FILE")
  nanosvg_inc=$(sed -n 's/^set(LARKMOOR_NANOSVG_INCLUDE_DIR "\(.*\)")$/\1/p' "$DEPS_FILE")
  fonts_dir=$(sed -n 's/^set(LARKMOOR_FONTS_DIR "\(.*\)")$/\1/p' "$DEPS_FILE")
  [ -d "$imgui_dir" ] && [ -d "$nanosvg_inc" ] && [ -d "$fonts_dir" ] || die "Linux dependency prefix incomplete"

  private_apt_update
  local sdl_ver glslang_ver tools_ver headers_ver cross_ver bench_ver gtest_ver key
  sdl_ver=$(sed -n 's/^set(LARKMOOR_SDL3_PREFIX ".*\/sdl3-\(.*\)-linux")$/\1/p' "$DEPS_FILE")
  # The Debian version of the SDL3 source the Linux lane was built from, else the newest 3.2.
  sdl_ver=$(apt-cache "${APT_OPTS[@]}" showsrc libsdl3 2>/dev/null | awk '/^Version:/ { print $2 }' |
    while read -r v; do if [ "$(upstream_version "$v")" = "$sdl_ver" ]; then echo "$v"; fi; done |
    sort -V | tail -n1)
  [ -n "$sdl_ver" ] || sdl_ver=$(source_version libsdl3 3.2)
  [ -n "$sdl_ver" ] || die "no SDL3 3.2 source package found in Debian 13"
  glslang_ver=$(installed_source_version glslang-dev)
  tools_ver=$(installed_source_version spirv-tools)
  headers_ver=$(installed_source_version spirv-headers)
  cross_ver=$(installed_source_version libspirv-cross-c-shared-dev)
  bench_ver=$(installed_source_version libbenchmark-dev)
  gtest_ver=$(installed_source_version googletest)
  key=$(for p in "${WINDOWS_HEADER_PACKAGES[@]}"; do dpkg-query -W -f='${Package}=${Version} ' "$p"; done
        echo "$nanosvg_inc")
  key=$(echo "$key" | sha256sum | cut -c1-12)

  local sdl_dir=$CACHE/sdl3-$(upstream_version "$sdl_ver")-windows
  local glslang_dir=$CACHE/glslang-$(upstream_version "$glslang_ver")-windows
  local tools_dir=$CACHE/spirv-tools-$(upstream_version "$tools_ver")-headers-$(upstream_version "$headers_ver")-windows
  local cross_dir=$CACHE/spirv-cross-$(upstream_version "$cross_ver")-windows
  local gtest_dir=$CACHE/googletest-$(upstream_version "$gtest_ver")-windows
  local bench_dir=$CACHE/benchmark-$(upstream_version "$bench_ver")-windows
  local headers_dir=$CACHE/headers-$key-windows

  # Plain `if` blocks, not `||` lists: `set -e` must stay in force inside the build steps.
  if [ ! -f "$sdl_dir/.complete" ]; then build_sdl3_windows "$sdl_ver" "$sdl_dir"; touch "$sdl_dir/.complete"; fi
  if [ ! -f "$glslang_dir/.complete" ]; then build_glslang_windows "$glslang_ver" "$glslang_dir"; touch "$glslang_dir/.complete"; fi
  if [ ! -f "$tools_dir/.complete" ]; then
    build_spirv_tools_windows "$tools_ver" "$headers_ver" "$tools_dir"
    touch "$tools_dir/.complete"
  fi
  if [ ! -f "$cross_dir/.complete" ]; then build_spirv_cross_windows "$cross_ver" "$cross_dir"; touch "$cross_dir/.complete"; fi
  if [ ! -f "$gtest_dir/.complete" ]; then build_googletest_windows "$gtest_dir"; touch "$gtest_dir/.complete"; fi
  if [ ! -f "$bench_dir/.complete" ]; then build_benchmark_windows "$bench_ver" "$bench_dir"; touch "$bench_dir/.complete"; fi
  if [ ! -d "$headers_dir/include" ]; then
    log "copying header-only libraries for Windows"
    copy_windows_headers "$nanosvg_inc" "$headers_dir"
  fi

  cat >"$WIN_DEPS_FILE.tmp" <<EOF
# Written by scripts/setup.sh: the dependency prefix of the Windows lane.
set(LARKMOOR_WINDOWS_INCLUDE_DIR "$headers_dir/include")
set(LARKMOOR_SDL3_PREFIX "$sdl_dir")
set(LARKMOOR_GLSLANG_PREFIX "$glslang_dir")
set(LARKMOOR_SPIRV_TOOLS_PREFIX "$tools_dir")
set(LARKMOOR_SPIRV_CROSS_PREFIX "$cross_dir")
set(LARKMOOR_GTEST_PREFIX "$gtest_dir")
set(LARKMOOR_BENCHMARK_PREFIX "$bench_dir")
set(LARKMOOR_IMGUI_SOURCE_DIR "$imgui_dir")
set(LARKMOOR_NANOSVG_INCLUDE_DIR "$headers_dir/include/nanosvg")
set(LARKMOOR_FONTS_DIR "$fonts_dir")
EOF
  mv "$WIN_DEPS_FILE.tmp" "$WIN_DEPS_FILE"
  rm -rf "$CACHE/work"
}

if [ "$WINDOWS" != 0 ] && ! deps_present "$WIN_DEPS_FILE"; then
  windows_deps
fi

# --- Published shader sources ---------------------------------------------------------------
# The scaling and antialiasing passes compile AMD's FSR 1 headers and the SMAA reference shader
# with its area and search textures at start. They come from Debian's source packages that
# carry them (Godot's for ffx_a.h and ffx_fsr1.h, vkBasalt's for SMAA): only those files are
# taken out of each orig tarball, checked against the versions the passes are written for, into
# a cache folder named by the package's version. Both lanes' dependency files record the two
# folders. No source package on the mirror carries AMD's CAS header or NVIDIA's Image Scaling
# shader, so those passes stay the renderer's own.
FSR1_SHADER_FILES="thirdparty/amd-fsr/ffx_a.h thirdparty/amd-fsr/ffx_fsr1.h"
SMAA_SHADER_FILES="src/shader/smaa.h src/AreaTex.h src/SearchTex.h"

# Takes the named files (paths below the tarball's top folder) out of a source package's orig
# tarball into dest, flat; fails when one is missing.
unpack_shader_files() { # package version dest files...
  local pkg=$1 ver=$2 dest=$3 f tarball
  shift 3
  local work=$CACHE/work/shaders-$pkg
  rm -rf "$work" "$dest.new" && mkdir -p "$work" "$dest.new" && cd "$work"
  apt-get "${APT_OPTS[@]}" source --download-only "$pkg=$ver" >/dev/null 2>&1 ||
    die "could not fetch source $pkg $ver"
  tarball=$(ls "$pkg"_*.orig.tar.* | head -n1)
  local patterns=()
  for f in "$@"; do patterns+=("*/$f"); done
  tar xf "$tarball" --wildcards "${patterns[@]}" 2>/dev/null || true
  for f in "$@"; do
    local found
    found=$(find . -path "*/$f" -type f | head -n1)
    [ -n "$found" ] || die "$pkg $ver carries no $f"
    cp "$found" "$dest.new/"
  done
  cd "$CACHE" && rm -rf "$work"
}

# Fails unless the file holds the text (a version line or a fixed definition).
check_shader_file() { # file text what
  grep -qF -- "$2" "$1" || die "$1 is not $3 (no \"$2\" in it)"
}

# The newest complete cache folder of a kind, if any.
cached_shader_dir() { # prefix
  local d
  d=$(ls -d "$CACHE/$1"-*/.complete 2>/dev/null | sort -V | tail -n1)
  [ -n "$d" ] && dirname "$d"
}

# The FSR 1 headers, checked in the folder they were unpacked to.
check_fsr1_shaders() { # dir
  check_shader_file "$1/ffx_a.h" "[A] SHADER PORTABILITY 1.20210629" "AMD's A portability header 1.20210629"
  check_shader_file "$1/ffx_fsr1.h" "SUPER RESOLUTION [FSR 1] ::: SPATIAL SCALING & EXTRAS - v1.20210629" \
    "AMD's FSR 1 header 1.20210629"
}

# The SMAA files, the reference shader given its own name.
check_smaa_shaders() { # dir
  mv "$1/smaa.h" "$1/SMAA.hlsl"
  check_shader_file "$1/SMAA.hlsl" "Copyright (C) 2013 Jorge Jimenez" "the SMAA reference shader (2013)"
  check_shader_file "$1/SMAA.hlsl" "float4 SMAABlendingWeightCalculationPS(" "the SMAA reference shader"
  check_shader_file "$1/AreaTex.h" "#define AREATEX_WIDTH  160" "SMAA's area texture"
  check_shader_file "$1/AreaTex.h" "#define AREATEX_HEIGHT 560" "SMAA's area texture"
  check_shader_file "$1/SearchTex.h" "#define SEARCHTEX_WIDTH  64" "SMAA's search texture"
  check_shader_file "$1/SearchTex.h" "#define SEARCHTEX_HEIGHT 16" "SMAA's search texture"
}

# Takes one kind's files out of the newest source package of the version prefix into
# $CACHE/shaders-<kind>-<package>-<version>.
fetch_shader_files() { # kind package version-prefix files...
  local kind=$1 pkg=$2 ver dir
  ver=$(source_version "$pkg" "$3")
  [ -n "$ver" ] || die "no $pkg source package found for the $kind shader files"
  dir=$CACHE/shaders-$kind-$pkg-$(upstream_version "$ver")
  log "taking the $kind shader files out of $pkg's source $ver"
  unpack_shader_files "$pkg" "$ver" "$dir" "${@:4}"
  "check_${kind}_shaders" "$dir.new"
  touch "$dir.new/.complete" && rm -rf "$dir" && mv "$dir.new" "$dir"
}

# Sets one line of a dependency file, rewriting the file only when the line changes (CMake
# reconfigures whenever it is written).
record_dep() { # file name path
  [ -f "$1" ] || return 0
  grep -qxF "set($2 \"$3\")" "$1" && return 0
  { grep -v "^set($2 " "$1" || true; echo "set($2 \"$3\")"; } >"$1.tmp"
  mv "$1.tmp" "$1"
}

published_shaders() {
  local fsr1_dir smaa_dir f
  fsr1_dir=$(cached_shader_dir shaders-fsr1-godot || true)
  smaa_dir=$(cached_shader_dir shaders-smaa-vkbasalt || true)
  if [ -z "$fsr1_dir" ] || [ -z "$smaa_dir" ]; then
    private_apt_update
    # shellcheck disable=SC2086
    if [ -z "$fsr1_dir" ]; then
      fetch_shader_files fsr1 godot 4 $FSR1_SHADER_FILES
      fsr1_dir=$(cached_shader_dir shaders-fsr1-godot)
    fi
    # shellcheck disable=SC2086
    if [ -z "$smaa_dir" ]; then
      fetch_shader_files smaa vkbasalt 0 $SMAA_SHADER_FILES
      smaa_dir=$(cached_shader_dir shaders-smaa-vkbasalt)
    fi
    rm -rf "$CACHE/work"
  fi
  for f in ffx_a.h ffx_fsr1.h; do [ -f "$fsr1_dir/$f" ] || die "$fsr1_dir/$f missing"; done
  for f in SMAA.hlsl AreaTex.h SearchTex.h; do [ -f "$smaa_dir/$f" ] || die "$smaa_dir/$f missing"; done
  for f in "$DEPS_FILE" "$WIN_DEPS_FILE"; do
    record_dep "$f" LARKMOOR_FSR1_SHADERS_DIR "$fsr1_dir"
    record_dep "$f" LARKMOOR_SMAA_SHADERS_DIR "$smaa_dir"
  done
}
published_shaders

# --- Configure and build -------------------------------------------------------------------
cd "$ROOT"
configure() { # build-dir components (space-separated) [cmake args...]
  local dir=$1 components=${2// /;} current=
  shift 2
  if [ -f "$dir/build.ninja" ]; then
    current=$(sed -n 's/^LARKMOOR_COMPONENTS:STRING=//p' "$dir/CMakeCache.txt")
    [ "$current" = "$components" ] && return 0
  fi
  log "configuring $dir"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DLARKMOOR_COMPONENTS="$components" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; die "configure of $dir failed"; }
  rm -f "$dir.configure.log"
}

build() { # build-dir
  log "building $1"
  set +e
  cmake --build "$1" -j "$JOBS" >"$1/build.log" 2>&1
  local rc=$?
  set -e
  grep -E 'warning:|error:' "$1/build.log" | head -n 50 || true
  [ $rc = 0 ] || { tail -n 40 "$1/build.log"; die "build of $1 failed (full log: $1/build.log)"; }
}

configure "$BUILD" all -DLARKMOOR_DEPS_FILE="$DEPS_FILE"
build "$BUILD"
if [ "$WINDOWS" != 0 ]; then
  configure "$WIN_BUILD" "$WINDOWS_COMPONENTS" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DLARKMOOR_DEPS_FILE="$WIN_DEPS_FILE"
  # LARKMOOR_WINDOWS_BUILD=0 only configures the tree, for building chosen targets by hand.
  [ "${LARKMOOR_WINDOWS_BUILD:-1}" = 0 ] || build "$WIN_BUILD"
fi
if [ "$SANITIZE" != 0 ]; then
  configure "$ASAN_BUILD" "$ASAN_COMPONENTS" -DLARKMOOR_DEPS_FILE="$DEPS_FILE" -DLARKMOOR_ASAN=ON \
    -DLARKMOOR_BUILD_BENCH=OFF
  build "$ASAN_BUILD"
fi

# --- Fuzz targets ----------------------------------------------------------------------------
# The libFuzzer targets of tests/fuzz, built by clang with ASan and UBSan into their own tree;
# scripts/test.sh runs each one's short fixed run (CTest label fuzz).
FUZZ=${LARKMOOR_FUZZ:-$SANITIZE}
FUZZ_BUILD=${LARKMOOR_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
# Without the renderer and the graphics layer: clang 14 cannot build them (captured structured
# bindings); the renderer's file readers are compiled into their targets.
FUZZ_COMPONENTS="os runtime profile_store gpu_model shader launcher launcher_install launcher_profiles launcher_update fuzz"
fuzz_tree() {
  local p missing=()
  for p in clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]} for the fuzz targets"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  fi
  # The fuzz tree builds no test suite, and its launcher checks no real disc image.
  CC=clang CXX=clang++ configure "$FUZZ_BUILD" "$FUZZ_COMPONENTS" -DLARKMOOR_DEPS_FILE="$DEPS_FILE" \
    -DLARKMOOR_FUZZ=ON -DLARKMOOR_BUILD_TESTS=OFF -DLARKMOOR_BUILD_BENCH=OFF \
    -DLARKMOOR_EXPECTED_XEX_CRC32=1
  build "$FUZZ_BUILD"
}
if [ "$FUZZ" != 0 ]; then fuzz_tree; fi
log "done"
