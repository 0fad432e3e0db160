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
        else if string match -qir -- '^(--exclude|--threads|-j)$' $token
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
complete -c pellomarch -l hidden -d 'Also enter hidden folders'
complete -c pellomarch -l exclude -x -d 'Leave out entries whose name matches the pattern'
complete -c pellomarch -s j -l threads -x -d 'Number of threads, 1 to 1024'
complete -c pellomarch -l help -d 'Show the help screen'
complete -c pellomarch -l version -d 'Print the version'
