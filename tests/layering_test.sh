#!/usr/bin/env bash
# The layers of the code: platform/ includes nothing of the other folders; select/, replace/ and
# output/ include of cli/ only its run-state header; only platform/ includes a system header of
# one platform. Tests (*_test.cpp) may reach across, as they drive the layers together.
# Usage: layering_test.sh SOURCE_ROOT
set -uo pipefail
cd "$1" || exit 1
failed=0

sources() { find "$@" \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.cpp' | sort; }

# DESCRIPTION, then the include lines that break the rule (none when it holds).
expect_none() {
  if [ -n "$2" ]; then
    echo "FAILED: $1"
    echo "$2"
    failed=1
  fi
}

expect_none "platform/ includes only platform/" \
  "$(grep -Hn '^#include "' $(sources platform) | grep -v '#include "platform/')"
expect_none "select/, replace/ and output/ include only the run-state header of cli/" \
  "$(grep -Hn '^#include "cli/' $(sources select replace output) | grep -v '"cli/run_state.h"')"
one_platform='(sys|linux|asm|arpa|netinet)/.*'
one_platform+='|(unistd|fcntl|dirent|poll|sched|pthread|termios)\.h'
one_platform+='|(windows|winbase|io|direct|shellapi|conio)\.h'
expect_none "only platform/ includes a system header of one platform" \
  "$(grep -HnE "^#include <($one_platform)>" $(sources cli select replace output))"
# The rules see every folder: a folder renamed or gone would make them hold by default.
for folder in cli select replace output platform; do
  [ -n "$(sources "$folder")" ] || expect_none "the folder $folder holds sources" "(none found)"
done

[ "$failed" -eq 0 ] && echo "layering: every rule holds"
exit "$failed"
