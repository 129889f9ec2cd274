# Corvane shell integration for bash.
#
# Marks prompts and commands for the terminal (OSC 133), reports the working
# folder (OSC 7) and, as ORVIK_SHELL_FEATURES asks, sets the title and the
# cursor shape. A session's bash is started in POSIX mode with ENV naming
# this file, so it is the only start-up file bash reads; it leaves POSIX mode
# and runs the user's start-up files itself. It can also be sourced by hand
# from ~/.bashrc.

# Nothing started from this shell may see our variables.
__orvik_features="${ORVIK_SHELL_FEATURES-}"
builtin unset ORVIK_SHELL_FEATURES

if [[ -n "${ORVIK_BASH_INJECT-}" ]]; then
  builtin set +o posix
  if [[ -n "${ORVIK_BASH_ENV+set}" ]]; then
    builtin export ENV="$ORVIK_BASH_ENV"
  else
    builtin unset ENV
  fi
  if [[ -n "${ORVIK_BASH_UNEXPORT_HISTFILE-}" ]]; then
    builtin export -n HISTFILE
  fi
  __orvik_rcfile="${ORVIK_BASH_RCFILE-$HOME/.bashrc}"
  __orvik_inject=" $ORVIK_BASH_INJECT "
  builtin unset ORVIK_BASH_INJECT ORVIK_BASH_ENV ORVIK_BASH_RCFILE ORVIK_BASH_UNEXPORT_HISTFILE

  # The files bash reads outside POSIX mode, sourced here at the top level
  # so that their declarations stay global.
  if builtin shopt -q login_shell; then
    if [[ "$__orvik_inject" != *" --noprofile "* ]]; then
      if [[ -r /etc/profile ]]; then builtin source /etc/profile; fi
      for __orvik_file in "$HOME/.bash_profile" "$HOME/.bash_login" "$HOME/.profile"; do
        if [[ -r "$__orvik_file" ]]; then
          builtin source "$__orvik_file"
          builtin break
        fi
      done
    fi
  elif [[ "$__orvik_inject" != *" --norc "* ]]; then
    # Debian's bash reads the system-wide rc file before the user's.
    if [[ -r /etc/bash.bashrc ]]; then builtin source /etc/bash.bashrc; fi
    if [[ -r "$__orvik_rcfile" ]]; then builtin source "$__orvik_rcfile"; fi
  fi
  builtin unset __orvik_file __orvik_rcfile __orvik_inject
fi
builtin unset ORVIK_BASH_INJECT ORVIK_BASH_ENV ORVIK_BASH_RCFILE ORVIK_BASH_UNEXPORT_HISTFILE

