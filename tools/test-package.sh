#!/usr/bin/env bash
# The Debian package as a user gets it: built by tools/package.sh and
# checked by lintian (any error or warning fails; the tags are printed),
# installed with dpkg -i; the program answers --version, the manual page reads
# without warnings and has its table of result words, the JSON Schema is
# beside the README, the udev rule sits where udev reads rules.
# The station's service: the unit passes systemd-analyze verify, is installed
# disabled, reads its settings from a conffile and signals the station alone
# on stop; its log's logrotate file is a conffile that logrotate reads; the
# user it runs as exists and is in plugdev; its ExecCondition refuses to
# start it without an image. Then, as systemd is not PID 1 here,
# the unit's own ExecStart (settings expanded as systemd does, a random test
# image, only a port no machine has) runs as its user with its groups, umask, no
# new privileges and no capabilities; after SIGTERM it must end with status 0,
# leave no process of the user, and leave records.jsonl, if any, of JSON
# objects, which logrotate then rotates. That step is skipped, with a line
# saying so, when the installed program does not know --watch. Last, after `systemctl enable`, dpkg --purge
# leaves none of the package's files, state or enable link behind; the user
# stays, as Debian keeps system users. Needs root (through sudo).
# Usage: tools/test-package.sh [build root]   (default: out/)
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/lib.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

"$root/tools/package.sh" "$out" deb >/dev/null
deb=$(ls "$out"/packages/kestrumloader_*.deb)
version=$(dpkg-deb -f "$deb" Version)

# lintian, as Debian checks packages: any error or warning fails; its
# informational tags are shown only.
tags=$(lintian --display-info --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)) ||
  fail "lintian finds errors or warnings in $deb:"$'\n'"$tags"
[ -z "$tags" ] || echo "$tags"

if dpkg-query -W -f='${Status}' kestrumloader 2>/dev/null | grep -q 'install ok installed'; then
  fail "kestrumloader is installed already; remove it first"
fi
"${as_root[@]}" dpkg -i "$deb" >/dev/null
# Unless the test got to purging it itself, the package goes at exit.
purged=""
purge_at_exit() { [ -n "$purged" ] || "${as_root[@]}" dpkg --purge kestrumloader >/dev/null 2>&1; }
at_exit purge_at_exit
installed=$(dpkg -L kestrumloader)

[ "$(kestrumloader --version)" = "kestrumloader $version" ] || fail "kestrumloader --version: $(kestrumloader --version)"
page=$(grep '/man1/kestrumloader.1' <<<"$installed") || fail "no manual page in the package"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l $page: $warnings"
man -l "$page" 2>/dev/null | grep -q 'EXIT STATUS' || fail "man -l $page shows no exit statuses"
man -l "$page" 2>/dev/null | grep -q 'log-open-failed' || fail "man -l $page shows no result words"
grep -q '/doc/kestrumloader/kestrumloader-events.schema.json$' <<<"$installed" || fail "no JSON Schema in the package"
rule=70-kestrumloader.rules
[ -f "/lib/udev/rules.d/$rule" ] || [ -f "/usr/lib/udev/rules.d/$rule" ] || fail "no $rule where udev reads rules"

# The station's service. systemd is not PID 1 here (nor in CI's container),
# so systemctl cannot start it: the test starts what systemd would, from the
# installed unit: its ExecCondition= and ExecStart= with the settings file's
# values put in as systemd does (${VAR} one word, $VAR split at white
# space), as its user with its groups, no new privileges and no capabilities,
# in a state folder made as StateDirectory= makes it; then SIGTERM, as
# `systemctl stop` sends.
service=kestrumloader-station.service
unit=$(grep "/systemd/system/$service\$" <<<"$installed") || fail "no $service in the package"
settings=/etc/default/kestrumloader-station
rotation=/etc/logrotate.d/kestrumloader-station
conffiles=$(dpkg-query -W -f='${Conffiles}' kestrumloader)
for file in "$settings" "$rotation"; do
  grep -q "^ $file " <<<"$conffiles" || fail "$file is not a conffile"
done
# logrotate reads the log's rotation without a complaint: its user exists,
# its directives are known.
report=$("${as_root[@]}" logrotate --debug -s /dev/null "$rotation" 2>&1) || fail "logrotate --debug $rotation:"$'\n'"$report"
if command -v systemd-analyze >/dev/null; then
  report=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify $unit:"$'\n'"$report"
  [ -z "$report" ] || fail "systemd-analyze verify $unit:"$'\n'"$report"
