#!/usr/bin/env bash
# Starts the rig's virtual machines and watches their consoles. Sourced by
# run-rig.sh and choose-accel.sh, not run. KL_USB_QEMU names the QEMU program.
qemu=${KL_USB_QEMU:-qemu-system-x86_64}
qemu_pid=""
qemu_fatal=""

# qemu_boot LIMIT LOG ACCEL MEMORY KERNEL INITRD [QEMU ARGUMENTS...]
# Boots in the background, console and QEMU's own messages to LOG, under a
# timeout that makes a process group of its own: stopping the timeout stops
# QEMU and everything it started. One CPU (KL_USB_CPUS), since dummy_hcd's
# rate swings between two very different values with two; the many-port
# figures may take more.
# The kernel's check of the timer's interrupt routing fails now and then
# under software emulation on a busy host ("IO-APIC + timer doesn't work",
# a panic at boot); the emulated timer needs no check.
qemu_boot() {
  local limit=$1 log=$2 accel=$3 memory=$4 kernel=$5 initrd=$6
  shift 6
  # There before the watch first reads it, which may come before the
  # background job has opened it.
  : > "$log"
  timeout --kill-after=10 "$limit" "$qemu" -accel "$accel" -machine pc -smp "${KL_USB_CPUS:-1}" -m "$memory" \
    -nographic -no-reboot -nic none -monitor none -serial stdio \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 no_timer_check rdinit=/init" \
    "$@" < /dev/null > "$log" 2>&1 &
  qemu_pid=$!
}

# The first fatal line in LOG: KVM's own failures (after which QEMU pauses
# the machine and waits for ever) and QEMU's errors, not its warnings.
qemu_fatal_line() {
  local prog
  prog=$(basename "$qemu")
  { grep -a -E "KVM internal error|emulation failure|^$prog: " "$1" | grep -v -E "^$prog: warning:" |
    head -n 1 | tr -d '\r'; } || true
}

# Microseconds; the separator in EPOCHREALTIME follows the locale.
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# qemu_watch LOG SIGN LIMIT INTERVAL: looks at LOG every INTERVAL seconds.
# Returns 0 once SIGN is in it, 1 on a fatal line (in qemu_fatal), 2 when
# LIMIT seconds passed without SIGN (0: no limit), 3 when QEMU ended.
qemu_watch() {
  local log=$1 sign=$2 limit=$3 interval=$4 alive
  local deadline=$(($(now_us) + limit * 1000000))
  while :; do
    alive=yes
    kill -0 "$qemu_pid" 2>/dev/null || alive=""
    qemu_fatal=$(qemu_fatal_line "$log")
    [ -z "$qemu_fatal" ] || return 1
    if [ -n "$sign" ] && grep -qaF -- "$sign" "$log"; then return 0; fi
    [ -n "$alive" ] || return 3
    if [ "$limit" -gt 0 ] && [ "$(now_us)" -ge "$deadline" ]; then return 2; fi
    sleep "$interval"
  done
}

# qemu_await_end LOG BOOT_LIMIT: returns once the machine has ended, which
# must begin with the guest's first sign, "rig: init started", within
# BOOT_LIMIT seconds; then only a fatal line cuts it short. On a fatal line
# or no start it stops the machine and calls the caller's guest_failed with
# the reason.
qemu_await_end() {
  local outcome=0
  qemu_watch "$1" "rig: init started" "$2" 1 || outcome=$?
  [ "$outcome" != 0 ] || qemu_watch "$1" "" 0 1 || outcome=$?
  case $outcome in
    1) qemu_stop || true; guest_failed "the guest failed: $qemu_fatal" ;;
    2) qemu_stop || true; guest_failed "the guest did not start within $2 s" ;;
  esac
}

# Ends the machine if it still runs; prints nothing, returns QEMU's status.
qemu_stop() {
  local status=0
  [ -n "$qemu_pid" ] || return 0
  kill -TERM "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || status=$?
  qemu_pid=""
  return "$status"
}

# pack_initramfs DIR OUTPUT: DIR's tree as the machine's first file system.
pack_initramfs() {
  (cd "$1" && find . | cpio -o -H newc --quiet | gzip -1) > "$2"
}
