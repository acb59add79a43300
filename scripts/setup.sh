#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs, then configures and builds into build/.
# Safe to run again: packages already installed, dependencies already in the cache and an
# up-to-date build are left alone.
#
# Environment:
#   LARKMOOR_DEPS_CACHE  dependency cache folder (default: $XDG_CACHE_HOME/larkmoor-deps)
#   LARKMOOR_BUILD_DIR   build folder (default: build/ in the checkout)
#   LARKMOOR_JOBS        parallel build jobs (default: nproc)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${LARKMOOR_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/larkmoor-deps}
BUILD=${LARKMOOR_BUILD_DIR:-$ROOT/build}
JOBS=${LARKMOOR_JOBS:-$(nproc)}
DEPS_FILE=$CACHE/deps-linux.cmake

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
  libcurl4-openssl-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-apps imagemagick python3
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev libxss-dev
  libxkbcommon-dev libxtst-dev libxinerama-dev libgl-dev libegl-dev
  libasound2-dev libpulse-dev libudev-dev libdbus-1-dev
)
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
deps_present() {
  [ -f "$DEPS_FILE" ] || return 1
  local d
  for d in $(sed -n 's/^set([A-Z0-9_]* "\(.*\)")$/\1/p' "$DEPS_FILE"); do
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

private_apt_update() {
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/archives/partial" "$APT_DIR/sources.list.d" \
    "$APT_DIR/preferences.d"
  : >"$APT_DIR/status"
  local uri key=/usr/share/keyrings/debian-archive-keyring.gpg
  uri=$(debian_address)
  cat >"$APT_DIR/sources.list" <<EOF
deb [signed-by=$key] $uri trixie main
deb-src [signed-by=$key] $uri trixie main
deb-src [signed-by=$key] $uri testing main
EOF
  log "reading package lists of Debian's newer suites"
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
  for f in 600SemiBold 700Bold; do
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

  [ -f "$SDL_DIR/.complete" ] || { build_sdl3 "$SDL_VER" "$SDL_DIR" && touch "$SDL_DIR/.complete"; }
  [ -f "$IMGUI_DIR/imgui.h" ] || { log "unpacking Dear ImGui $IMGUI_VER"; unpack_imgui "$IMGUI_VER" "$IMGUI_DIR"; }
  [ -d "$NANOSVG_DIR/include" ] || { log "unpacking nanosvg $NANOSVG_VER"; unpack_nanosvg "$NANOSVG_VER" "$NANOSVG_DIR"; }
  [ -f "$FONTS_DIR/SourceSans3_400Regular.ttf" ] || { log "fetching fonts"; fetch_fonts "$FONTS_DIR"; }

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

# --- Configure and build -------------------------------------------------------------------
cd "$ROOT"
if [ ! -f "$BUILD/build.ninja" ]; then
  log "configuring $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DLARKMOOR_DEPS_FILE="$DEPS_FILE" >"$BUILD.configure.log" 2>&1 ||
    { cat "$BUILD.configure.log"; die "configure failed"; }
  rm -f "$BUILD.configure.log"
fi
log "building $BUILD"
set +e
cmake --build "$BUILD" -j "$JOBS" >"$BUILD/build.log" 2>&1
rc=$?
set -e
grep -E 'warning:|error:' "$BUILD/build.log" | head -n 50 || true
[ $rc = 0 ] || { tail -n 40 "$BUILD/build.log"; die "build failed (full log: $BUILD/build.log)"; }
log "done"
