# fish completion for lanvo(1). Options begin with a slash; fish matches
# them with case ignored and offers them in their own spelling. The first
# argument that is no option is the operand; the words after it are
# completed as the program's own command line.

# What the word under the cursor is: options, dir, value, machine, progid,
# file, or args (then the operand's index follows on a second line).
function __lanvo_stage
    set -l tokens (commandline -opc)
    set -l expect
    set -l title
    set -l i 2
    while test $i -le (count $tokens)
        set -l word $tokens[$i]
        if test -n "$expect"
            switch $expect
                case progid
                    set expect file
                case file
                    printf 'args\n%s\n' $i
                    return
                case '*'
                    set expect
            end
            set i (math $i + 1)
            continue
        end
        if test -z "$title"; and string match -q -- '"*' $word
            set title $i
            set i (math $i + 1)
            continue
        end
        switch (string lower -- $word)
            case /d
                set expect dir
            case /node /affinity
                set expect value
            case /machine
                set expect machine
            case /unix /exec
                set expect file
            case /progidopen
                set expect progid
            case '/*'
            case '*'
                printf 'args\n%s\n' $i
                return
        end
        set i (math $i + 1)
    end
    if test -n "$expect"
        echo $expect
    else
        echo options
    end
end

function __lanvo_is
    test (__lanvo_stage)[1] = $argv[1]
end

function __lanvo_desktop_ids
    set -l home $XDG_DATA_HOME
    test -n "$home"; or set home ~/.local/share
    set -l dirs $XDG_DATA_DIRS
    test -n "$dirs"; or set dirs /usr/local/share:/usr/share
    for dir in $home (string split : -- $dirs)
        test -d $dir/applications; or continue
        for file in (find $dir/applications -name '*.desktop' \( -type f -o -type l \) 2>/dev/null)
            string replace -- $dir/applications/ '' $file | string replace -r '\.desktop$' '' | string replace -a / -
        end
    end
end

function __lanvo_programs
    for dir in $PATH
        for file in $dir/*
            test -f $file -a -x $file; and path basename -- $file
        end
    end | sort -u
end

function __lanvo_program_args
    set -l stage (__lanvo_stage)
    set -l tokens (commandline -opc)
    __fish_complete_subcommand --commandline $tokens[$stage[2]..-1] (commandline -ct)
end

complete -c lanvo -f
complete -c lanvo -n '__lanvo_is options' -a /d -d 'Start the program in a directory'
complete -c lanvo -n '__lanvo_is options' -a /b -d 'No terminal window of its own'
complete -c lanvo -n '__lanvo_is options' -a /i -d 'Fresh environment (ignored)'
complete -c lanvo -n '__lanvo_is options' -a /min -d 'Window minimized'
complete -c lanvo -n '__lanvo_is options' -a /max -d 'Window maximized'
complete -c lanvo -n '__lanvo_is options' -a /low -d 'Idle priority'
complete -c lanvo -n '__lanvo_is options' -a /belownormal -d 'Below normal priority'
complete -c lanvo -n '__lanvo_is options' -a /normal -d 'Normal priority'
complete -c lanvo -n '__lanvo_is options' -a /abovenormal -d 'Above normal priority'
complete -c lanvo -n '__lanvo_is options' -a /high -d 'High priority'
complete -c lanvo -n '__lanvo_is options' -a /realtime -d 'Realtime priority'
complete -c lanvo -n '__lanvo_is options' -a /node -d 'NUMA node (ignored)'
complete -c lanvo -n '__lanvo_is options' -a /affinity -d 'Affinity mask (ignored)'
complete -c lanvo -n '__lanvo_is options' -a /machine -d 'Force an architecture'
complete -c lanvo -n '__lanvo_is options' -a /wait -d "Wait and exit with the program's exit code"
complete -c lanvo -n '__lanvo_is options' -a /w -d 'Wait, as /wait'
complete -c lanvo -n '__lanvo_is options' -a /unix -d 'Start a host path as a file manager would'
complete -c lanvo -n '__lanvo_is options' -a /exec -d 'Start and wait without a terminal window'
complete -c lanvo -n '__lanvo_is options' -a /ProgIDOpen -d 'Open a file in a chosen desktop entry'
complete -c lanvo -n '__lanvo_is options' -a /separate -d 'No effect here'
complete -c lanvo -n '__lanvo_is options' -a /shared -d 'No effect here'
complete -c lanvo -n '__lanvo_is options' -a '/\?' -d 'Print the usage text'
complete -c lanvo -n '__fish_is_first_arg' -l help -d 'Print the usage text'
complete -c lanvo -n '__fish_is_first_arg' -l version -d 'Print the name and version'
complete -c lanvo -n '__fish_is_first_arg' -s h -d 'Print the usage text'
complete -c lanvo -n '__lanvo_is options' -a '(__lanvo_programs)' -d Program
complete -c lanvo -n '__lanvo_is options; and not string match -q -- "/*" (commandline -ct)' -F
complete -c lanvo -n '__lanvo_is machine' -a 'x86 amd64 arm arm64'
complete -c lanvo -n '__lanvo_is dir' -a '(__fish_complete_directories)'
complete -c lanvo -n '__lanvo_is progid' -a '(__lanvo_desktop_ids)' -d 'Desktop entry'
complete -c lanvo -n '__lanvo_is file' -F
complete -c lanvo -n '__lanvo_is args' -a '(__lanvo_program_args)'
