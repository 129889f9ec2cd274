# Corvane shell integration for zsh.
#
# Marks prompts and commands for the terminal (OSC 133), reports the working
# folder (OSC 7) and, as ORVIK_SHELL_FEATURES asks, sets the title and the
# cursor shape. Loaded by the .zshenv beside it; it can also be sourced by
# hand from ~/.zshrc.

[[ -o interactive ]] || builtin return 0
(( ${+precmd_functions} )) && (( ${precmd_functions[(I)__orvik_precmd]} )) && builtin return 0

if (( ! ${+__orvik_features} )); then
  builtin typeset -g __orvik_features="${ORVIK_SHELL_FEATURES-}"
fi
builtin unset ORVIK_SHELL_FEATURES

builtin typeset -g __orvik_title="" __orvik_cursor=""
() {
  builtin emulate -L zsh
  builtin local word
  for word in "${(@s:,:)__orvik_features}"; do
    case "$word" in
      (title) __orvik_title=1 ;;
      (cursor|cursor:blink) __orvik_cursor=5 ;;
      (cursor:steady) __orvik_cursor=6 ;;
    esac
  done
}
builtin unset __orvik_features

builtin typeset -g __orvik_ran=""       # a command ran since the last prompt
builtin typeset -g __orvik_prompted=""  # a prompt is up and its first line not yet read

# Percent-encodes $1 byte by byte into REPLY.
__orvik_encode() {
  builtin emulate -L zsh
  builtin setopt no_multibyte
  builtin local s="$1" c
  builtin integer i
  REPLY=""
  for (( i = 1; i <= ${#s}; i++ )); do
    c="${s[i]}"
    if [[ "$c" == [A-Za-z0-9/._~-] ]]; then
      REPLY+="$c"
    else
      builtin printf -v c '%%%02X' "'$c"
      REPLY+="$c"
    fi
  done
}

__orvik_set_title() {
  builtin emulate -L zsh
  builtin setopt no_multibyte
  builtin local t="${1//[[:cntrl:]]/ }"
  builtin printf '\e]2;%s\a' "${t[1,256]}"
}

__orvik_line_init() {
  if [[ -n "$__orvik_prompted" ]]; then
    __orvik_prompted=""
    builtin printf '\e]133;B\a'
  fi
}

# Keeps __orvik_line_init on zle-line-init, also after a start-up file put a
# widget of its own there: adding again makes that widget run first.
__orvik_hook_line_init() {
  builtin emulate -L zsh
  [[ "${widgets[zle-line-init]-}" == "user:azhw:zle-line-init" ]] && builtin return 0
  (( ${+functions[add-zle-hook-widget]} )) || builtin autoload -Uz +X add-zle-hook-widget 2>/dev/null || builtin return 0
  add-zle-hook-widget -d zle-line-init __orvik_line_init 2>/dev/null
  add-zle-hook-widget zle-line-init __orvik_line_init 2>/dev/null
}

__orvik_precmd() {
  builtin local ret=$?
  {
    builtin emulate -L zsh
    if [[ -n "$__orvik_ran" ]]; then
      builtin printf '\e]133;D;%s\a' "$ret"
      __orvik_ran=""
    fi
    builtin local REPLY
    __orvik_encode "$PWD"
    builtin printf '\e]7;file://%s%s\a' "$HOST" "$REPLY"
    if [[ -n "$__orvik_title" ]]; then
      builtin local t="$PWD"
      if [[ -n "$HOME" && "$t" == "$HOME" ]]; then
        t="~"
      elif [[ -n "$HOME" && "$t" == "$HOME"/* ]]; then
        t="~/${t#"$HOME"/}"
      fi
      __orvik_set_title "$t"
    fi
    [[ -z "$__orvik_cursor" ]] || builtin printf '\e[%s q' "$__orvik_cursor"
    builtin printf '\e]133;A\a'
    __orvik_hook_line_init
    __orvik_prompted=1
  }
  builtin return ret
}

__orvik_preexec() {
  builtin emulate -L zsh
  __orvik_ran=1
  __orvik_prompted=""
  [[ -z "$__orvik_title" ]] || __orvik_set_title "${1:-$3}"
  [[ -z "$__orvik_cursor" ]] || builtin printf '\e[0 q'
  builtin printf '\e]133;C\a'
}

builtin typeset -ga precmd_functions preexec_functions
precmd_functions+=(__orvik_precmd)
preexec_functions+=(__orvik_preexec)
