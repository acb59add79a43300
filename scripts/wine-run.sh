#!/usr/bin/env bash
# Runs one Windows program of the Windows lane under Wine; CMake uses it as the cross-compiling
# emulator, so CTest and gtest_discover_tests call it for every .exe.
#
#   scripts/wine-run.sh <wine prefix> <DLL folders, ':'-separated, or -> <program.exe> [args...]
#
# The prefix is private to the build folder and made on first use (under a lock, since CTest
# starts many programs at once). Wine stays quiet (WINEDEBUG=-all) and never offers to install
# Mono or Gecko. A crashing program ends as it would on a Windows test machine, with its
# exception code and no debugger: Wine's crash dialog would otherwise wait on the screen for a
# click (death tests crash on purpose). The DLL folders go on WINEPATH so SDL3.dll and friends
# are found without being copied beside every test program.
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: $0 <wine prefix> <dll dirs|-> <program> [args...]" >&2; exit 2; }
prefix=$1
dll_dirs=$2
shift 2

# The tests that need two monitors (LARKMOOR_SCREEN=two-monitors, from their CTest properties)
# run on the two-monitor screen scripts/test.sh starts, in a prefix of their own: Wine keeps the
# monitor list of the screen its desktop started on, per prefix. That prefix's system DPI is
# 120 (125 %), so what the programs read back is not the default.
dpi=
if [ "${LARKMOOR_SCREEN:-}" = two-monitors ]; then
  [ -n "${LARKMOOR_TWO_MONITOR_DISPLAY:-}" ] ||
    { echo "[wine-run] no two-monitor screen (LARKMOOR_TWO_MONITOR_DISPLAY; scripts/test.sh starts one)" >&2; exit 1; }
  prefix=$prefix-two-monitors
  export DISPLAY=$LARKMOOR_TWO_MONITOR_DISPLAY
  dpi=120
fi

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

WINE=$(command -v wine || command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || { echo "[wine-run] Wine is not installed (run scripts/setup.sh)" >&2; exit 127; }
# Wine runs without address-space randomisation: with it, about one start in two thousand finds
# the fixed address of the shared user data (0x7ffe0000) already taken and ends at once with
# status 1 ("failed to map the shared user data: c0000018", shown only with Wine's error
# channel), which a test would see as a silent failure. Wine's own child processes inherit it.
run_wine() { setarch "$(uname -m)" -R "$WINE" "$@"; }

# Bumped whenever the prefix set-up below changes, so older prefixes are made anew.
READY=$prefix/.larkmoor-ready-2
if [ ! -f "$READY" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$READY" ]; then
      rm -rf "$prefix"
      # Without a screen: the prefix is the same, and no dialog can hang the build.
      export DISPLAY=
      run_wine wineboot --init >/dev/null 2>&1 || true
      [ -d "$prefix/drive_c/windows/system32" ] || { echo "[wine-run] wineboot failed for $prefix" >&2; exit 1; }
      run_wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
        >/dev/null 2>&1 || true
      run_wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 ||
        { echo "[wine-run] could not configure $prefix" >&2; exit 1; }
      if [ -n "$dpi" ]; then
        run_wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
          { echo "[wine-run] could not set the DPI of $prefix" >&2; exit 1; }
      fi
      wineserver -w 2>/dev/null || true
      touch "$READY"
    fi
  ) 9>"$prefix.lock"
fi

if [ "$dll_dirs" != "-" ]; then
  winepath=
  IFS=: read -r -a dirs <<<"$dll_dirs"
  for d in "${dirs[@]}"; do
    if [ -n "$d" ]; then winepath+="${winepath:+;}Z:${d//\//\\}"; fi
  done
  export WINEPATH="$winepath${WINEPATH:+;$WINEPATH}"
fi

# Test listings are parsed line by line by CMake, which does not expect the CRLF line ends the
# Windows C runtime writes; everything else is passed through untouched.
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then
    set -o pipefail
    run_wine "$@" | tr -d '\r'
    exit "${PIPESTATUS[0]}"
  fi
done
# Wine starts helper processes of its own on demand (the desktop, the console host, services);
# started from a test program they inherit its output and may outlive it, and CTest, waiting
# for the end of that output, would then wait on a finished test until its timeout. The
# program writes to a file instead, copied to our output once it has ended.
out=$(mktemp "${TMPDIR:-/tmp}/larkmoor-wine-XXXXXX")
trap 'rm -f "$out"' EXIT
status=0
run_wine "$@" </dev/null >"$out" 2>&1 || status=$?
cat "$out"
# A program that fails without a word most likely never started: say what Wine had then, so a
# rare failure of this kind can be traced.
if [ "$status" != 0 ] && [ ! -s "$out" ]; then
  echo "[wine-run] $1 ended with status $status and no output; free space in the prefix:" \
    "$(df -Pk "$prefix" | awk 'NR == 2 { print $4 }') KiB, in ${TMPDIR:-/tmp}:" \
    "$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }') KiB" >&2
fi
exit "$status"
