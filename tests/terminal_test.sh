#!/usr/bin/env bash
# The banner and help screen as a person sees them: each case runs the program inside a detached
# tmux terminal of a known size and reads the screen back with capture-pane.
# Usage: terminal_test.sh PROGRAM FAULT_SHIM | terminal_test.sh PROGRAM wine CONSOLE_MODES
# FAULT_SHIM is tests/fault_shim's library, which holds a run while a file is written. With "wine",
# PROGRAM is the Windows program, run through Wine's console on the same terminal, and
# CONSOLE_MODES the helper that reads that console's modes back.
set -uo pipefail
program=$(realpath "$1")
runner=""
shim=""
if [ "${2:-}" = wine ]; then runner=wine; else shim=$(realpath "$2"); fi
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
# The help lines below the banner: the same file the program is built with.
help_file="$(dirname "$0")/../cli/help_posix.txt"
[ -z "$runner" ] || help_file="$(dirname "$0")/../cli/help_win32.txt"
mapfile -t help <"$help_file"

# on_screen WIDTH HEIGHT COMMAND: runs COMMAND (sh syntax, in $work) in a fresh terminal and
# leaves the screen in $screen and, with escape sequences, in $colours.
on_screen() {
  local width=$1 height=$2 command=$3
  [ -z "$socket" ] || tmux -L "$socket" kill-server 2>/dev/null
  cases=$((cases + 1))
  socket="pellomarch-test-$$-$cases" # a server of its own for each case
  local then="echo \"[exit \$?]\"; tmux -L $socket wait-for -S done; sleep 600"
  tmux -L "$socket" -f /dev/null new-session -d -s t -x "$width" -y "$height" \
    "cd '$work' && P='$program' && R='$runner' && $command; $then"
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

# rows WIDTH LINE...: the rows the lines take on a terminal of that width, as capture-pane shows
# them: a longer line continues on the next row, one exactly as wide is followed by an empty row,
# and trailing blanks are not shown.
rows() {
  local width=$1 line
  shift
  for line in "$@"; do
    while [ ${#line} -gt "$width" ]; do
      printf '%s\n' "${line:0:$width}"
      line=${line:$width}
    done
    printf '%s\n' "$line"
    [ ${#line} -ne "$width" ] || echo
  done | sed 's/ *$//'
}

# The help screen on 80 columns: the longer lines continue on the next row.
help_rows=$(rows 80 "$banner1" "$banner2" "${help[@]}")
on_screen 80 64 '$R "$P" /?'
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
  on_screen 80 64 '"$P" -h'
  expect "-h shows the help screen on the terminal" "$help_rows
[exit 0]" "$screen"

  # Help into a file: plain text there, nothing on the terminal.
  on_screen 80 24 '"$P" --help > help.txt'
  expect "help into a file leaves the terminal alone" "[exit 0]" "$screen"
  expect "help into a file is plain text" \
    "$(lines "$banner1" "$banner2" "${help[@]}" | od -c)" "$(od -c <"$work/help.txt")"

  # A missing argument: the help screen, then the reason on standard error.
  on_screen 80 64 '"$P" a.txt old'
  expect "a missing argument shows help and says what is missing" "$help_rows
pellomarch: no replacement text given; pellomarch -h shows how to call it
[exit 255]" "$screen"

  # NO_COLOR: the same screen without colour; an empty NO_COLOR counts as unset.
  on_screen 80 64 'NO_COLOR=1 "$P" /?'
  expect "the help screen under NO_COLOR" "$help_rows
[exit 0]" "$screen"
  expect_true "no colour under NO_COLOR" bash -c '! grep -q $'"'"'\e'"'"' <<<"$1"' _ "$colours"
  on_screen 80 64 'NO_COLOR= "$P" /?'
  expect_true "an empty NO_COLOR keeps the colours" grep -q $'\e\\[37m' <<<"$colours"
fi

# A line exactly as wide as the terminal is followed by an empty row.
on_screen "${#banner2}" 64 '$R "$P" /?'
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
    "$(printf 'accents\\caf\351.txt ASCII replacement done.\r\n%s\r\n' \
      ' 2 folders, 1 files, 1 replaced' | od -c)" \
    "$(od -c <"$work/accents.out")"

  # A diff in the console shows what changes: a CR before the LF ends the line, other controls
  # show as "?"; with /u the console gets the decoded text once, not as the ANSI code page reads
  # its UTF-8.
  printf 'rm -rf abc;\r   #harmless\r\nkeep\r\n' >"$work/cr.txt"
  on_screen 80 24 '$R "$P" cr.txt abc xyz /n /d'
  expect "a diff in the console shows every control" "$banner1
$banner2
cr.txt ASCII replacement would be done.
--- cr.txt
+++ cr.txt
@@ -1,2 +1,2 @@
-rm -rf abc;?   #harmless
+rm -rf xyz;?   #harmless
 keep
 0 folder, 1 files, 1 would be replaced
[exit 1]" "$screen"
  printf 'c\0a\0f\0\351\0 \0a\0b\0c\0\n\0' >"$work/wide.txt"
  on_screen 80 24 '$R "$P" wide.txt abc xyz /u /n /d' # the TAB before "(UTF-16)" as blanks
  expect "a wide diff in the console as its text" "$banner1
$banner2
wide.txt UNICODE replacement would be done.
--- wide.txt    (UTF-16)
+++ wide.txt    (UTF-16)
@@ -1 +1 @@
-café abc
+café xyz
 0 folder, 1 files, 1 would be replaced
[exit 1]" "$screen"
fi

# A dumb terminal gets the same text without control sequences.
printf 'x' >"$work/a.txt"
on_screen 80 24 'TERM=dumb $R "$P" a.txt old new'
expect_true "no control sequences for TERM=dumb" \
  bash -c '! grep -q $'"'"'\e'"'"' <<<"$1"' _ "$colours"
expect "the same text for TERM=dumb" "$banner1
$banner2
a.txt Nothing to do.
 0 folder, 1 files, 0 replaced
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
    "$(printf 'names/x\ny \e[2J\e[31mred ASCII replacement done.\n%s\n' \
      ' 2 folders, 1 files, 1 replaced' | od -c)" \
    "$(od -c <"$work/names.out")"
  # Standard error names arguments and folders too: on the terminal, the same rule.
  on_screen 80 24 '$R "$P" names "$(printf "\\033[31mred ")" x 2>&1 >/dev/null'
  expect "controls in a refusal on standard error show as question marks" \
    "pellomarch: the find text '?[31mred ' ends with a blank, which would be dropped
[exit 255]" "$(grep -v '^$' <<<"$screen" | tail -n 2)"
fi

if [ -z "$runner" ]; then
  # Ctrl+C while a file is written: the run says at once that it stops after that file, which is
  # then written whole and gets its line, and it ends by SIGINT after one line on standard error.
  # Each of the files is 16 MiB; the shim holds the run at its first write until told to go on.
  mkdir -p "$work/big" "$work/hold"
  for name in one two three; do
    head -c $((16 << 20)) /dev/zero | tr '\0' 'o' | sed 's/oooooooo/old old /g' \
      >"$work/big/$name.txt"
  done
  tmux -L "$socket" kill-server 2>/dev/null
  cases=$((cases + 1))
  socket="pellomarch-test-$$-$cases"
  held="LD_PRELOAD='$shim' ASAN_OPTIONS=verify_asan_link_order=0"
  held+=" PELLOMARCH_FAULT_PAUSE=hold PELLOMARCH_FAULT_PAUSE_AT=pwrite"
  tmux -L "$socket" -f /dev/null new-session -d -s t -x 100 -y 20 \
    "cd '$work' && stty -echoctl && trap : INT && $held '$program' big old new;
     echo \"[exit \$?]\"; tmux -L $socket wait-for -S done; sleep 600"
  for _ in $(seq 300); do [ -e "$work/hold/paused" ] && break; sleep 0.1; done
  tmux -L "$socket" send-keys -t t C-c
  sleep 0.5
  touch "$work/hold/go"
  if timeout 60 tmux -L "$socket" wait-for done; then
    screen=$(tmux -L "$socket" capture-pane -p -t t)
  else
    screen="(the command did not finish)"
  fi
  # Other threads may be writing files of their own by then: each is completed and gets its line.
  written=$(grep -c 'replacement done' <<<"$screen")
  done_lines=$(grep 'replacement done' <<<"$screen")
  files="$written files"
  [ "$written" != 1 ] || files="1 file"
  # A file done before the Ctrl+C may have its line out before the word that the run stops.
  expect "Ctrl+C ends the run after the files being written" "$banner1
$banner2
$done_lines
pellomarch: stopped by SIGINT; $files rewritten; files without a result line were not changed
[exit 130]" "$(grep -v -e '^$' -e '^pellomarch: stopping after' <<<"$screen")"
  expect "Ctrl+C says once that the run stops" 1 \
    "$(grep -c '^pellomarch: stopping after the file being written$' <<<"$screen")"
  expect "at least one file rewritten" yes "$([ "$written" -ge 1 ] && echo yes)"
  old=$(head -c $((16 << 20)) /dev/zero | tr '\0' 'o' | sed 's/oooooooo/old old /g' | md5sum)
  new=$(head -c $((16 << 20)) /dev/zero | tr '\0' 'o' | sed 's/oooooooo/new new /g' | md5sum)
  for name in one two three; do
    want=$old
    ! grep -q "^big/$name.txt ASCII replacement done.$" <<<"$screen" || want=$new
    expect "big/$name.txt whole, old or new" "$want" "$(md5sum <"$work/big/$name.txt")"
  done
  rm -rf "$work/big" "$work/hold"

  # A diff on the terminal: removed lines red, added lines green, the replaced text in reverse.
  printf 'one\nx old y\ntwo\n' >"$work/d.txt"
  on_screen 80 24 '"$P" d.txt old new -d -n'
  expect "the diff on the terminal" "$banner1
$banner2
d.txt ASCII replacement would be done.
--- d.txt
+++ d.txt
@@ -1,3 +1,3 @@
 one
-x old y
+x new y
 two
 0 folder, 1 files, 1 would be replaced
[exit 1]" "$screen"
  # tmux writes the attributes back its own way: what each row begins with, and the reverse span.
  diff_colours=$(sed -n '4,10p' <<<"$colours")
  for wanted in $'^\e\\[1m--- d\\.txt' $'^\e\\[31m-x \e\\[7mold\e\\[' \
    $'^\e\\[32m\\+x \e\\[7mnew\e\\[' $'\e\\[36m.*@@ -1,3 \\+1,3 @@'; do
    expect_true "the diff's colours: $(cat -v <<<"$wanted")" grep -qE "$wanted" <<<"$diff_colours"
  done
  on_screen 80 24 'NO_COLOR=1 "$P" d.txt old new -d -n'
  expect_true "no colour in the diff under NO_COLOR" \
    bash -c '! sed -n "3,\$p" <<<"$1" | grep -q $'"'"'\e'"'"'' _ "$colours"
fi

# The progress line over a slow disk (every read held 100 ms): after the first second, one status
# row on standard error, cut to the terminal's width; erased before each line that goes to the same
# terminal and at the end, so that the screen holds only what it holds without it. Nothing of it
# goes into a redirected stream.
if [ -z "$runner" ]; then
  long="a_folder_with_a_name_too_long_for_the_row"
  mkdir -p "$work/slow/$long"
  for i in $(seq 1 30); do printf 'old %s\n' "$i" >"$work/slow/$long/f$i.txt"; done
  slow="LD_PRELOAD='$shim' ASAN_OPTIONS=verify_asan_link_order=0 PELLOMARCH_FAULT_READ_DELAY=100"
  # during WIDTH COMMAND: runs COMMAND (in $work) in a fresh terminal of 40 rows; $seen holds the
  # bottom rows of the screens read every 0.2 s meanwhile, $screen the screen at the end.
  during() {
    [ -z "$socket" ] || tmux -L "$socket" kill-server 2>/dev/null
    cases=$((cases + 1))
    socket="pellomarch-test-$$-$cases"
    rm -f "$work/finished"
    tmux -L "$socket" -f /dev/null new-session -d -s t -x "$1" -y 40 \
      "cd '$work' && P='$program' && $2; echo \"[exit \$?]\"; touch finished; sleep 600"
    seen=""
    for _ in $(seq 300); do
      [ ! -e "$work/finished" ] || break
      seen+=$(tmux -L "$socket" capture-pane -p -t t | grep -v '^$' | tail -n 1)$'\n'
      sleep 0.2
    done
    screen=$(tmux -L "$socket" capture-pane -p -t t | grep -v '^$')
  }
  status_row="^[0-9]+ files, [0-9]+ would be rewritten, [0-9.]+ (bytes|KiB) read - slow/$long/\$"
  during 40 "$slow \"\$P\" slow old new -s -n -j 1 >out.txt"
  expect_true "the status line shows while the run is slow" \
    grep -qE "^[0-9]+ files, [0-9]+ would be rewritten, [0-9]" <<<"$seen"
  expect_true "the status line is cut to the terminal's width" \
    bash -c '[ "$(grep "rewritten, " <<<"$1" | wc -L)" -lt 40 ]' _ "$seen"
  expect "the status line is erased at the end" "$(rows 40 "$banner1" "$banner2")
[exit 30]" "$screen"
  expect_true "nothing of the status line in the redirected output" \
    bash -c '! grep -q -e "rewritten, " -e $'"'"'\e'"'"' "$1"' _ "$work/out.txt"

  during 100 "$slow \"\$P\" slow old new -s -n -j 1"
  expect_true "the status line under the result lines" grep -qE "$status_row" <<<"$seen"
  expect "the result lines and summary are whole, without the status line" "$banner1
$banner2
$(for i in $(seq 1 30); do echo "slow/$long/f$i.txt ASCII replacement would be done."; done)
 5 folders, 30 files, 30 would be replaced
[exit 30]" "$(sed -n '1,2p' <<<"$screen"; sed '1,2d' <<<"$screen" | head -n -2 | sort -V;
    tail -n 2 <<<"$screen")"

  during 100 "$slow \"\$P\" slow old new -s -n -j 1 2>err.txt >/dev/null"
  expect "no status line into a redirected standard error" "" "$(cat "$work/err.txt")"
  for off in '--no-progress' '-q' '--json >/dev/null'; do
    during 100 "$slow \"\$P\" slow old new -s -n -j 1 $off"
    expect_true "no status line with $off" bash -c '! grep -q "rewritten, " <<<"$1"' _ "$seen"
  done
  during 100 "TERM=dumb $slow \"\$P\" slow old new -s -n -j 1 >/dev/null"
  expect_true "no status line for TERM=dumb" bash -c '! grep -q "rewritten, " <<<"$1"' _ "$seen"
  # A diff line of hundreds of rows, with the status line drawn again below each line: it stands
  # whole on the terminal.
  mkdir -p "$work/slow2/sub"
  for i in $(seq 1 12); do printf 'x\n' >"$work/slow2/f$i.txt"; done
  head -c 70000 /dev/zero | tr '\0' 'z' >"$work/slow2/sub/big.txt"
  printf 'old\n' >>"$work/slow2/sub/big.txt"
  during 200 "$slow \"\$P\" slow2 old new -s -n -d -j 1"
  tmux -L "$socket" capture-pane -p -J -S - -t t >"$work/joined.txt"
  zs=$(head -c 70000 /dev/zero | tr '\0' 'z')
  expect_true "the status line was shown before the long diff" grep -q "rewritten, " <<<"$seen"
  expect "a long diff line is whole on the terminal" "-${zs}old
+${zs}new" "$(grep -E '^[-+]z' "$work/joined.txt")"
  rm -rf "$work/slow" "$work/slow2"
fi

# The console is shared with the shell: its input and output modes are as the program found them,
# after a run and after the help screen. Wine: both programs in one console, through its cmd.
if [ -n "$modes_helper" ]; then
  cp "$program" "$work/pellomarch.exe"
  cp "$modes_helper" "$work/console_modes.exe"
  printf 'old' >"$work/a.txt"
  modes='console_modes.exe 1 & pellomarch.exe a.txt old new & console_modes.exe'
  modes+=' & pellomarch.exe /? & console_modes.exe'
  on_screen 100 64 "\$R cmd /c \"$modes\""
  modes=$(grep '^input mode' <<<"$screen")
  first=$(head -n 1 <<<"$modes")
  expect "the output mode set before the run" "output mode 1" "${first##*, }"
  expect "the console modes are put back" "$(lines "$first" "$first" "$first")" "$modes"
fi

echo "terminal: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
