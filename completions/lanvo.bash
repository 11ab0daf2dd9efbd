# bash completion for lanvo(1)                             -*- shell-script -*-
#
# Options begin with a slash and match with case ignored; they are offered
# in their own spelling. The first argument that is no option is the
# operand; the words after it belong to the program, completed as the
# program's own command line.

_lanvo_options="/d /b /i /min /max /low /normal /high /realtime /abovenormal
/belownormal /node /affinity /machine /wait /w /unix /exec /ProgIDOpen
/separate /shared /?"

# Adds to COMPREPLY each word of $2 that begins with $1, case ignored.
_lanvo_add_matching()
{
    local word lower_cur=${1,,}
    local -
    set -o noglob
    for word in $2; do
        [[ ${word,,} == "$lower_cur"* ]] && COMPREPLY+=("$word")
    done
}

# Desktop-entry ids of the applications folders of the XDG data directories:
# applications/foo.desktop is foo, applications/kde/bar.desktop is kde-bar.
_lanvo_desktop_ids()
{
    local dirs=${XDG_DATA_HOME:-$HOME/.local/share}:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
    local dir file id
    local IFS=:
    for dir in $dirs; do
        [[ -d $dir/applications ]] || continue
        while IFS= read -r -d '' file; do
            id=${file#"$dir/applications/"}
            id=${id%.desktop}
            id=${id//\//-}
            [[ $id == "$1"* ]] && COMPREPLY+=("$id")
        done < <(find "$dir/applications" -name '*.desktop' \( -type f -o -type l \) -print0 2>/dev/null)
    done
}

# Programs along PATH whose names begin with $1, each name once.
_lanvo_programs()
{
    local dir file name
    local -A seen=()
    local IFS=:
    for dir in $PATH; do
        [[ -d $dir ]] || continue
        for file in "$dir/$1"*; do
            name=${file##*/}
            [[ -f $file && -x $file && -z ${seen[$name]-} ]] || continue
            seen[$name]=1
            COMPREPLY+=("$name")
        done
    done
}

_lanvo()
{
    local cur prev words cword
    _init_completion -n =: || return

    # Walk the words before the cursor: options, then the operand.
    local i word title= expect= operand=
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ -n $expect ]]; then
            case $expect in
                progid) expect=file ;;
                file) operand=$i; break ;;
                *) expect= ;;
            esac
            continue
        fi
        # A title reaches lanvo with its quotation marks: '"T"', \"T\" or "\"T\"".
        if [[ -z $title && ( $word == \'\"* || $word == \\\"* || $word == \"\\\"* ) ]]; then
            title=$i
            continue
        fi
        case ${word,,} in
            /d) expect=dir ;;
            /d*) ;;
            /node | /affinity) expect=value ;;
            /machine) expect=machine ;;
            /unix | /exec) expect=file ;;
            /progidopen) expect=progid ;;
            /*) ;;
            *) operand=$i; break ;;
        esac
    done

    if [[ -n $operand ]]; then
        # The program's own arguments, as the program completes them; a
        # name that looks like an option has no completion of its own.
        if [[ ${words[operand]} == -* ]]; then
            _filedir
        else
            _command_offset "$operand"
        fi
        return
    fi

    case $expect in
        dir) _filedir -d; return ;;
        value) return ;;
        machine) _lanvo_add_matching "$cur" "x86 amd64 arm arm64"; return ;;
        progid) _lanvo_desktop_ids "$cur"; return ;;
        file) _filedir; return ;;
    esac

    if ((cword == 1)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version -h' -- "$cur"))
        return
    fi
    if [[ $cur == /* ]]; then
        _lanvo_add_matching "$cur" "$_lanvo_options"
        return
    fi
    # The operand: a program along PATH, or a program or document by its
    # path (a slash would begin an option, so only relative ones).
    _lanvo_programs "$cur"
    _filedir
} &&
    complete -F _lanvo lanvo

# ex: filetype=sh
