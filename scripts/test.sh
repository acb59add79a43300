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
XORG_PID=
cleanup() {
  # Wine's servers for the lane's private prefixes linger after the last program; end them
  # first, while the screens they may be connected to are still there.
  local prefix pid
  for prefix in "$WIN_BUILD/wine-prefix" "$WIN_BUILD/wine-prefix-two-monitors"; do
    if [ "$WINDOWS" != 0 ] && [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
  done
  for pid in "$XVFB_PID" "$XORG_PID"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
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

# A second screen for the tests that need two monitors of different sizes: X.Org's dummy driver,
# whose outputs (unlike Xvfb's one) RandR lays out side by side: a 1920 x 1080 primary and a
# 1280 x 1024 at its right, at 120 DPI (Xft.dpi, which SDL reads as the content scale). Its
# display goes to the tests in LARKMOOR_TWO_MONITOR_DISPLAY; in the Windows lane the wrapper
# runs those tests' programs on it (scripts/wine-run.sh).
start_two_monitor_screen() {
  local fifo=$RUNTIME_DIR/xorg-display conf=$RUNTIME_DIR/xorg-two-monitors.conf n=
  printf '%s\n' \
    'Section "ServerFlags"' '  Option "AutoAddDevices" "false"' '  Option "AutoEnableDevices" "false"' \
    'EndSection' \
    'Section "Device"' '  Identifier "dummy"' '  Driver "dummy"' '  VideoRam 65536' 'EndSection' \
    'Section "Monitor"' '  Identifier "monitor"' '  HorizSync 5.0-1000.0' '  VertRefresh 5.0-200.0' \
    'EndSection' \
    'Section "Screen"' '  Identifier "screen"' '  Device "dummy"' '  Monitor "monitor"' \
    '  DefaultDepth 24' '  SubSection "Display"' '    Depth 24' '    Virtual 3200 1080' \
    '  EndSubSection' 'EndSection' >"$conf"
  mkfifo "$fifo"
  Xorg -displayfd 3 -noreset -nolisten tcp -novtswitch -sharevts -config "$conf" \
    -logfile "$RUNTIME_DIR/xorg.log" 3>"$fifo" >"$RUNTIME_DIR/xorg.out" 2>&1 &
  XORG_PID=$!
  read -r -t 30 n <"$fifo" || true
  rm -f "$fifo"
  if [ -n "$n" ] && kill -0 "$XORG_PID" 2>/dev/null &&
    DISPLAY=":$n" xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary &&
    DISPLAY=":$n" xrandr --addmode DUMMY1 1280x1024 &&
    DISPLAY=":$n" xrandr --output DUMMY1 --mode 1280x1024 --right-of DUMMY0 &&
    echo "Xft.dpi: 120" | DISPLAY=":$n" xrdb -merge &&
    # A full query makes the driver poll its outputs: until one does, the first client sees the
    # second output still disconnected.
    DISPLAY=":$n" xrandr --query >/dev/null &&
    [ "$(DISPLAY=":$n" xrandr --listmonitors | head -n 1)" = "Monitors: 2" ]; then
    export LARKMOOR_TWO_MONITOR_DISPLAY=":$n"
    return 0
  fi
  echo "[test] could not start the two-monitor screen (X.Org with the dummy driver):" >&2
  cat "$RUNTIME_DIR/xorg.out" >&2
  grep -F '(EE)' "$RUNTIME_DIR/xorg.log" >&2 || true
  return 1
}
start_two_monitor_screen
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
  # The sample title end to end: the sanitized program runs the sample through the renderer,
  # to its end and with its window taken away by another X client.
  echo "[test] ASan + UBSan suite, the sample's runs of the built program ($ASAN_BUILD)"
  run_ctest "$ASAN_BUILD" 1 -j 1 --timeout 600 -L '^e2e$' \
    -R '^(SampleRun|Antialiasing/SampleTriangle|Ways/ProgramWindowTakenAway)\.' \
    --no-tests=ignore "$@" ||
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
  # The same for the two-monitor tests' prefix, which the wrapper makes when it is not there
  # (and whose server it leaves running without -p: ended here, to start again as below).
  LARKMOOR_SCREEN=two-monitors "$ROOT/scripts/wine-run.sh" "$WIN_BUILD/wine-prefix" - wineboot \
    </dev/null >/dev/null 2>&1 || echo "[test] could not make the two-monitor Wine prefix" >&2
  WINEPREFIX=$WIN_BUILD/wine-prefix-two-monitors wineserver -k 2>/dev/null || true
  for prefix in "$WIN_BUILD/wine-prefix" "$WIN_BUILD/wine-prefix-two-monitors"; do
    [ -d "$prefix" ] || continue
    display=$DISPLAY
    [ "$prefix" = "$WIN_BUILD/wine-prefix" ] || display=$LARKMOOR_TWO_MONITOR_DISPLAY
    WINEPREFIX=$prefix wineserver -p 2>/dev/null || true
    # Wine's services start with the first program and keep its output pipes open, so CTest
    # would wait on that test until its timeout: start them here, on /dev/null (without
    # address-space randomisation, as scripts/wine-run.sh starts Wine).
    DISPLAY=$display WINEPREFIX=$prefix WINEDEBUG=-all setarch "$(uname -m)" -R wine wineboot \
      </dev/null >/dev/null 2>&1 || true
  done
  run_suite "$WIN_BUILD" 1 "$@" || rc=1
fi
# One line for each run that failed and for each test that passed only when run again, so a long
# log says at its end where to look.
for t in "${rerun[@]}"; do echo "[test] passed only when run again: $t"; done
for f in "${failed[@]}"; do echo "[test] failed: $f"; done
[ $rc = 0 ] && echo "[test] all suites passed"
exit $rc
