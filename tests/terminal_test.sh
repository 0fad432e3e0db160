#!/usr/bin/env bash
# The banner and help screen as a person sees them: each case runs the program inside a detached
# tmux terminal of a known size and reads the screen back with capture-pane.
# Usage: terminal_test.sh PROGRAM [wine CONSOLE_MODES]
# With "wine", PROGRAM is the Windows program, run through Wine's console on the same terminal,
# and CONSOLE_MODES the helper that reads that console's modes back.
set -uo pipefail
program=$(realpath "$1")
runner=${2:-}
eol='\n' # the line end on standard output: CR LF for the Windows program
[ -z "$runner" ] || eol='\r\n'
modes_helper=${3:+$(realpath "$3")}
work=$(mktemp -d /tmp/pellomarch_terminal_XXXXXX)
socket=""
trap '[ -z "$socket" ] || tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
cases=0
passed=0
failed=0

banner1='Pellomarch text substitution - https://pellomarch.example.org - Version 1.0'
banner2='In a text file, replace all occurrences of one with another string.'
if [ -z "$runner" ]; then
  help=(
    'USAGE:'
    'pellomarch path find replace [/s] [/u] [/n] [/? | /h]'
  )
else
  help=(
    'USAGE:'
    'Pellomarch.exe path find replace [/s] [/u] [/n] [/? | /h]]'
  )
fi
help+=(
  'WHERE:'
  'path      Path (and/or file specs) where (for) list files.'
  'find      String to find (match string).'
  'replace   New string that will replace all matched strings.'
  '/u        Specify that the match string to find is UNICODE instead of ASCII.'
  '/s        Apply the search to all files in the folder and all sub folders.'
  '/n        Show what would be replaced, and change no file.'
  '/? | /h   Display this help.'
  'NOTE:'
)
if [ -z "$runner" ]; then
  help+=(
    'Wildcard characters in the last part of path are allowed; quote the path so that the shell leaves them alone.'
    'EXAMPLE:'
    "pellomarch './*.txt' Test Text "
  )
else
  help+=(
    'Wildcard characters into path/filename.extension are allowed in similar way of DIR command.'
    'EXAMPLE:'
    'Pellomarch .\*.txt Test Text '
  )
fi

# on_screen WIDTH HEIGHT COMMAND: runs COMMAND (sh syntax, in $work) in a fresh terminal and
# leaves the screen in $screen and, with escape sequences, in $colours.
on_screen() {
  local width=$1 height=$2 command=$3
  [ -z "$socket" ] || tmux -L "$socket" kill-server 2>/dev/null
  cases=$((cases + 1))
  socket="pellomarch-test-$$-$cases" # a server of its own for each case
  tmux -L "$socket" -f /dev/null new-session -d -s t -x "$width" -y "$height" \
    "cd '$work' && P='$program' && R='$runner' && $command; echo \"[exit \$?]\"; tmux -L $socket wait-for -S done; sleep 600"
  if ! timeout 30 tmux -L "$socket" wait-for done; then
    screen="(the command did not finish)"
    colours=""
    return
  fi
  screen=$(tmux -L "$socket" capture-pane -p -t t)
  colours=$(tmux -L "$socket" capture-pane -p -e -t t)
}

# expect NAME EXPECTED ACTUAL
expect() {
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -20
  fi
}

# expect_true NAME COMMAND...
expect_true() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

lines() { printf '%s\n' "$@"; }

# The help screen on 80 columns: the note line continues on the next row.
help_rows=$(lines "$banner1" "$banner2" "${help[@]:0:11}" "${help[11]:0:80}" "${help[11]:80}" \
  "${help[@]:12}" | sed 's/ *$//')
