# The Windows program under Wine in the machine: the wine_* scenarios, each
# on a device present before the program starts (Wine announces arrivals and
# removals of HID interfaces only, never of USB devices). Wine comes from the
# host's tree; its prefix is the one the host made, linked; udevd runs so that
# Wine's hidraw bus follows plugs between scenarios. Names of the
# configuration: WINDOWS_LOADER, WINDOWS_TOOL, WINE_PREFIX.

# Where the Windows programs, their image and the prefix are, as the chroot
# sees them (the machine's own /run of the host's tree).
WINE_HOME=/run/wine
ROW0_IDS="0x066f 0x3780"  # the first row of the loader's known devices
OUR_DEVICES="vid_(15a2|6a7d|066f)"

wine_prepare() {
  local home=/host$WINE_HOME reg
  mkdir -p "$home/base"
  cp "/host$WINDOWS_LOADER" "$home/kestrumloader.exe" || return 1
  cp "/host$WINDOWS_TOOL" "$home/kl_hid_interfaces.exe" || return 1
  cp /images/small.bin "$home/" || return 1
  # Wine writes into its prefix: folders of its own, every file linked to
  # the host's prefix (read only, mounted where covering /tmp cannot hide
  # it), the registry copied.
  mount --bind "/host$WINE_PREFIX" "$home/base" || return 1
  log "linking the Wine prefix"
  chroot /host cp -as "$WINE_HOME/base" "$WINE_HOME/prefix" || return 1
  for reg in system.reg user.reg userdef.reg; do
    rm "$home/prefix/$reg" && cp "$home/base/$reg" "$home/prefix/$reg" || return 1
  done
  # wineserver keeps its socket under /tmp.
  mount -t tmpfs tmpfs /host/tmp || return 1
  mkdir -p /host/dev/shm && mount -t tmpfs tmpfs /host/dev/shm || return 1
  chroot /host /lib/systemd/systemd-udevd --daemon || return 1
  /rig/windows-run /usr/lib/wine/wineserver -p || return 1
  log "Wine is prepared"
}

# wine_lists yes|no PATTERN...: returns once the diagnostic lists (yes) or
# lists none (no) of the interfaces whose paths match each PATTERN (grep -E,
# any case), such as vid_15a2; gives up after 120 s. Its last output stays
# in /tmp/interfaces.
wine_lists() {
  local want=$1 deadline=$(( $(now_ms) + 120000 )) pattern seen
  shift
  while :; do
    timeout -s KILL 90 /rig/windows-run /usr/lib/wine/wine64 "$WINE_HOME/kl_hid_interfaces.exe" \
      > /tmp/interfaces 2> /dev/null
    seen=yes
    for pattern in "$@"; do
      if [ "$want" = yes ]; then
        grep -qiE "^interface.*$pattern" /tmp/interfaces || seen=no
      else
        grep -qiE "^interface.*$pattern" /tmp/interfaces && seen=no
      fi
    done
    [ "$seen" = yes ] && return 0
    if [ "$(now_ms)" -ge "$deadline" ]; then
      log "Wine's list does not match '$want $*' after 120 s"
      return 1
    fi
    sleep 1
  done
}

# run_windows NAME LIMIT_S ARGS...: the Windows program.
run_windows() {
  name=$1 limit=$2
  shift 2
  timed "$name" "$limit" /rig/windows-run /usr/lib/wine/wine64 "$WINE_HOME/kestrumloader.exe" "$@"
}

# Unplugs every device and returns once Wine has let go of them, so that
# the next scenario cannot meet them.
wine_unplug_all() {
  unplug_at 2
  gadget_unplug
  wine_lists no "$OUR_DEVICES"
}

# The first Wine program of a boot starts Wine's services: its time is the
# start-up's.
scenario_wine_start() {
  timed wine_start 300 /rig/windows-run /usr/lib/wine/wine64 "$WINE_HOME/kl_hid_interfaces.exe"
}

# wine_present_only NAME VENDOR PRODUCT: a device that is no recovery ROM,
# alone, counting what reaches it, while the program runs.
wine_present_only() {
  gadget_plug "$2" "$3"
  mkdir -p "/out/$1"
  listen "/out/$1/device"
  wine_lists yes "vid_${2#0x}"
  run_windows "$1" 120 /f "$WINE_HOME/small.bin"
  stop_device
  wine_unplug_all
}

scenario_wine_normal() { wine_present_only wine_normal $NORMAL_IDS; }
scenario_wine_row0() { wine_present_only wine_row0 $ROW0_IDS; }

scenario_wine_list() {
  gadget_plug $ROM_IDS
  second_plug $NORMAL_IDS
  wine_lists yes vid_15a2 vid_6a7d
  run_windows wine_list 60 /l
  wine_unplug_all
}

# The ROM: what the diagnostic saw of it, then the program's run.
scenario_wine_rom() {
  gadget_plug $ROM_IDS
  rom wine_rom small.bin
  wine_lists yes vid_15a2
  cp /tmp/interfaces /out/wine_rom/interfaces
  run_windows wine_rom 150 /f "$WINE_HOME/small.bin"
  stop_device
  wine_unplug_all
}
