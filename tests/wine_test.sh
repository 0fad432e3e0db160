#!/usr/bin/env bash
# Runs the end-to-end tests against the Windows program under Wine.
# Usage: wine_test.sh PELLOMARCH_EXE END_TO_END_TESTS
# The Windows build's tests/console_modes.exe, beside PELLOMARCH_EXE, reads the console modes back.
set -euo pipefail
program=$(realpath "$1")
tests=$(realpath "$2")

export WINEPREFIX="$(dirname "$program")/wineprefix"
export WINEDEBUG=-all
# No .NET or HTML engine to install, and no debugger: a crash must fail, not print and exit 0.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY
mkdir -p "$WINEPREFIX"

# A prefix of the user nobody's own, for the runs as nobody (root only): Wine takes no prefix of
# another user. It lies in a folder of its own that everyone may enter, with a copy of the
# program, as the build folder may be one that nobody can't enter (a clone in a folder of mode
# 0700); the tests start such a copy too.
nobody_home=""
nobody_prefix=""
as_nobody() {
  [ -z "$nobody_prefix" ] || runuser -u nobody -- env WINEPREFIX="$nobody_prefix" HOME=/tmp "$@"
}
if [ "$(id -u)" -eq 0 ]; then
  nobody_home=$(mktemp -d /tmp/pellomarch_wine_nobody_XXXXXX)
  chmod 755 "$nobody_home"
  nobody_prefix="$nobody_home/prefix"
  mkdir "$nobody_prefix"
  chown nobody:nogroup "$nobody_prefix"
  cp "$program" "$nobody_home/"
fi

wineserver -k 2>/dev/null || true # a server left over for this prefix
wineserver -p
as_nobody wineserver -p
trap 'wineserver -k 2>/dev/null || true; as_nobody wineserver -k 2>/dev/null || true;
  [ -z "$nobody_home" ] || rm -rf "$nobody_home"' EXIT
# The first run creates the prefix and talks about it on standard error.
wine "$program" /? >/dev/null 2>&1 </dev/null || true
[ -z "$nobody_home" ] ||
  as_nobody wine "$nobody_home/$(basename "$program")" /? >/dev/null 2>&1 </dev/null || true

# With the default threads, then with one.
for threads in "" 1; do
  env PELLOMARCH_TARGET=windows PELLOMARCH_BINARY="$program" \
    ${threads:+"PELLOMARCH_TEST_THREADS=$threads"} \
    ${nobody_prefix:+"PELLOMARCH_NOBODY_WINEPREFIX=$nobody_prefix"} "$tests" --gtest_brief=1
done
bash "$(dirname "$0")/terminal_test.sh" "$program" wine \
  "$(dirname "$program")/tests/console_modes.exe"
