# Sourced by the Windows test scripts: a headless, throw-away Wine prefix.
# wine_prefix_create makes one in a temporary folder (about 700 MB) and
# exports what the Wine programs need; wine_prefix_remove stops its server
# and deletes it.

KL_WINE=/usr/lib/wine/wine64
KL_WINESERVER=/usr/lib/wine/wineserver

wine_prefix_create() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kl-wine.XXXXXX")
  # No debug chatter, no .NET or Gecko installers, no display.
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine turns arguments into wide text through the locale's character set.
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  "$KL_WINE" wineboot --init >/dev/null 2>&1 </dev/null || return 1
  # Without the null graphics driver no window can be created; without the
  # second value a crash waits for a click that never comes.
  "$KL_WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || return 1
  "$KL_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || return 1
  # The desktop process took its driver at start: restart it with the new one.
  "$KL_WINESERVER" -k 2>/dev/null
  "$KL_WINESERVER" -w 2>/dev/null
  # Start the server for good and Wine's own background processes with it,
  # so that they hold no test's output open and the tests start warm.
  "$KL_WINESERVER" -p || return 1
  "$KL_WINE" cmd /c exit >/dev/null 2>&1 </dev/null
}

wine_prefix_remove() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  "$KL_WINESERVER" -k 2>/dev/null || true
  "$KL_WINESERVER" -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
