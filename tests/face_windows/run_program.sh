#!/usr/bin/env bash
# Black-box runs of kestrumloader.exe under Wine, in the prefix that
# tools/test-windows.sh made (WINEPREFIX). Usage: run_program.sh CASE EXE
# Standard output is compared with the expected text after removing the
# carriage returns of console line ends, or checked as JSON lines; the exit
# status must match too.
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set +e  # the program's statuses are what is checked
# shellcheck source=tests/face_windows/wine_prefix.sh
. "$here/wine_prefix.sh"
case_name=$1
exe=$2
: "${WINEPREFIX:?run under tools/test-windows.sh, which makes the Wine prefix}"
keep_going "$case_name"

make_work
cd "$work" || exit 1

# run ARGS...: sets out (standard output without CRs), status, seconds and
# trace (the program's debugger output, one message a line).
run() {
  local started=$SECONDS
  WINEDEBUG=-all,warn+seh timeout 120 "$KL_WINE" "$exe" "$@" </dev/null >"$work/stdout" 2>"$work/stderr"
  status=$?
  seconds=$((SECONDS - started))
  out=$(tr -d '\r' <"$work/stdout"; printf x)
  out=${out%x}
  trace=$(sed -n 's/^.*warn:seh:OutputDebugStringA "\(.*\)"$/\1/p' "$work/stderr")
}

expect() {  # expect STATUS TEXT
  expect_status "the run" "$status" "$1"
  [ "$out" == "$2" ] || fail "output differs:"$'\n'"--- got"$'\n'"$out"$'\n'"--- expected"$'\n'"$2"
}

# expect_json STATUS RESULT: standard output is JSON lines valid against the
# schema, each ending in CRLF as all text into a pipe does, the last one the
# end event with STATUS and RESULT; the exit status is STATUS.
expect_json() {
  expect_status "the run" "$status" "$1"
  grep -qv $'\r$' "$work/stdout" && fail "a line without CRLF:"$'\n'"$(cat -A "$work/stdout")"
  printf '%s' "$out" >"$work/events.jsonl"
  python3 "$here/../json/validate.py" "$here/../../doc/kestrumloader-events.schema.json" events "$work/events.jsonl" ||
    fail "not valid JSON lines:"$'\n'"$out"
  [[ $(tail -n 1 "$work/events.jsonl") == *"\"status\":$1,\"result\":\"$2\""* ]] || fail "the end event is not $1 $2"
}

# run_stopped ARGS...: like run, for a station: Ctrl-C (Wine makes one of
# SIGINT) once it has waited a few seconds.
run_stopped() {
  WINEDEBUG=-all timeout 120 "$KL_WINE" "$exe" "$@" </dev/null >"$work/stdout" 2>"$work/stderr" &
  local pid=$!
  sleep 8
  kill -INT "$pid"
  wait "$pid"
  status=$?
  out=$(tr -d '\r' <"$work/stdout"; printf x)
  out=${out%x}
}

expect_trace() {  # expect_trace PATTERN (grep -E)
  grep -Eq -- "$1" <<<"$trace" || fail "no trace message matching '$1' in:"$'\n'"$trace"
}

usage=$'\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file to load to the kestrum. Default: "firmware.sb"\n\t-h or /h - displays this screen.\n\t-v or /v - prints the program\'s name and version.\n\t-q or /q - no status line on standard error.\n\t-p or /p <port> - uses only the Kestrum at this USB port, such as 1-1 (see /l).\n\t-l or /l - lists the Kestrum devices present with their USB ports, and loads nothing.\n'
not_found=$'\nWaiting for Kestrum for 30 seconds...\n\nKestrum was not found.\n Please place the Kestrum in recovery mode and restart the program.\n'

