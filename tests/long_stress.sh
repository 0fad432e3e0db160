#!/usr/bin/env bash
# A stress case of the long stage: one end-to-end test, COPIES copies at once, each repeated
# REPEATS times, so that a failure that shows once in some hundreds of runs shows here. Skipped
# (status 77) unless PELLOMARCH_LONG=1, so that a plain ctest stays short; tools/test sets it.
# Usage: long_stress.sh TESTS_BINARY TEST_NAME COPIES REPEATS
set -u
binary=$1 name=$2 copies=$3 repeats=$4
if [ "${PELLOMARCH_LONG:-}" != 1 ]; then
  echo "long stress case: set PELLOMARCH_LONG=1 to run it"
  exit 77
fi
logs=$(mktemp -d /tmp/pellomarch_stress_XXXXXX)
trap 'rm -rf "$logs"' EXIT
for copy in $(seq "$copies"); do
  "$binary" --gtest_filter="$name" --gtest_repeat="$repeats" >"$logs/$copy.log" 2>&1 &
done
wait
runs=$(cat "$logs"/*.log | grep -c '^\[       OK \]\|^\[  FAILED  \] .* ([0-9]* ms)$\|^\[  SKIPPED \] .* ([0-9]* ms)$')
failed=$(cat "$logs"/*.log | grep -c '^\[  FAILED  \] .* ([0-9]* ms)$')
echo "$name: $failed failed of $runs ($copies at once, $repeats each)"
if [ "$failed" -gt 0 ]; then
  # The first failure, whole.
  cat "$logs"/*.log | grep -B40 -m1 '^\[  FAILED  \] .* ([0-9]* ms)$'
  exit 1
fi
