#!/usr/bin/env bash
# `cmake --install` and the CPack Debian package both carry the command, its manual page, the
# copyright file, the changelog, the JSON record's schema and the shell completion files, and
# lintian reports no error or warning on the package.
# Usage: package_test.sh BUILD_FOLDER
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d /tmp/pellomarch_package_XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/pellomarch"
test -s "$work/prefix/share/man/man1/pellomarch.1.gz"
test -s "$work/prefix/share/doc/pellomarch/copyright"
test -s "$work/prefix/share/doc/pellomarch/pellomarch-json.schema.json"
completions=(share/bash-completion/completions/pellomarch share/zsh/vendor-completions/_pellomarch
  share/fish/vendor_completions.d/pellomarch.fish)
for file in "${completions[@]}"; do
  test -s "$work/prefix/$file" || { echo "install lacks $file"; exit 1; }
done

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
package=$(echo "$work"/package/*.deb)
listing=$(dpkg -c "$package")
for file in usr/bin/pellomarch usr/share/man/man1/pellomarch.1.gz \
  usr/share/doc/pellomarch/copyright usr/share/doc/pellomarch/changelog.gz \
  usr/share/doc/pellomarch/pellomarch-json.schema.json \
  "${completions[@]/#/usr/}"; do
  grep -q " ./$file\$" <<<"$listing" || { echo "the package lacks $file"; exit 1; }
done
lintian --fail-on error,warning "$package"
echo "install and package: all files present, lintian clean"
