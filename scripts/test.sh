#!/usr/bin/env bash
# Runs the whole test suite of the build made by scripts/setup.sh. Tests labelled ui (and the
# gpu and e2e tests that open windows) get a screen: an Xvfb server of our own on a free
# display, stopped on exit.
#
# Extra arguments go to ctest, e.g. scripts/test.sh -L unit or scripts/test.sh -R Profile.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${LARKMOOR_BUILD_DIR:-$ROOT/build}
JOBS=${LARKMOOR_TEST_JOBS:-$(nproc)}

[ -f "$BUILD/CTestTestfile.cmake" ] || { echo "[test] no build in $BUILD; run scripts/setup.sh" >&2; exit 1; }

# The Vulkan loader and SDL want a runtime folder; a private one keeps them quiet.
RUNTIME_DIR=$(mktemp -d /tmp/larkmoor-test-XXXXXX)
export XDG_RUNTIME_DIR=$RUNTIME_DIR
chmod 700 "$RUNTIME_DIR"

XVFB_PID=
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$RUNTIME_DIR"
}
trap cleanup EXIT

start_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$RUNTIME_DIR/xvfb.log" 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 1 50); do
      if [ -e "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; return 0; fi
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  done
  echo "[test] could not start Xvfb" >&2
  return 1
}
start_xvfb
export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}

cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 600 "$@"
