#!/usr/bin/env bash
# Runs the whole test suite of both lanes built by scripts/setup.sh: the Linux build, then the
# Windows build under Wine; fails if either fails. Tests labelled ui (and the gpu and e2e tests
# that open windows) get a screen: one Xvfb server of our own on a free display, for both
# lanes, stopped on exit.
#
# Extra arguments go to both ctest runs, e.g. scripts/test.sh -L unit or scripts/test.sh -R Profile.
# When scripts/setup.sh made the sanitizer build (build-asan/), its unit and gpu tests and the
# sample's runs of the built program run too, after the Linux suite.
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

# Xvfb chooses a free display itself and names it once it accepts connections (-displayfd), so
# two runs at once never share or race for one display. -noreset: by default the server resets
# when its last client leaves, and a client that connects meanwhile (the next test's window, a
# program's child) is refused ("No available video device" from SDL).
start_xvfb() {
  local fifo=$RUNTIME_DIR/xvfb-display n=
  mkfifo "$fifo"
  Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" \
    >"$RUNTIME_DIR/xvfb.log" 2>&1 &
  XVFB_PID=$!
  # The read ends with the number, or with nothing when the server ends first.
  read -r -t 30 n <"$fifo" || true
  rm -f "$fifo"
  if [ -n "$n" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    export DISPLAY=":$n"
    return 0
  fi
  kill "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
  echo "[test] could not start Xvfb:" >&2
  cat "$RUNTIME_DIR/xvfb.log" >&2
  return 1
}
start_xvfb
export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}

# One lane's suite: everything but the window and program tests in parallel, then those one at
# a time, since they share one screen: a window that takes the keyboard focus from another
# test's window would swallow that test's keys, and Wine's programs unmapping each other's
# windows end in X errors.
# A window or program test that fails is run once more, as is any test under Wine; a second
# failure fails. A test that passes only when run again is named at the end of the log: it is
# a fault to find (a race, a missing wait), not noise.
run_suite() { # build-dir retry-all [ctest arguments...]
  local dir=$1 retry_all=$2 result=0
  shift 2
  run_ctest "$dir" "$retry_all" -j "$JOBS" --timeout 600 -LE '^(ui|e2e)$' "$@" ||
    { result=1; failed+=("$dir: tests in parallel"); }
  run_ctest "$dir" 1 -j 1 --timeout 600 -L '^(ui|e2e)$' --no-tests=ignore "$@" ||
    { result=1; failed+=("$dir: window and program tests"); }
  return $result
}

# One ctest run in `dir`; with `retry` 1 the tests that failed run once more, and those that
# pass then are added to `rerun`.
run_ctest() { # dir retry [ctest arguments...]
  local dir=$1 retry=$2
  shift 2
  local failed_log=$dir/Testing/Temporary/LastTestsFailed.log
  rm -f "$failed_log"
  (cd "$dir" && ctest --output-on-failure "$@") && return 0
  [ "$retry" = 1 ] && [ -s "$failed_log" ] || return 1
  local first still= t rc=0
  first=$(cut -d: -f2- "$failed_log")
  echo "[test] running once more: $(echo $first)"
  (cd "$dir" && ctest --output-on-failure --rerun-failed "$@") || rc=1
  if [ $rc = 1 ] && [ -f "$failed_log" ]; then still=$(cut -d: -f2- "$failed_log"); fi
  while read -r t; do
    grep -qxF -- "$t" <<<"$still" || rerun+=("$dir: $t")
  done <<<"$first"
  return $rc
}

rc=0
failed=()
rerun=()
echo "[test] Linux suite ($BUILD)"
run_suite "$BUILD" 0 "$@" || rc=1
if [ "$SANITIZE" != 0 ] && [ -f "$ASAN_BUILD/CTestTestfile.cmake" ]; then
  echo "[test] ASan + UBSan suite, unit and gpu tests ($ASAN_BUILD)"
  (cd "$ASAN_BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600 -L '^(unit|gpu)$' \
    --no-tests=ignore "$@") || { rc=1; failed+=("$ASAN_BUILD: unit and gpu tests"); }
  # The sample title end to end: the sanitized program runs the sample through the renderer.
  echo "[test] ASan + UBSan suite, the sample's runs of the built program ($ASAN_BUILD)"
  run_ctest "$ASAN_BUILD" 1 -j 1 --timeout 600 -L '^e2e$' \
    -R '^(SampleRun|Antialiasing/SampleTriangle)\.' --no-tests=ignore "$@" ||
    { rc=1; failed+=("$ASAN_BUILD: the sample's program runs"); }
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
# One line for each run that failed and for each test that passed only when run again, so a long
# log says at its end where to look.
for t in "${rerun[@]}"; do echo "[test] passed only when run again: $t"; done
for f in "${failed[@]}"; do echo "[test] failed: $f"; done
[ $rc = 0 ] && echo "[test] all suites passed"
exit $rc
