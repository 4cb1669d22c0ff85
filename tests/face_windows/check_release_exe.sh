#!/usr/bin/env bash
# The release kestrumloader.exe is a 32-bit console program whose imports
# are all DLLs that come with Windows: nothing has to be shipped beside it.
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
keep_going
exe=$1
headers=$(i686-w64-mingw32-objdump -p "$exe")
grep -q '^Magic[[:space:]]*010b' <<<"$headers" || fail "$exe is not a 32-bit (PE32) program"
grep -q '^Subsystem[[:space:]].*(Windows CUI)' <<<"$headers" || fail "$exe is not a console program"
system_dlls=' KERNEL32.dll USER32.dll msvcrt.dll OLEAUT32.dll SETUPAPI.dll ADVAPI32.dll bcrypt.dll CRYPT32.dll '
while read -r dll; do
  echo "imports $dll"
  [[ "$system_dlls" == *" $dll "* ]] || fail "$exe needs $dll, which is not a system DLL"
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
checks_done "ok   32-bit console program, system DLLs only"
