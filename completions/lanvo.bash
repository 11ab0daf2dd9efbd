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

# Sets _lanvo_word to $1 as the shell reads it: quotation marks and
# backslashes removed, nothing expanded (bash-completion's dequote evaluates
# the word, and with it any $(...) the word holds); _lanvo_quote to the
# quotation mark still open at its end, if any.
_lanvo_dequote()
{
    local in=$1 out= c quote= i
    for ((i = 0; i < ${#in}; i++)); do
        c=${in:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else out+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=
            elif [[ $c == '\' && ${in:i+1:1} == [\$\`\"\\] ]]; then
                out+=${in:i+1:1}
                i=$((i + 1))
            else
                out+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == '\' ]]; then
            out+=${in:i+1:1}
            i=$((i + 1))
        else
            out+=$c
        fi
    done
    _lanvo_word=$out
    _lanvo_quote=$quote
}

# Adds the names after $1 to COMPREPLY as readline is to insert them in
# place of what the word typed so far ends with: inside the quotation mark
# it opened ($1, which readline closes), or with backslashes. Readline's
# own quoting (-o filenames) leaves $, ) and ` bare in a name that is no
# file of the current folder, which a program name or a desktop id is.
_lanvo_add_quoted()
{
    local name
    for name in "${@:2}"; do
        case $1 in
            \') name=${name//\'/\'\\\'\'} ;;
            \") name=${name//\\/\\\\} name=${name//\$/\\\$} name=${name//\`/\\\`}
                name=${name//\"/\\\"} ;;
            *) printf -v name %q "$name" ;;
        esac
        COMPREPLY+=("$name")
    done
}

# Desktop-entry ids of the applications folders of the XDG data directories:
# applications/foo.desktop is foo, applications/kde/bar.desktop is kde-bar.
# $1 is the word as typed; each id is offered quoted as the shell needs it.
_lanvo_desktop_ids()
{
    local dirs=${XDG_DATA_HOME:-$HOME/.local/share}:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
    local dir file id _lanvo_word _lanvo_quote
    local -a ids=()
    _lanvo_dequote "$1"
    local IFS=:
    for dir in $dirs; do
        [[ -d $dir/applications ]] || continue
        while IFS= read -r -d '' file; do
            id=${file#"$dir/applications/"}
            id=${id%.desktop}
            id=${id//\//-}
            [[ $id == "$_lanvo_word"* ]] && ids+=("$id")
        done < <(find "$dir/applications" -name '*.desktop' \( -type f -o -type l \) -print0 2>/dev/null)
    done
    _lanvo_add_quoted "$_lanvo_quote" "${ids[@]}"
}

# The operand: programs along PATH whose names begin with $1 (the word as
# typed), each name once, and the files and folders of the current folder
# that do, a folder with its slash. Both are quoted alike, so readline's
# own quoting stays off.
_lanvo_operands()
{
    local dir file name _lanvo_word _lanvo_quote
    local -A seen=()
    local -a names=() folders=()
    _lanvo_dequote "$1"
    local IFS=:
    for dir in $PATH; do
        [[ -d $dir ]] || continue
        for file in "$dir/$_lanvo_word"*; do
            name=${file##*/}
            [[ -f $file && -x $file && -z ${seen[$name]-} ]] || continue
            seen[$name]=1
            names+=("$name")
        done
    done
    IFS=$'\n'
    for file in $(compgen -f -- "$_lanvo_word"); do
        if [[ -d $file ]]; then
            folders+=("$file/")
        elif [[ -z ${seen[$file]-} ]]; then
            seen[$file]=1
            names+=("$file")
        fi
    done
    _lanvo_add_quoted "$_lanvo_quote" "${names[@]}" "${folders[@]}"
    # A folder alone is completed on into, not ended with a space.
    ((${#folders[@]} == 1 && ${#names[@]} == 0)) && compopt -o nospace 2>/dev/null
    return 0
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
    if [[ $cur == \~* ]]; then
        _filedir
    else
        _lanvo_operands "$cur"
    fi
} &&
    complete -F _lanvo lanvo

# ex: filetype=sh