on_screen 80 24 '$R "$P" /?'
expect "help screen on 80 columns" "$help_rows
[exit 0]" "$screen"
# tmux marks only changes of colour: grey on black from the first cell to the last help row, then
# the terminal's own colours for the shell's line.
# Wine's console draws its grey on black in the terminal's own colours: native only.
[ -n "$runner" ] ||
  expect "every help row is grey on black" $'\e[37m\e[40m'"$help_rows"$'\n\e[39m\e[49m[exit 0]' \
  "$colours"

if [ -z "$runner" ]; then
  # Help asked for in lower case, as Unix tools take it.
  on_screen 80 24 '"$P" -h'
  expect "-h shows the help screen on the terminal" "$help_rows
[exit 0]" "$screen"

  # Help into a file: plain text there, nothing on the terminal.
  on_screen 80 24 '"$P" --help > help.txt'
  expect "help into a file leaves the terminal alone" "[exit 0]" "$screen"
  expect "help into a file is plain text" \
    "$(lines "$banner1" "$banner2" "${help[@]}" | od -c)" "$(od -c <"$work/help.txt")"

  # A missing argument: the help screen, then the reason on standard error.
  on_screen 80 30 '"$P" a.txt old'
  expect "a missing argument shows help and says what is missing" "$help_rows
pellomarch: no replacement text given; pellomarch -h shows how to call it
[exit 255]" "$screen"

  # NO_COLOR: the same screen without colour; an empty NO_COLOR counts as unset.
  on_screen 80 24 'NO_COLOR=1 "$P" /?'
  expect "the help screen under NO_COLOR" "$help_rows
[exit 0]" "$screen"
  expect_true "no colour under NO_COLOR" bash -c '! grep -q $'"'"'\e'"'"' <<<"$1"' _ "$colours"
  on_screen 80 24 'NO_COLOR= "$P" /?'
  expect_true "an empty NO_COLOR keeps the colours" grep -q $'\e\\[37m' <<<"$colours"
fi

# A line exactly as wide as the terminal is followed by an empty row.
on_screen "${#banner2}" 40 '$R "$P" /?'
rows=$(sed -n '3,5p' <<<"$screen") # the first banner line takes two rows here
expect "a line as wide as the terminal is followed by an empty row" "$banner2

USAGE:" "$rows"

# Output redirected: the banner stays on the terminal, the file gets only the result lines.
printf 'old' >"$work/a.txt"
on_screen 80 24 '$R "$P" a.txt old new > out.txt'
expect "banner on the terminal while standard output is redirected" "$banner1
$banner2
[exit 1]" "$screen"
expect "the redirected file holds the result lines only" \
  "$(printf "a.txt ASCII replacement done.$eol 0 folder, 1 files, 1 replaced$eol" | od -c)" \
  "$(od -c <"$work/out.txt")"

printf 'old' >"$work/a.txt"
on_screen 80 24 '$R "$P" a.txt old new > out.txt 2> err.txt'
expect "nothing on the terminal when both streams are redirected" "[exit 1]" "$screen"
expect "standard error is not written to" "" "$(cat "$work/err.txt")"
expect "the same file as before" \
  "$(printf "a.txt ASCII replacement done.$eol 0 folder, 1 files, 1 replaced$eol" | od -c)" \
  "$(od -c <"$work/out.txt")"

# A run on the terminal: banner first, then the result lines in the terminal's own colours.
printf 'old' >"$work/a.txt"
on_screen 80 24 '$R "$P" a.txt old new'
expect "a run on the terminal" "$banner1
$banner2
a.txt ASCII replacement done.
 0 folder, 1 files, 1 replaced
[exit 1]" "$screen"
plain=$(sed -n '3,4p' <<<"$colours")
[ -n "$runner" ] ||
  expect "result lines in the terminal's colours" $'\e[39m\e[49ma.txt ASCII replacement done.
 0 folder, 1 files, 1 replaced' "$plain"

