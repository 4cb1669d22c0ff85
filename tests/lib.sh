# shellcheck shell=bash
# Sourced by the shell tests (and tools/test-package.sh), by a path relative
# to the script, as the first thing it does:
#   source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
# Strict mode; `here`, the script's own folder; fail; actions at exit that
# add up; a work folder removed at exit; checks of a status and of a text.
set -euo pipefail

# shellcheck disable=SC2034 # for the scripts that source this
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
# The script's name starts its fatal messages: other scripts match them.
script_name=${0##*/}
script_name=${script_name%.sh}

# fail MESSAGE...: the check failed. The script ends with status 1, at once
# unless keep_going was called; then it goes on and checks_done ends it.
fail() {
  if [ -z "${failures+set}" ]; then
    echo "$script_name: $*" >&2
    exit 1
  fi
  echo "FAIL${failing_case:+ $failing_case}: $*" >&2
  failures=$((failures + 1))
}

# keep_going [CASE]: from here on, a failed check is counted and the script
# goes on to its other checks; CASE, if given, names them in each failure.
# shellcheck disable=SC2120 # CASE is optional
keep_going() {
  failures=0
  failing_case=${1:-}
}

# checks_done [TEXT]: the end of a script that keeps going: status 1 after
# any failed check, else TEXT printed.
# shellcheck disable=SC2120 # TEXT is optional
checks_done() {
  [ "$failures" = 0 ] || exit 1
  [ -z "${1:-}" ] || echo "$1"
}

# at_exit COMMAND: run when the script ends, however it ends, after the
# commands given later; the script's status stands.
exit_actions=()
at_exit() {
  exit_actions+=("$1")
  trap run_exit_actions EXIT
}
run_exit_actions() {
  local i
  for ((i = ${#exit_actions[@]} - 1; i >= 0; i--)); do
    eval "${exit_actions[i]}" || true
  done
}

# make_work: $work, a new empty folder removed at exit.
make_work() {
  work=$(mktemp -d)
  at_exit "rm -rf $(printf %q "$work")"
}

# expect_status WHAT GOT EXPECTED [DETAIL]: GOT is the status EXPECTED.
expect_status() {
  [ "$2" = "$3" ] || fail "$1: status $2, not $3${4:+: $4}"
}

# expect_text WHAT TEXT FILE: FILE holds TEXT, taken as is, not as a pattern.
expect_text() {
  grep -qF -- "$2" "$3" || fail "$1: no \"$2\" in: $(cat "$3")"
}
