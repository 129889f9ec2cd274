# Sourced by the benchmarks that draw on X: start_xvfb starts a display of
# our own (Xvfb writes its number once it accepts clients, and the read
# ends empty if it fails), with $work as scratch, and sets xvfb (its pid,
# for the caller's clean-up), DISPLAY and a private HOME and runtime folder.
start_xvfb() {
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  read -r display <"$work/display" || true
  [ -n "$display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$display
  export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/run HOME=$work/home TERM=xterm-256color
  mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"
}
