#!/usr/bin/env bash
# What the shell completion files offer, in a small tree. The bash one is loaded into a
# non-interactive bash, alone and beside bash-completion, and its function is called as readline
# calls it; the fish one answers `complete -C`; the zsh one, whose completion needs an interactive
# shell, must parse.
# Usage: completion_test.sh COMPLETIONS_FOLDER
set -uo pipefail
completions=$(realpath "$1")
work=$(mktemp -d /tmp/pellomarch_completion_XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir src 'my dir'
touch notes.txt ./-dash.txt
cases=0
failed=0

check() { # check WHAT GOT WANT
  cases=$((cases + 1))
  [ "$2" = "$3" ] && return
  failed=$((failed + 1))
  printf 'FAIL %s\n  got:  %s\n  want: %s\n' "$1" "$2" "$3"
}

bash_completion=/usr/share/bash-completion/bash_completion
if ! command -v zsh >/dev/null || ! command -v fish >/dev/null || [ ! -f "$bash_completion" ]; then
  echo "zsh, fish or bash-completion is missing: tools/install-deps --tests installs them"
  exit 1
fi

# Every switch offered, in the order of LC_ALL=C sort.
long='-- --diff --dry-run --exclude= --files-from= --gitignore --help --hidden --json --no-progress
  --null --quiet --recursive --text --threads= --utf16 --verbose --version --word'
long=$(tr -s ' \n' ' ' <<<"$long")
long=${long% }
every="$long -0 -a -d -j -n -q -s -u -v -w"
all_paths='-dash.txt my dir notes.txt src'
# The command line up to the cursor, then what it offers: switches, "paths: NAMES" (the files
# and folders that match the word), or nothing.
bash_cases=(
  'pellomarch --ex' '--exclude= (compopt -o nospace)'
  'pellomarch -' "$every"
  'pellomarch --' "$long"
  'pellomarch src old -' "$every"
  'pellomarch ' "paths: $all_paths"
  'pellomarch s' 'paths: src'
  'pellomarch -s --exclude build ' "paths: $all_paths"
  'pellomarch --exclude=build -n /S ' "paths: $all_paths"
  'pellomarch -j 4 --Exclude src --threads=8 -j2 -sn -- ' "paths: $all_paths"
  'pellomarch -- -' 'paths: -dash.txt'
  'pellomarch src ' ''
  'pellomarch /s src old ' ''
  'pellomarch -- src -' ''
  'pellomarch -- --exclude ' ''
  'pellomarch --exclude ' ''
  'pellomarch --exclude -' ''
  'pellomarch --exclude=' ''
  'pellomarch --exclude=b' ''
  'pellomarch -j ' ''
  'pellomarch --files-from ' "paths: $all_paths"
  'pellomarch --files-from=s' 'paths: src'
)

# Prints what _pellomarch offers for each line of bash_cases, one result a line, as it would be
# called for the line's last word. Readline splits a line at blanks and makes a word of each '='
# (in COMP_WORDBREAKS); so do the word lists here.
complete_in_bash() {
  compopt() {
    local IFS=' ' # _filedir calls it with IFS a line feed
    options+=" $*"
  }
  local line options offered
  for ((i = 0; i < ${#bash_cases[@]}; i += 2)); do
    line=${bash_cases[i]}
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    options=
    _pellomarch pellomarch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    offered=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | xargs -d '\n' echo)
    [ -z "$options" ] || offered+="${offered:+ }(compopt$options)"
    printf '%s\n' "$offered"
  done
}

# Plain bash has readline complete file names itself; bash-completion lists them.
for mode in plain bash-completion; do
  if [ $mode = plain ]; then
    mapfile -t got < <(source "$completions/pellomarch.bash" && complete_in_bash)
  else
    mapfile -t got < <(source "$bash_completion" && source "$completions/pellomarch.bash" &&
      complete_in_bash)
  fi
  for ((i = 0; i < ${#bash_cases[@]}; i += 2)); do
    want=${bash_cases[i + 1]}
    if [[ $want == paths:* ]]; then
      if [ $mode = plain ]; then
        want='(compopt -o default)'
      else
        want="${want#paths: } (compopt -o filenames)"
      fi
    fi
    check "bash, $mode: '${bash_cases[i]}'" "${got[i / 2]-}" "$want"
  done
done

# fish lists options without their '=', and no '--'.
fish_every=${every//=/}
fish_every=${fish_every#-- }
fish_cases=(
  'pellomarch --ex' '--exclude'
  'pellomarch -' "$fish_every"
  'pellomarch -s --exclude build ' "$all_paths"
  'pellomarch -j 4 /s -- -' '-dash.txt'
  'pellomarch src ' ''
  'pellomarch --exclude ' ''
)
for ((i = 0; i < ${#fish_cases[@]}; i += 2)); do
  # shellcheck disable=SC2016 # fish expands its own arguments
  offered=$(fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
    "$completions/pellomarch.fish" "${fish_cases[i]}" | cut -f1 | sed 's,/$,,' | LC_ALL=C sort |
    xargs -d '\n' echo)
  check "fish: '${fish_cases[i]}'" "$offered" "${fish_cases[i + 1]}"
done

zsh -n "$completions/_pellomarch"
check "zsh -n _pellomarch" "$?" 0

echo "completion: $((cases - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
