# fish completion for pellomarch

# True when the token being completed is the path, the first positional argument: no positional
# argument before it, counting after switches and their values, and every token after '--'. A
# token that begins with '-' is a switch until a '--'.
function __pellomarch_wants_path
    set -l value_next false
    set -l ended false
    for token in (commandline -opc)[2..-1]
        if $value_next
            set value_next false
        else if $ended; or not string match -qr -- '^(-.+|/.)$' $token
            return 1
        else if test $token = --
            set ended true
        else if string match -qir -- '^(--exclude|--threads|--files-from|-j)$' $token
            set value_next true
        end
    end
    not $value_next
    and begin
        $ended; or not string match -q -- '-*' (commandline -ct)
    end
end

complete -c pellomarch -f
complete -c pellomarch -n __pellomarch_wants_path -F
complete -c pellomarch -s s -l recursive -d 'Also select matching files in all subfolders'
complete -c pellomarch -s u -l utf16 -d 'Match on UTF-16 little-endian code units'
complete -c pellomarch -s n -l dry-run -d 'Preview: read and search every file, write none'
complete -c pellomarch -s d -l diff -d 'Show a unified diff of each change'
complete -c pellomarch -s a -l text -d 'Rewrite binary files that a listing selects too'
complete -c pellomarch -s w -l word -d 'Replace only where the find text stands as a whole word'
complete -c pellomarch -s q -l quiet -d 'Show only files rewritten or failed'
complete -c pellomarch -s v -l verbose -d 'Say why each file was skipped or failed'
complete -c pellomarch -l hidden -d 'Also enter hidden folders'
complete -c pellomarch -l gitignore -d 'Leave out what git would ignore'
complete -c pellomarch -l files-from -r -F -d 'Take the files from a list (- for standard input)'
complete -c pellomarch -s 0 -l null -d 'The list names end with NUL'
complete -c pellomarch -l no-progress -d 'Show no progress line on the terminal'
complete -c pellomarch -l json -d 'Write JSON Lines to standard output'
complete -c pellomarch -l exclude -x -d 'Leave out entries whose name matches the pattern'
complete -c pellomarch -s j -l threads -x -d 'Number of threads, 1 to 1024'
complete -c pellomarch -l help -d 'Show the help screen'
complete -c pellomarch -l version -d 'Print the version'