case $case_name in
  usage)
    run
    expect 0 "$usage"
    run '/?' -H
    expect 0 "$usage$usage"
    ;;
  missing_file)
    run /f missing.sb
    expect 2 $'Firmware file missing.sb failed to open. errcode is 2\n'
    expect_trace '^driver/firmware_image\.cpp\([0-9]+\): wmain firmware file failed to open\.'
    # Any character of a name comes out whole, as UTF-8 like on Linux.
    run /f 'fïrm€😀.sb'
    expect 2 $'Firmware file fïrm€😀.sb failed to open. errcode is 2\n'
    ;;
  empty_image)
    : >empty.sb
    run -F empty.sb
    expect 5 $'Firmware file empty.sb is empty: there is nothing to load.\n'
    ;;
  no_device)
    # Wine's HID interfaces are a virtual mouse and keyboard: none matches.
    printf '\000\001\002\003\004\005\006\007' >fw.sb
    run /f fw.sb
    expect 6 "$not_found"
    [ "$seconds" -ge 29 ] || fail "gave up after $seconds s instead of waiting 30 s"
    expect_trace 'OpenSpecifiedDevice VID does not match'
    expect_trace 'SetupDiEnumDeviceInterfaces FAILED to find interface\. index=[1-9]'
    expect_trace 'SearchDevice HID device not found\.'
    expect_trace '\+DeviceManager::Open\(\)'
    expect_trace '-DeviceManager::Close\(\)'
    ;;
  list)
    # Wine offers no known device: nothing listed, a word on standard error.
    run /l /f missing.sb
    expect 0 ""
    expect_text "/l" 'No Kestrum is present.' "$work/stderr"
    run -L -p 1-1
    expect 0 ""
    expect_text "-L -p 1-1" 'No Kestrum is present at port 1-1.' "$work/stderr"
    ;;
  json)
    run /h --json
    expect_json 0 usage
    run /l -j
    expect_json 0 listed
    grep -q '"event":"device"' <<<"$out" && fail "a device event, where Wine offers no known device"
    ;;
  station)
    # No Kestrum under Wine: the station waits until Ctrl-C ends it, with
    # status 0, its last words and valid JSON lines.
    printf '\000\001\002\003\004\005\006\007' >fw.sb
    run_stopped /w /f fw.sb --json
    expect_status "--json after Ctrl-C" "$status" 0 "$(cat "$work/stderr")"
    printf '%s' "$out" >"$work/station.jsonl"
    python3 "$here/../json/validate.py" "$here/../../doc/kestrumloader-events.schema.json" station \
      "$work/station.jsonl" || fail "not a station's valid JSON lines:"$'\n'"$out"
    run_stopped /w /f fw.sb /p 1-1
    expect_status "plain after Ctrl-C" "$status" 0
    grep -q 'Z kestrumloader station: fw.sb, 8 bytes, SHA-256 8a851ff82ee7...; ports 1-1$' <<<"$out" ||
      fail "plain: no heading in:"$'\n'"$out"
    grep -q 'Z stopping: no new units; 0 running' <<<"$out" || fail "plain: no word of the stop"
    last=$(printf '%s' "$out" | tail -n 1)
    [[ $last == *"Z station ended: status 0; 0 units, 0 passed, 0 failed" ]] || fail "plain: last line: $last"
    grep -q $'\e' <<<"$out" && fail "plain: terminal sequences into a file"
    # A unit whose image is not the one its station checked sends nothing.
    (sleep 15 | WINEDEBUG=-all timeout 60 "$KL_WINE" "$exe" /f fw.sb /p 1-1 --unit 1 \
      --image-sha256 "$(printf '0%.0s' {1..64})" >"$work/stdout" 2>&1)
    expect_status "changed image" $? 19
    expect_text "changed image" '"result":"image-changed"' "$work/stdout"
    ;;
  signed)
    # Keys and signatures made by openssl here: each refusal at once, with
    # its status and message; a verified image names its key, with the
    # tags, in the station's start.
    head -c 3000 /dev/urandom >fw.sb
    for key in ec other; do
      openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$key.key" 2>/dev/null
      openssl pkey -in "$key.key" -pubout -out "$key.pem"
    done
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
    openssl pkey -in rsa.key -pubout -out rsa.pem
    openssl dgst -sha256 -sign ec.key -out fw.sb.sig fw.sb
    run /f fw.sb --key other.pem
    expect 25 $'Signature file fw.sb.sig was not made over firmware file fw.sb by any of the keys given: nothing was sent.\n'
    run /f fw.sb --key ec.key
    expect 24 $'Key file ec.key is not a PEM public key of RSA or of ECDSA on P-256 or P-384: nothing was sent.\n'
    run /f fw.sb --key ec.pem --tag "work order=1"
    expect 22 ""
    grep -qF 'kestrumloader: --tag takes KEY=VALUE, its key of letters, digits, _ and - only, not "work order=1"' \
      "$work/stderr" || fail "bad tag: $(cat "$work/stderr")"
    head -c 30 fw.sb.sig >cut.sig
    mv cut.sig fw.sb.sig
    run /f fw.sb --key ec.pem
    expect 25 $'Signature file fw.sb.sig is no signature that the keys given could make: nothing was sent.\n'
    rm fw.sb.sig
    run /f fw.sb --key ec.pem
    expect 25 $'Signature file fw.sb.sig could not be opened. errcode is 2: a signed image comes with it (openssl dgst -sha256 -sign). Nothing was sent.\n'
    openssl dgst -sha256 -sign rsa.key -out fw.sb.sig fw.sb
    fingerprint=$(openssl pkey -pubin -in rsa.pem -outform DER | sha256sum | cut -c1-64)
    run_stopped /w /j /f fw.sb --key ec.pem --key rsa.pem --tag line=3 --tag 'note=a "b"'
    expect_status "verified station" "$status" 0 "$(cat "$work/stderr")"
    grep -qF "\"key_sha256\":\"$fingerprint\",\"tags\":{\"line\":\"3\",\"note\":\"a \\\"b\\\"\"}" <<<"$out" ||
      fail "verified station: no key and tags in:"$'\n'"$out"
    openssl dgst -sha256 -sign ec.key -out fw.sb.sig fw.sb
    fingerprint=$(openssl pkey -pubin -in ec.pem -outform DER | sha256sum | cut -c1-64)
    run_stopped /w /j /f fw.sb --key ec.pem
    grep -qF "\"key_sha256\":\"$fingerprint\"" <<<"$out" || fail "ECDSA: no key in:"$'\n'"$out"
    ;;
  record)
    # A run that ends for lack of a device still writes its record: the key
    # that verified the image and the tags in it and in the start event, and
    # the record handed to the --on-result command through cmd /c, on its
    # standard input and as variables. The command's failure is said and
    # leaves the run's status as it was.
    head -c 3000 /dev/urandom >fw.sb
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2>/dev/null
    openssl pkey -in ec.key -pubout -out ec.pem
    openssl dgst -sha256 -sign ec.key -out fw.sb.sig fw.sb
    fingerprint=$(openssl pkey -pubin -in ec.pem -outform DER | sha256sum | cut -c1-64)
    # Wine's cmd has no `more`: its `find` passes on the lines with a brace,
    # and so the whole record. Its `set` takes any space after the name,
    # even past a redirection, as part of the name: none around `&`.
    run /f fw.sb /j --log runs.log --key ec.pem --tag order=WO-7 --tag 'note=a "b"' \
      --on-result 'find "{">hook.json&set KESTRUMLOADER_>hook.env&exit 3'
    expect_json 6 not-found
    tags='"tags":{"order":"WO-7","note":"a \"b\""}'
    grep -F '"event":"start"' "$work/events.jsonl" | grep -qF "\"key_sha256\":\"$fingerprint\",$tags" ||
      fail "the start event lacks the key and the tags:"$'\n'"$out"
    grep -qF "\"key_sha256\":\"$fingerprint\"" runs.log && grep -qF "$tags" runs.log ||
      fail "the record lacks the key and the tags: $(cat runs.log)"
    expect_text "the command's failure" 'The --on-result command ended with status 3.' "$work/stderr"
    [ "$(tr -d '\r' <hook.json)" == "$(tr -d '\r' <runs.log)" ] ||
      fail "the command's input is not the record:"$'\n'"$(cat -A hook.json)"
    for variable in KESTRUMLOADER_STATUS=6 KESTRUMLOADER_RESULT=not-found KESTRUMLOADER_TAGS_ORDER=WO-7 \
      "KESTRUMLOADER_KEY_SHA256=$fingerprint"; do
      tr -d '\r' <hook.env | grep -qxF "$variable" || fail "no $variable in:"$'\n'"$(cat hook.env)"
    done
    ;;
  two_loaders)
    # Each loader waits on a timer of its own: a second one started 20 s
    # later must not move the first one's deadline to its own.
    printf '\000\001\002\003\004\005\006\007' >fw.sb
    first_start=$(date +%s)
    (WINEDEBUG=-all timeout 120 "$KL_WINE" "$exe" /f fw.sb </dev/null >/dev/null 2>&1
     echo "$? $(($(date +%s) - first_start))" >"$work/first") &
    sleep 20
    run /f fw.sb
    expect 6 "$not_found"
    wait
    read -r first_status first_seconds <"$work/first"
    expect_status "first loader" "$first_status" 6
    [ "$first_seconds" -lt 45 ] || fail "first loader waited $first_seconds s: the second one's timer moved its deadline"
    ;;
  *)
    fail "no such case"
    ;;
esac

checks_done "ok   $case_name"
