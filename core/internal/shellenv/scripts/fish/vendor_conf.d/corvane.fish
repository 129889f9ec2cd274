# Corvane shell integration for fish.
#
# Marks prompts and commands for the terminal (OSC 133), reports the working
# folder (OSC 7) and, as ORVIK_SHELL_FEATURES asks, sets the cursor shape.
# fish finds this file because the session put its folder first on
# XDG_DATA_DIRS; that entry is taken off again here. Newer fish marks
# prompts (4.0) and reports the folder (4.3) itself, and always sets the
# title itself.

# Nothing started from this shell may see our variables.
if set -q ORVIK_SHELL_XDG_DIR
    set -l kept
    for dir in (string split -- : "$XDG_DATA_DIRS")
        if test "$dir" != "$ORVIK_SHELL_XDG_DIR"
            set -a kept $dir
        end
    end
    if test (count $kept) -gt 0
        set -gx XDG_DATA_DIRS (string join -- : $kept)
    else
        set -e XDG_DATA_DIRS
    end
    set -e ORVIK_SHELL_XDG_DIR
end
set -l features (string split -- , "$ORVIK_SHELL_FEATURES")
set -e ORVIK_SHELL_FEATURES

status is-interactive; or exit 0
set -q __orvik_loaded; and exit 0
set -g __orvik_loaded 1

set -g __orvik_cursor
for word in $features
    switch $word
        case cursor cursor:blink
            set __orvik_cursor 5
        case cursor:steady
            set __orvik_cursor 6
    end
end

set -l version_parts (string match -r -- '^(\d+)\.(\d+)' $version)
set -g __orvik_marks 1
set -g __orvik_cwd 1
if set -q version_parts[2]
    if test $version_parts[2] -ge 4
        set __orvik_marks 0
        if test $version_parts[2] -gt 4; or test $version_parts[3] -ge 3
            set __orvik_cwd 0
        end
    end
end

function __orvik_prompt --on-event fish_prompt
    if test $__orvik_cwd = 1
        printf '\e]7;file://%s%s\a' $hostname (string escape --style=url -- $PWD | string replace -a -- '%2F' /)
    end
    if test -n "$__orvik_cursor"
        printf '\e[%s q' $__orvik_cursor
    end
    if test $__orvik_marks = 1
        printf '\e]133;A\a'
    end
end

function __orvik_preexec --on-event fish_preexec
    if test -n "$__orvik_cursor"
        printf '\e[0 q'
    end
    if test $__orvik_marks = 1
        printf '\e]133;C\a'
    end
end

function __orvik_postexec --on-event fish_postexec
    set -l last $status
    if test $__orvik_marks = 1
        printf '\e]133;D;%s\a' $last
    end
end
