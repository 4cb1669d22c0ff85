#!/usr/bin/env bash
# The real program with a signed image (--key), on keys and signatures that
# openssl makes here, and the operator's tags (--tag): each refusal ends the
# run at once, before any device is looked for, with its status and its
# message; a signature that verifies names its key in the start event, and
# the station passes the key's fingerprint and its tags on to its units.
# Usage: signed_run.sh path/to/kestrumloader path/to/validate.py path/to/schema
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set +e  # each status is a case's own check
keep_going
program=$1
validator=$2
schema=$3
make_work
cd "$work" || fail "no work folder"
head -c 3000 /dev/urandom >fw.sb
head -c 3000 /dev/urandom >other.sb
for key in ec other; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$key.key" 2>/dev/null
  openssl pkey -in "$key.key" -pubout -out "$key.pem"
done
openssl dgst -sha256 -sign ec.key -out fw.sb.sig fw.sb
openssl dgst -sha256 -sign ec.key -out other.sb.sig other.sb
fingerprint=$(openssl pkey -pubin -in ec.pem -outform DER | sha256sum | cut -c1-64)
sha=$(sha256sum fw.sb | cut -c1-64)

# Refused at once: the status, the text on standard output or error, and a
# start event that names no key.
check_refusal() {  # expected status, text, arguments...
  local expected=$1 text=$2
  shift 2
  timeout 10 "$program" /j /f fw.sb /p 99-99 "$@" >out 2>&1
  expect_status "$*" $? "$expected" "$(cat out)"
  expect_text "$*" "$text" out
  grep -q key_sha256 out && fail "$*: a key named"
}
check_refusal 25 "Signature file fw.sb.sig was not made over firmware file fw.sb by any of the keys given" \
  --key other.pem
mv fw.sb.sig fw.sb.sig.good
cp other.sb.sig fw.sb.sig
check_refusal 25 "was not made over firmware file fw.sb" --key ec.pem
head -c 30 fw.sb.sig.good >fw.sb.sig
check_refusal 25 "Signature file fw.sb.sig is no signature that the keys given could make" --key ec.pem
rm fw.sb.sig
check_refusal 25 "Signature file fw.sb.sig could not be opened. errcode is 2" --key ec.pem
mv fw.sb.sig.good fw.sb.sig
check_refusal 24 "Key file ec.key is not a PEM public key of RSA or of ECDSA" --key ec.pem --key ec.key
check_refusal 24 "Key file none.pem could not be opened. errcode is 2" --key none.pem
check_refusal 22 "--tag takes KEY=VALUE, its key of letters, digits, _ and - only, not \"work order=1\"" \
  --tag "work order=1"

# Verified: the start event names the key and carries the tags, and the run
# goes on to look for its device (at a port no machine has: stopped there).
"$program" /j /f fw.sb /p 99-99 --key other.pem --key ec.pem --tag order=4711 --tag 'note=a "b"' >out 2>&1 &
run=$!
for _ in $(seq 50); do
  grep -q '"event":"search"' out && break
  sleep 0.1
done
kill "$run"
wait "$run"
expect_text "verified" "\"key_sha256\":\"$fingerprint\",\"tags\":{\"order\":\"4711\",\"note\":\"a \\\"b\\\"\"}" out
expect_text "verified" '"event":"search"' out

# The station checks once and refuses as a single run does.
timeout 10 "$program" /w /f fw.sb --key other.pem >out 2>&1
expect_status "station, foreign key" $? 25 "$(cat out)"
"$program" /w /j /f fw.sb --key ec.pem --tag line=3 >out 2>err &
station=$!
sleep 1
kill -TERM "$station"
wait "$station"
expect_status "station" $? 0 "$(cat err)"
python3 "$validator" "$schema" station out || fail "station: lines that are not valid"
expect_text "station" "\"key_sha256\":\"$fingerprint\",\"tags\":{\"line\":\"3\"}" out

# A unit as its station starts it: the key's fingerprint and the tags in its
# record, with no check of its own.
rm fw.sb.sig
sleep 1 | "$program" /f fw.sb /p 99-99 --unit 1 --image-sha256 "$sha" --key-sha256 "$fingerprint" --tag line=3 \
  --log unit.log >out 2>&1
expect_status "unit" $? 21 "$(cat out)"
python3 "$validator" "$schema" records unit.log || fail "unit: a record that is not valid"
expect_text "unit" "\"key_sha256\":\"$fingerprint\",\"tags\":{\"line\":\"3\"}" unit.log

checks_done "all cases passed"