fi
[ "$(systemctl is-enabled "$service" 2>/dev/null)" = disabled ] || fail "$service is not installed disabled"
unit_value() { sed -n "s/^$1=//p" "$unit"; }
user=$(unit_value User) group=$(unit_value Group) groups=$(unit_value SupplementaryGroups)
id -nG "$user" | tr ' ' '\n' | grep -qx plugdev || fail "user $user is not in the group plugdev"
[ "$(unit_value EnvironmentFile)" = "$settings" ] || fail "$service does not read $settings"
[ "$(unit_value KillMode)" = mixed ] || fail "$service signals its units on stop, not the station alone"
declare -A setting
command_words() {  # unit key: the command's words in the array `words`
  local line word name quoted
  line=$(unit_value "$1")
  setting=()
  while IFS='=' read -r name word; do setting[$name]=$word; done < <(grep -E '^[A-Za-z_][A-Za-z0-9_]*=' "$settings")
  words=()
  read -ra line_words <<<"$line"
  for word in "${line_words[@]}"; do
    quoted=
    [[ $word =~ ^\"(.*)\"$ ]] && { word=${BASH_REMATCH[1]}; quoted=1; }
    if [[ $word =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then
      words+=("${setting[${BASH_REMATCH[1]}]-}")
    elif [[ $word =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]] && [ -z "$quoted" ]; then
      read -ra split <<<"${setting[${BASH_REMATCH[1]}]-}"
      words+=("${split[@]}")
    else
      words+=("$word")
    fi
  done
}
state=/var/lib/$(unit_value StateDirectory)
as_service=("${as_root[@]}" env -i -C / PATH=/usr/bin:/bin STATE_DIRECTORY="$state"
  sh -c 'umask "$0" && exec "$@"' "$(unit_value UMask)"
  setpriv --reuid="$user" --regid="$group" --groups="$groups" --no-new-privs --bounding-set=-all --inh-caps=-all --)
command_words ExecCondition
! "${as_service[@]}" "${words[@]}" || fail "$service would start with no image set: ExecCondition=$(unit_value ExecCondition)"
"${as_root[@]}" install -d -m "$(unit_value StateDirectoryMode)" -o "$user" -g "$group" "$state"
image=$state/test-image.sb
head -c 4096 /dev/urandom | "${as_root[@]}" install -m 0640 -o root -g "$group" /dev/stdin "$image"
# Only a port that no machine has: a Kestrum plugged in where the test runs
# must not get the test's random image.
nowhere=(/p 99-99)
"${as_root[@]}" sed -i -e "s|^KESTRUMLOADER_IMAGE=.*|KESTRUMLOADER_IMAGE=$image|" \
  -e "s|^KESTRUMLOADER_OPTIONS=.*|KESTRUMLOADER_OPTIONS=${nowhere[*]}|" "$settings"
command_words ExecCondition
"${as_service[@]}" "${words[@]}" || fail "$service would not start with an image set"
command_words ExecStart
program=${words[0]}
# Without --watch the program does a single run, whose first JSON line is
# "start", not "station_start".
first=$(timeout 5 "$program" --watch --json "${nowhere[@]}" /f "$image" 2>/dev/null | head -n 1 || true)
if ! grep -q '"event":"station_start"' <<<"$first"; then
  echo "test-package: SKIPPED the station's start and stop: $program does not know --watch yet"
else
  make_work
  output=$work/station.out
  "${as_service[@]}" "${words[@]}" >"$output" 2>&1 &
  station=$!
  # $station is cleared once it has ended: its number may be another's then.
  kill_at_exit() { [ -z "$station" ] || "${as_root[@]}" kill -KILL "$station" 2>/dev/null; }
  at_exit kill_at_exit
  # Gone, or a zombie until it is waited for.
  ended() { local stat; stat=$(ps -o stat= -p "$station") || return 0; [[ $stat == Z* ]]; }
  sleep 3
  if ended; then
    wait "$station" && status=0 || status=$?
    fail "the station ended by itself with status $status:"$'\n'"$(cat "$output")"
  fi
  "${as_root[@]}" kill -TERM "$station"
  # With no unit running it has nothing to wait for.
  for _ in $(seq 100); do ended && break; sleep 0.1; done
  ended || fail "the station still runs 10 seconds after SIGTERM with no unit running"
  wait "$station" && status=0 || status=$?
  station=""
  [ "$status" -eq 0 ] || fail "the station ended with status $status after SIGTERM:"$'\n'"$(cat "$output")"
  [ -z "$(pgrep -u "$user" || true)" ] || fail "processes of $user left after the station's end: $(pgrep -a -u "$user")"
  records=$state/records.jsonl
  if [ -e "$records" ]; then
    [ "$(stat -c %U "$records")" = "$user" ] || fail "$records is not $user's"
    python3 -c 'import json, sys
for line in open(sys.argv[1]): assert isinstance(json.loads(line), dict), line' "$records" ||
      fail "$records holds a line that is not a JSON object"
  fi
  # A forced rotation by the installed configuration, as root like the
  # system's timer: the log renamed whole, a new one made for the user.
  "${as_root[@]}" sh -c 'printf "{}\n" >>"$0"' "$records"
  "${as_root[@]}" logrotate -f -s "$work/logrotate.state" "$rotation" || fail "logrotate -f $rotation failed"
  [ "$("${as_root[@]}" tail -n 1 "$records.1")" = "{}" ] || fail "$records.1 does not end with the last record"
  [ "$(stat -c '%U %a' "$records")" = "$user 640" ] || fail "the new $records: $(stat -c '%U %a' "$records")"
  echo "station: started as $user from $service, stopped by SIGTERM with status 0"
fi
# A purge also takes the link that `systemctl enable` makes.
"${as_root[@]}" systemctl enable "$service" >/dev/null 2>&1

"${as_root[@]}" dpkg --purge kestrumloader >/dev/null
purged=yes
left=()
while IFS= read -r path; do
  # Directories shared with other packages stay; the package's own go.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [ "$path" = /usr/share/doc/kestrumloader ]; }; then left+=("$path"); fi
done <<<"$installed"
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
for path in "$state" /etc/systemd/system/multi-user.target.wants/$service; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left behind after purge: $path"
done
echo "package $deb: installed, checked and purged"
