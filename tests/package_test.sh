#!/usr/bin/env bash
# `cmake --install` and the CPack Debian package both carry the command and its manual page.
# Usage: package_test.sh BUILD_FOLDER
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/pellomarch_package_XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/pellomarch"
test -s "$work/prefix/share/man/man1/pellomarch.1.gz"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
listing=$(dpkg -c "$work"/package/*.deb)
grep -q ' ./usr/bin/pellomarch$' <<<"$listing"
grep -q ' ./usr/share/man/man1/pellomarch.1.gz$' <<<"$listing"
echo "install and package: both files present"
