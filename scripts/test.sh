#!/usr/bin/env bash
# Runs the whole test suite of both lanes built by scripts/setup.sh: the Linux build, then the
# Windows build under Wine; fails if either fails. Tests labelled ui (and the gpu and e2e tests
# that open windows) get a screen: one Xvfb server of our own on a free display, for both
# lanes, stopped on exit.
#
# Extra arguments go to both ctest runs, e.g. scripts/test.sh -L unit or scripts/test.sh -R Profile.
# When scripts/setup.sh made the sanitizer build (build-asan/), its unit and gpu tests run too,
# after the Linux suite.
#
# Environment: LARKMOOR_BUILD_DIR, LARKMOOR_WINDOWS_BUILD_DIR, LARKMOOR_WINDOWS (0 leaves the
# Windows lane out), LARKMOOR_ASAN_BUILD_DIR, LARKMOOR_FUZZ_BUILD_DIR, LARKMOOR_SANITIZE (0
# leaves the sanitizer build's tests and the fuzz runs out), LARKMOOR_TEST_JOBS, as for
# scripts/setup.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${LARKMOOR_BUILD_DIR:-$ROOT/build}
WIN_BUILD=${LARKMOOR_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
WINDOWS=${LARKMOOR_WINDOWS:-1}
JOBS=${LARKMOOR_TEST_JOBS:-$(nproc)}
SANITIZE=${LARKMOOR_SANITIZE:-1}
ASAN_BUILD=${LARKMOOR_ASAN_BUILD_DIR:-$ROOT/build-asan}

[ -f "$BUILD/CTestTestfile.cmake" ] || { echo "[test] no build in $BUILD; run scripts/setup.sh" >&2; exit 1; }
if [ "$WINDOWS" != 0 ] && [ ! -f "$WIN_BUILD/CTestTestfile.cmake" ]; then
  echo "[test] no Windows build in $WIN_BUILD; run scripts/setup.sh" >&2
  exit 1
fi

# The Vulkan loader and SDL want a runtime folder; a private one keeps them quiet.
RUNTIME_DIR=$(mktemp -d /tmp/larkmoor-test-XXXXXX)
export XDG_RUNTIME_DIR=$RUNTIME_DIR
chmod 700 "$RUNTIME_DIR"

XVFB_PID=
cleanup() {
  # Wine's server for the lane's private prefix lingers after the last program; end it first,
  # while the screen it may be connected to is still there.
  if [ "$WINDOWS" != 0 ] && [ -d "$WIN_BUILD/wine-prefix" ]; then
    WINEPREFIX=$WIN_BUILD/wine-prefix wineserver -k 2>/dev/null || true
  fi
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

# One lane's suite: everything but the window and program tests in parallel, then those one at
# a time, since they share one screen: a window that takes the keyboard focus from another
# test's window would swallow that test's keys, and Wine's programs unmapping each other's
# windows end in X errors.
# A window or program test that fails is run once more, as is any test under Wine: they depend
# on a shared screen, real processes and Wine's server, whose rare hiccups (a process that
# cannot start, a window that loses its focus) say nothing of the code. A second failure fails.
run_suite() { # build-dir retry-all [ctest arguments...]
  local dir=$1 retry_all=$2 result=0
  shift 2
  local retry=()
  [ "$retry_all" = 1 ] && retry=(--repeat until-pass:2)
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600 -LE '^(ui|e2e)$' "${retry[@]}" "$@") ||
    { result=1; failed+=("$dir: tests in parallel"); }
  (cd "$dir" && ctest --output-on-failure -j 1 --timeout 600 -L '^(ui|e2e)$' --no-tests=ignore \
    --repeat until-pass:2 "$@") || { result=1; failed+=("$dir: window and program tests"); }
  return $result
}

rc=0
failed=()
echo "[test] Linux suite ($BUILD)"
run_suite "$BUILD" 0 "$@" || rc=1
if [ "$SANITIZE" != 0 ] && [ -f "$ASAN_BUILD/CTestTestfile.cmake" ]; then
  echo "[test] ASan + UBSan suite, unit and gpu tests ($ASAN_BUILD)"
  (cd "$ASAN_BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600 -L '^(unit|gpu)$' \
    --no-tests=ignore "$@") || { rc=1; failed+=("$ASAN_BUILD: unit and gpu tests"); }
fi
# The fuzz targets' short runs, when scripts/setup.sh made their tree (build-fuzz/).
run_fuzz() { # [ctest arguments...]
  local dir=${LARKMOOR_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
  [ "$SANITIZE" != 0 ] && [ -f "$dir/CTestTestfile.cmake" ] || return 0
  echo "[test] fuzz targets, short runs ($dir)"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 900 -L '^fuzz$' --no-tests=ignore "$@") ||
    { rc=1; failed+=("$dir: fuzz targets"); }
}
run_fuzz "$@"
if [ "$WINDOWS" != 0 ]; then
  programs=$(cd "$WIN_BUILD" && find . -name '*_test.exe' -printf '%f\n' | sort | tr '\n' ' ')
  echo "[test] Windows suite under Wine ($WIN_BUILD): $programs"
  # One Wine server for the whole suite, running before the first test starts: programs that
  # start at once with no server each try to start one, and one of them can wait for ever.
  if [ -d "$WIN_BUILD/wine-prefix" ]; then
    WINEPREFIX=$WIN_BUILD/wine-prefix wineserver -p 2>/dev/null || true
    # Wine's services start with the first program and keep its output pipes open, so CTest
    # would wait on that test until its timeout: start them here, on /dev/null.
    WINEPREFIX=$WIN_BUILD/wine-prefix WINEDEBUG=-all wine wineboot </dev/null >/dev/null 2>&1 || true
  fi
  run_suite "$WIN_BUILD" 1 "$@" || rc=1
fi
# One line for each run that failed, so a long log says at its end where to look.
for f in "${failed[@]}"; do echo "[test] failed: $f"; done
[ $rc = 0 ] && echo "[test] all suites passed"
exit $rc
