# Sourced by the benchmarks of the pull-request side. start_fake_github
# [open]: starts the fake GitHub ($fake, pr_fake_github) in $work/github,
# with that many open pull requests (its own default without), makes the
# daemon's login shell find the fake gh first, starts the daemon ($orvik)
# with gh as the forge's method and adds octo/tool, whose origin is on the
# fake's host. Sets fake_pid (for the caller's clean-up), url, host and id
# (the project's).
start_fake_github() {
  "$fake" "$work/github" "$@" &
  fake_pid=$!
  for _ in $(seq 1 600); do [ -s "$work/github/url" ] && break; sleep 0.05; done
  [ -s "$work/github/url" ] || { echo "the fake GitHub did not start" >&2; exit 1; }
  url=$(cat "$work/github/url")
  host=${url#https://}

  # The daemon runs gh from its captured login environment: the fake gh
  # first on PATH, forwarding to the fake.
  cat >"$HOME/.profile" <<PROFILE
export PATH="$work/github:\$PATH"
export FAKE_GH_URL="$url" FAKE_GH_CA="$work/github/ca.pem" FAKE_GH_LOG="$work/gh.log"
PROFILE
  . "$HOME/.profile"

  "$orvik" daemon start >/dev/null
  "$orvik" forge set "$host" --method gh >/dev/null

  local repo=$work/tool
  git init -q -b main "$repo"
  git -C "$repo" -c user.email=b@b -c user.name=b commit -q --allow-empty -m init
  git -C "$repo" remote add origin "$url/octo/tool.git"
  "$orvik" project add "$repo" >/dev/null
  id=$("$orvik" project ls --json | sed -n 's/.*"id": "\([a-z2-7]\{12\}\)".*/\1/p' | head -1)
  [ -n "$id" ] || { echo "no project id in orvik project ls --json" >&2; exit 1; }
}