# The hooks need PS0 and ${var@a}, both new in bash 4.4.
if [[ $- == *i* && -z "${__orvik_loaded-}" ]] &&
  ((BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 4))); then
  __orvik_loaded=1
  __orvik_title=""
  __orvik_cursor=""
  __orvik_rest="$__orvik_features,"
  while [[ -n "$__orvik_rest" ]]; do
    case "${__orvik_rest%%,*}" in
      title) __orvik_title=1 ;;
      cursor | cursor:blink) __orvik_cursor=5 ;;
      cursor:steady) __orvik_cursor=6 ;;
    esac
    __orvik_rest="${__orvik_rest#*,}"
  done
  builtin unset __orvik_rest

  __orvik_ran=""       # a command line ran since the last prompt
  __orvik_prompted=""  # a prompt is up and no command has been titled yet
  __orvik_histcmd=""   # HISTCMD at the prompt: the number the next line gets

  __orvik_mark_a='\[\e]133;A\a\]'
  __orvik_mark_b='\[\e]133;B\a\]'
  # The first part is a zero-width expansion that notes that a command ran:
  # the array never exists, but its subscript is evaluated.
  __orvik_ps0=""
  if builtin shopt -q promptvars; then
    __orvik_ps0+='${__orvik_none[__orvik_ran=1]-}'
  fi
  if [[ -n "$__orvik_cursor" ]]; then __orvik_ps0+='\e[0 q'; fi
  __orvik_ps0+='\e]133;C\a'

  # Percent-encodes $1 byte by byte into __orvik_encoded.
  __orvik_encode() {
    builtin local LC_ALL=C s="$1" c i
    __orvik_encoded=""
    for ((i = 0; i < ${#s}; i++)); do
      c="${s:i:1}"
      case "$c" in
        [A-Za-z0-9/._~-]) __orvik_encoded+="$c" ;;
        *)
          builtin printf -v c '%%%02X' "'$c"
          __orvik_encoded+="$c"
          ;;
      esac
    done
  }

  __orvik_set_title() {
    builtin local LC_ALL=C t="$1"
    t="${t//[[:cntrl:]]/ }"
    builtin printf '\e]2;%s\a' "${t:0:256}"
  }

  __orvik_prompt_start() {
    builtin local status=$?
    __orvik_prompted=""
    if [[ -n "$__orvik_ran" ]]; then
      builtin printf '\e]133;D;%s\a' "$status"
      __orvik_ran=""
    fi
    __orvik_encode "$PWD"
    builtin printf '\e]7;file://%s%s\a' "$HOSTNAME" "$__orvik_encoded"
    if [[ -n "$__orvik_title" ]]; then
      builtin local t="$PWD"
      if [[ -n "$HOME" && "$t" == "$HOME" ]]; then
        t="~"
      elif [[ -n "$HOME" && "$t" == "$HOME"/* ]]; then
        t="~/${t#"$HOME"/}"
      fi
      __orvik_set_title "$t"
    fi
    if [[ -n "$__orvik_cursor" ]]; then builtin printf '\e[%s q' "$__orvik_cursor"; fi
    return "$status"
  }

  # Runs after the user's prompt commands, so themes that rebuild PS1 keep
  # the marks.
  __orvik_prompt_end() {
    builtin local status=$?
    PS1="${PS1//"$__orvik_mark_a"/}"
    PS1="${PS1//"$__orvik_mark_b"/}"
    PS1="$__orvik_mark_a$PS1$__orvik_mark_b"
    PS0="${PS0//"$__orvik_ps0"/}$__orvik_ps0"
    __orvik_histcmd="$HISTCMD"
    __orvik_prompted=1
    return "$status"
  }

  # DEBUG trap: titles the first command of each command line. Passing $_
  # last keeps it for the command about to run.
  __orvik_preexec() {
    # An empty command line runs nothing before the next prompt's commands.
    if [[ -z "$__orvik_prompted" || "$BASH_COMMAND" == __orvik_prompt_start ]]; then return 0; fi
    __orvik_prompted=""
    builtin local line=""
    # The line went into the history when HISTCMD did not move back.
    if [[ -o history && "$HISTCMD" == "$__orvik_histcmd" ]]; then
      line="$(HISTTIMEFORMAT='' builtin history 1)"
      if [[ "$line" =~ ^\ *[0-9]+\*?\ \ (.*)$ ]]; then
        line="${BASH_REMATCH[1]}"
      else
        line=""
      fi
    fi
    if [[ -z "$line" ]]; then line="$BASH_COMMAND"; fi
    __orvik_set_title "$line"
    return 0
  }

  if [[ "${PROMPT_COMMAND@a}" == *a* ]]; then
    PROMPT_COMMAND=(__orvik_prompt_start "${PROMPT_COMMAND[@]}" __orvik_prompt_end)
  else
    PROMPT_COMMAND=$'__orvik_prompt_start\n'"${PROMPT_COMMAND-}"$'\n__orvik_prompt_end'
  fi
  builtin export -n PROMPT_COMMAND PS0

  if [[ -n "$__orvik_title" && -z "$(builtin trap -p DEBUG)" ]]; then
    builtin trap '__orvik_preexec "$_"' DEBUG
  fi
fi
builtin unset __orvik_features
