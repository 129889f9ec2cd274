# Sourced by the benchmarks that time their commands in rounds:
#
#   round_order "$r" -n name1 "command 1" -n name2 "command 2" ...
#   hyperfine ... "${round_args[@]}"
#
# Sets round_args to the "-n name command" triples given, in reverse order
# on even rounds, so that no command always runs first in its round.
round_order() {
  local r=$1
  shift
  round_args=()
  while [ $# -ge 3 ]; do
    if [ $(( r % 2 )) -eq 0 ]; then
      round_args=("$1" "$2" "$3" "${round_args[@]}")
    else
      round_args+=("$1" "$2" "$3")
    fi
    shift 3
  done
}
