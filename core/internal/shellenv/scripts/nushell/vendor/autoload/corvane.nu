# Corvane shell integration for nushell.
#
# nushell finds this file because the session put its folder first on
# XDG_DATA_DIRS; that entry is taken off again here. Prompt and command
# marks, the working folder and the title come from nushell's own
# shell_integration settings; this file only sets the cursor shape that
# ORVIK_SHELL_FEATURES asks for, and prints nothing.

# Nothing started from this shell may see our variables.
if 'ORVIK_SHELL_XDG_DIR' in $env {
    let ours = $env.ORVIK_SHELL_XDG_DIR
    let kept = ($env.XDG_DATA_DIRS? | default '' | split row (char esep) | where {|dir| $dir != '' and $dir != $ours })
    if ($kept | is-empty) {
        hide-env -i XDG_DATA_DIRS
    } else {
        $env.XDG_DATA_DIRS = ($kept | str join (char esep))
    }
    hide-env ORVIK_SHELL_XDG_DIR
}

if 'ORVIK_SHELL_FEATURES' in $env {
    let features = ($env.ORVIK_SHELL_FEATURES | split row ',')
    hide-env ORVIK_SHELL_FEATURES
    # The last cursor word counts, as in the other shells.
    let shapes = ($features | each {|word|
        match $word {
            'cursor' | 'cursor:blink' => 'blink_line',
            'cursor:steady' => 'line',
            _ => null
        }
    } | compact)
    let shape = if ($shapes | is-empty) { '' } else { $shapes | last }
    if $shape != '' {
        # Only where the user's configuration kept nushell's default.
        if ($env.config.cursor_shape?.emacs? | default 'inherit') == 'inherit' {
            $env.config.cursor_shape.emacs = $shape
        }
        if ($env.config.cursor_shape?.vi_insert? | default 'inherit') == 'inherit' {
            $env.config.cursor_shape.vi_insert = $shape
        }
    }
}
