#!/usr/bin/env bash
# The real program's --on-result command: it gets the run's record on its
# standard input and its fields as KESTRUMLOADER_* variables, its output
# goes to standard error so that the program's own stays as it is, and its
# failure or time-out is said without changing the run's status.
# Usage: result_hook.sh path/to/kestrumloader path/to/validate.py path/to/schema
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set +e  # the runs' statuses are checked one by one
keep_going
program=$1
validator=$2
schema=$3
make_work

# The record as the command gets it, the log's line, the variables, and the
# program's standard output unchanged.
"$program" /v --log "$work/runs.log" \
  --on-result "cat >'$work/input'; env | grep '^KESTRUMLOADER_' | sort >'$work/variables'; echo from-the-command" \
  >"$work/out" 2>"$work/err"
expect_status "a run with a command" $? 0
[ "$(cat "$work/out")" = "kestrumloader $("$program" /v | cut -d' ' -f2)" ] || fail "standard output changed: $(cat "$work/out")"
expect_text "the command's output" from-the-command "$work/err"
cmp -s "$work/input" "$work/runs.log" || fail "the command's input is not the log's line: $(cat "$work/input")"
python3 "$validator" "$schema" records "$work/input" || fail "the command's input is no valid record"
expect_text "the result" KESTRUMLOADER_RESULT=version "$work/variables"
expect_text "the status" KESTRUMLOADER_STATUS=0 "$work/variables"

# Without --log the command still gets the record; a missing image's status
# stands whatever the command does.
"$program" /f "$work/missing.sb" --on-result "cat >'$work/input2'; exit 3" >"$work/out" 2>"$work/err"
expect_status "a missing image with a failing command" $? 2
expect_text "the failure said" "The --on-result command ended with status 3." "$work/err"
grep -q '"status":2' "$work/input2" || fail "the failing command did not get the record: $(cat "$work/input2")"

check_refusal() {
  "$program" "$@" >"$work/out" 2>&1
  expect_status "$*" $? 22
}
printf '\000\001' >"$work/fw.sb"
check_refusal /f "$work/fw.sb" --on-result ""
checks_done
