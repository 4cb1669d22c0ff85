#!/usr/bin/env bash
# The release kestrumloader.exe is a 32-bit console program whose imports
# are all DLLs that come with Windows: nothing has to be shipped beside it.
set -euo pipefail
exe=$1
headers=$(i686-w64-mingw32-objdump -p "$exe")
failed=0
grep -q '^Magic[[:space:]]*010b' <<<"$headers" || { echo "FAIL: $exe is not a 32-bit (PE32) program"; failed=1; }
grep -q '^Subsystem[[:space:]].*(Windows CUI)' <<<"$headers" || { echo "FAIL: $exe is not a console program"; failed=1; }
system_dlls=' KERNEL32.dll USER32.dll msvcrt.dll OLEAUT32.dll SETUPAPI.dll ADVAPI32.dll bcrypt.dll '
while read -r dll; do
  echo "imports $dll"
  [[ "$system_dlls" == *" $dll "* ]] || { echo "FAIL: $exe needs $dll, which is not a system DLL"; failed=1; }
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ "$failed" -eq 0 ] && echo "ok   32-bit console program, system DLLs only"
exit "$failed"
