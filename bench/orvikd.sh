# Sourced by the benchmarks that run a daemon of their own in a private
# HOME, with $orvik (and $session_bin for start_orvikd) and $work set.
#
# start_orvikd [log]: starts orvikd with that session host, never idle-
# exiting, its output to log (default none), and returns once it answers.
start_orvikd() {
  "$orvik" daemon --session-bin "$session_bin" --idle-timeout 0 >"${1:-/dev/null}" 2>&1 &
  disown
  for _ in $(seq 1 600); do "$orvik" daemon status >/dev/null 2>&1 && return; sleep 0.05; done
  echo "orvikd did not start" >&2
  exit 1
}

# add_project NAME: a repository $work/repos/NAME with one empty commit,
# added as a project (its workspace NAME/checkout).
add_project() {
  local repo=$work/repos/$1
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  git -C "$repo" -c user.email=b@b -c user.name=b commit -q --allow-empty -m init
  "$orvik" project add "$repo" >/dev/null
}

# stop_orvikd: for the clean-up; session hosts outlive the daemon, so
# they are stopped through it first.
stop_orvikd() {
  local id
  for id in $("$orvik" ls -a 2>/dev/null | awk 'NR > 1 { print $1 }'); do
    "$orvik" kill --force --close "$id" >/dev/null 2>&1 || true
  done
  "$orvik" daemon kill >/dev/null 2>&1 || true
}