# Wine: a name as the console shows it, though the console's code page (OEM) is not the ANSI one
# of the program's text: the console gets UTF-16, a redirected output the ANSI bytes.
if [ -n "$runner" ]; then
  cafe=$'caf\xc3\xa9.txt'
  mkdir "$work/accents"
  printf 'old' >"$work/accents/$cafe"
  on_screen 80 24 '$R "$P" accents old new'
  expect "a name in the console as it is written" "$banner1
$banner2
accents\\$cafe ASCII replacement done.
 2 folders, 1 files, 1 replaced
[exit 1]" "$screen"
  printf 'old' >"$work/accents/$cafe"
  on_screen 80 24 '$R "$P" accents old new > accents.out'
  expect "the name's ANSI bytes into a file" \
    "$(printf 'accents\\caf\351.txt ASCII replacement done.\r\n 2 folders, 1 files, 1 replaced\r\n' | od -c)" \
    "$(od -c <"$work/accents.out")"
fi

# A dumb terminal gets the same text without control sequences.
on_screen 80 24 'TERM=dumb $R "$P" nothere old new'
expect_true "no control sequences for TERM=dumb" \
  bash -c '! grep -q $'"'"'\e'"'"' <<<"$1"' _ "$colours"
expect "the same text for TERM=dumb" "$banner1
$banner2
 0 folder, 0 file, 0 replaced
[exit 0]" "$screen"

# At the bottom of the terminal each line advance scrolls by one row.
on_screen 80 12 'seq 1 8; $R "$P" /?'
# 12 rows: 10 help rows and the exit line above the cursor's bottom row.
expected_bottom=$(printf '%s\n' "$help_rows" | tail -n 10)
expect "the help screen scrolled up from the bottom row" "$expected_bottom
[exit 0]" "$screen"

# A file name with a line feed and an escape sequence: on the terminal each control shows as "?",
# so the name neither forges a line nor drives the terminal; into a file the bytes stay as they are.
if [ -z "$runner" ]; then
  mkdir "$work/names"
  printf 'old' >"$work/names/"$'x\ny \e[2J\e[31mred'
  on_screen 80 24 '$R "$P" names old new'
  expect "controls in a name show as question marks" "$banner1
$banner2
names/x?y ?[2J?[31mred ASCII replacement done.
 2 folders, 1 files, 1 replaced
[exit 1]" "$screen"
  printf 'old' >"$work/names/"$'x\ny \e[2J\e[31mred'
  (cd "$work" && "$program" names old new >names.out 2>/dev/null)
  expect "the name's bytes as they are into a file" \
    "$(printf 'names/x\ny \e[2J\e[31mred ASCII replacement done.\n 2 folders, 1 files, 1 replaced\n' | od -c)" \
    "$(od -c <"$work/names.out")"
  # Standard error names arguments and folders too: on the terminal, the same rule.
  on_screen 80 24 '$R "$P" names "$(printf "\\033[31mred ")" x 2>&1 >/dev/null'
  expect "controls in a refusal on standard error show as question marks" \
    "pellomarch: the find text '?[31mred ' ends with a blank, which would be dropped
[exit 255]" "$(grep -v '^$' <<<"$screen" | tail -n 2)"
fi

# The console is shared with the shell: its input and output modes are as the program found them,
# after a run and after the help screen. Wine: both programs in one console, through its cmd.
if [ -n "$modes_helper" ]; then
  cp "$program" "$work/pellomarch.exe"
  cp "$modes_helper" "$work/console_modes.exe"
  printf 'old' >"$work/a.txt"
  on_screen 100 40 '$R cmd /c "console_modes.exe 1 & pellomarch.exe a.txt old new & console_modes.exe & pellomarch.exe /? & console_modes.exe"'
  modes=$(grep '^input mode' <<<"$screen")
  first=$(head -n 1 <<<"$modes")
  expect "the output mode set before the run" "output mode 1" "${first##*, }"
  expect "the console modes are put back" "$(lines "$first" "$first" "$first")" "$modes"
fi

echo "terminal: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
