# Sourced by the shell tests. wait_until SECONDS COMMAND...: runs COMMAND until it succeeds, and fails
# once SECONDS have passed. The limit only bounds a failure: on a busy machine the programs may take many
# times their usual time.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
