# bash completion for pellomarch                           -*- shell-script -*-

# Switches for a word that begins with '-'; files and folders for the path, the first positional
# argument; nothing for the find and replacement texts, nor for a switch's value. Uses
# bash-completion where it is loaded, and works on plain bash without it.
_pellomarch()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        # No -s: the words stay split at '=' as readline splits them, as without bash-completion.
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    # Count the positional arguments before the word: a switch's value is not one, and every
    # word after '--' is one. Readline makes three words of --exclude=X: '--exclude', '=', 'X'.
    local i positionals=0 ended=false
    for ((i = 1; i < cword; i++)); do
        if $ended; then
            ((positionals++))
            continue
        fi
        case ${words[i],,} in
            --) ended=true ;;
            --exclude | --threads | --files-from | -j)
                [[ ${words[i + 1]-} == = ]] && ((i++))
                ((i++))
                ;;
            -?* | /?) ;;
            *) ((positionals++)) ;;
        esac
    done
    # The word is a switch's value: a file name for the list, nothing for the others.
    if ((i > cword)); then
        local switch=${words[cword - 1],,}
        [[ $switch == = ]] && switch=${words[cword - 2],,}
        if [[ $switch == --files-from ]]; then
            if declare -F _filedir >/dev/null; then _filedir; else compopt -o default; COMPREPLY=(); fi
        fi
        return
    fi

    if ! $ended && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-s -u -n -d -a -w -q -v -0 --recursive --utf16
            --dry-run --diff --text --word --quiet --verbose --hidden --exclude= --gitignore
            --files-from= --null --no-progress --json -j --threads= --help --version --' \
            -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    elif ((positionals == 0)); then
        if declare -F _filedir >/dev/null; then
            _filedir
        else
            # Readline's own file name completion, which reads quotes and escapes as bash does.
            compopt -o default
            COMPREPLY=()
        fi
    fi
} && complete -F _pellomarch pellomarch

# ex: filetype=sh
