#!/usr/bin/env bash
# demo_station_test.sh DEMO: the demo's station ends after its four boards,
# two updated and confirmed, one whose download fails and one swapped
# during the pause, each port showing its own ending; only the swapped-in
# board is shown as another arrival.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
demo=$1
make_work

status=0
"$demo" --station >"$work/lines" 2>"$work/errors" </dev/null || status=$?
expect_status "the demo station" "$status" 18 "$(cat "$work/errors")"
keep_going
expect_text "its end" "units: 4 done, 2 passed, 2 failed, 0 running" "$work/lines"
expect_text "an updated board" "1-1 unit 1 confirmed 1.02" "$work/lines"
expect_text "another updated board" "1-2 unit 2 confirmed 1.02" "$work/lines"
expect_text "the board that does not answer" "1-3 unit 3 failed (download-timeout)" "$work/lines"
expect_text "the board swapped during the pause" "1-4 unit 4 failed (extraction-failed)" "$work/lines"
# The boards coming back for their extraction are their units' own, which
# their serial numbers tell: only the one put in the swapped board's place
# is another board.
arrivals=$(grep "another Kestrum in recovery mode arrived" "$work/lines" | cut -d' ' -f2)
[ "$arrivals" = "1-4" ] || fail "another board shown at \"$arrivals\", expected once at 1-4"
checks_done
