# Sourced by the Windows test scripts: a headless, throw-away Wine prefix.
# wine_prefix_create makes one in a temporary folder (about 700 MB), exports
# what the Wine programs need and starts its server; wine_prefix_remove
# stops the server and deletes the prefix.

KL_WINE=/usr/lib/wine/wine64
KL_WINESERVER=/usr/lib/wine/wineserver

# wine_prefix_init DIR: makes a prefix in the empty folder DIR and exports
# what the Wine programs need; its server is stopped when this returns.
wine_prefix_init() {
  WINEPREFIX=$1
  # No debug chatter, no .NET or Gecko installers, no display.
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine turns arguments into wide text through the locale's character set.
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  "$KL_WINE" wineboot --init >/dev/null 2>&1 </dev/null || return 1
  # Without the null graphics driver no window can be created; without the
  # second value a crash waits for a click that never comes.
  wine_prefix_set 'HKCU\Software\Wine\Drivers' /v Graphics /d null || return 1
  wine_prefix_set 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 || return 1
  wine_prefix_stop
}

# Stops the prefix's server and waits until it has saved the registry.
wine_prefix_stop() {
  "$KL_WINESERVER" -k 2>/dev/null
  "$KL_WINESERVER" -w 2>/dev/null
}

# wine_prefix_set KEY /v NAME [/t TYPE] /d DATA: one registry value.
wine_prefix_set() {
  "$KL_WINE" reg add "$@" /f >/dev/null 2>&1 </dev/null
}

wine_prefix_create() {
  wine_prefix_init "$(mktemp -d "${TMPDIR:-/tmp}/kl-wine.XXXXXX")" || return 1
  # Start the server for good and Wine's own background processes with it,
  # so that they hold no test's output open and the tests start warm.
  "$KL_WINESERVER" -p || return 1
  "$KL_WINE" cmd /c exit >/dev/null 2>&1 </dev/null
}

wine_prefix_remove() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  wine_prefix_stop || true
  rm -rf "$WINEPREFIX"
}
