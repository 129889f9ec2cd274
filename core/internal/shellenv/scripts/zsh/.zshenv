# Corvane shell integration for zsh, first stage.
#
# A session's zsh is started with ZDOTDIR pointing at this folder, so zsh
# reads this file in place of the user's .zshenv. It puts ZDOTDIR back, runs
# the user's .zshenv and, in an interactive shell, loads the integration
# beside it. zsh then reads the user's other start-up files as usual.

# Nothing started from this shell may see our variables.
builtin typeset -g __orvik_features="${ORVIK_SHELL_FEATURES-}"
builtin unset ORVIK_SHELL_FEATURES
builtin typeset -g __orvik_dir="${${(%):-%x}:h}"

if [[ -n "${ORVIK_ZSH_ZDOTDIR+set}" ]]; then
  builtin export ZDOTDIR="$ORVIK_ZSH_ZDOTDIR"
  builtin unset ORVIK_ZSH_ZDOTDIR
else
  builtin unset ZDOTDIR
fi

{
  # At the top level, so that the user's declarations stay global.
  if [[ -f "${ZDOTDIR-$HOME}/.zshenv" ]]; then
    builtin source -- "${ZDOTDIR-$HOME}/.zshenv"
  fi
} always {
  if [[ -o interactive && -r "$__orvik_dir/corvane-integration.zsh" ]]; then
    builtin source -- "$__orvik_dir/corvane-integration.zsh"
  fi
  builtin unset __orvik_dir __orvik_features
}
