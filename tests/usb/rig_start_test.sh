#!/usr/bin/env bash
# How the rig starts its machine, with fake QEMU programs and no kernel:
#   choice  choose-accel.sh takes KVM only when a probe machine booted with it
#   watch   run-rig.sh stops a guest that does not come up or that QEMU or
#           KVM reports dead, instead of waiting out the machine's limit
# Every run is bounded by `timeout`, far beyond what it should take, so that
# a watcher that waits on is a failure rather than a hang; no fake QEMU may
# outlive its run.
#   rig_start_test.sh choice|watch
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
keep_going
make_work

# Fake QEMUs, named as the real one: its error lines start with its name.
# Each notes its process ID so that a test can tell it was stopped, and has
# in $warning the warning QEMU gives where KVM cannot run the machine.
warning="qemu-system-x86_64: warning: host doesn't support requested feature: CPUID.01H:ECX.pni [bit 0]"
fake() {
  mkdir -p "$work/$1"
  printf '#!/usr/bin/env bash\necho $$ > %q\nwarning=%q\n%s\n' "$work/$1/pid" "$warning" "$2" \
    > "$work/$1/qemu-system-x86_64"
  chmod +x "$work/$1/qemu-system-x86_64"
}
# shellcheck disable=SC2016 # each text is a fake's own script
{
  # KVM's failure as seen: the machine paused and QEMU waiting on.
  fake kvm_dies 'echo "$warning" >&2; echo "KVM internal error. Suberror: 1"; echo "emulation failure"; exec sleep 600'
  fake refuses 'echo "qemu-system-x86_64: -accel kvm: failed to initialize kvm: Permission denied" >&2; exit 1'
  fake quits 'exit 1'
  fake silent 'exec sleep 600'
  fake probe_alive 'echo "$warning" >&2; case " $* " in *" -accel kvm "*) echo "kvm-probe: alive" ;; esac'
  fake guest_dies 'echo "rig: init started"; sleep 1; echo "KVM internal error. Suberror: 1"; exec sleep 600'
  fake guest_warns 'echo "$warning" >&2; echo "rig: init started"; echo "rig: scenarios done"'
}

mkdir -p "$work/kernel/modules"
touch "$work/kernel/vmlinux" "$work/kernel/modules/order" "$work/kvm"

# run NAME ENV... -- COMMAND...: runs it bounded, output in $work/run.out,
# status in $status; fails if the fake it used still runs.
run() {
  local name=$1 pid
  shift
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  rm -f "$work"/*/pid
  status=0
  env "${env[@]}" timeout 60 "$@" > "$work/run.out" 2>&1 || status=$?
  for pid in "$work"/*/pid; do
    [ -f "$pid" ] || continue
    if kill -0 "$(cat "$pid")" 2>/dev/null; then
      fail "$name: the fake QEMU still runs"
      kill "$(cat "$pid")"
    fi
  done
  [ "$status" != 124 ] || fail "$name: still running after 60 s"
}

# name | fake | extra environment | stdout | status | standard error has
choice_cases=(
  "no device|probe_alive|KL_USB_KVM_DEVICE=$work/none|tcg|0|no $work/none"
  "KVM dies in the probe|kvm_dies||tcg|0|KVM probe failed: KVM internal error. Suberror: 1"
  "QEMU refuses KVM|refuses||tcg|0|KVM probe failed: qemu-system-x86_64: -accel kvm: failed to initialize kvm"
  "QEMU quits silently|quits||tcg|0|KVM probe failed: QEMU ended with status 1"
  "probe silent|silent||tcg|0|KVM probe failed: no sign of life within 2 s"
  "probe boots, despite a warning|probe_alive||kvm|0|probe booted in "
  "tcg forced|probe_alive|KL_USB_ACCEL=tcg|tcg|0|set by KL_USB_ACCEL"
  "kvm forced, no device|silent|KL_USB_ACCEL=kvm KL_USB_KVM_DEVICE=$work/none|kvm|0|set by KL_USB_ACCEL"
  "unknown override|probe_alive|KL_USB_ACCEL=bogus||2|KL_USB_ACCEL must be kvm or tcg"
)
test_choice() {
  local row name qemu extra expected want_status reason
  for row in "${choice_cases[@]}"; do
    IFS='|' read -r name qemu extra expected want_status reason <<< "$row"
    # shellcheck disable=SC2086 # the extra assignments are words
    run "$name" KL_USB_KVM_DEVICE="$work/kvm" KL_USB_PROBE_LIMIT=2 KL_USB_QEMU="$work/$qemu/qemu-system-x86_64" \
      $extra -- "$here/choose-accel.sh" "$work/kernel" "$work/choice"
    local out
    out=$(cat "$work/run.out")
    expect_status "$name" "$status" "$want_status"
    [ "$(head -n 1 <<< "$out")" = "$expected" ] || [ -z "$expected" ] || fail "$name: chose '$(head -n 1 <<< "$out")'"
    expect_text "$name" "$reason" "$work/run.out"
  done
}

# name | fake | seconds to the first sign | output has
watch_cases=(
  "never starts|silent|2|run-rig: the guest did not start within 2 s"
  "QEMU refuses|refuses|600|run-rig: the guest failed: qemu-system-x86_64: -accel kvm: failed to initialize kvm"
  "KVM dies after the start|guest_dies|600|run-rig: the guest failed: KVM internal error. Suberror: 1"
  "QEMU only warns|guest_warns|600|run-rig: the machine ran "
)
test_watch() {
  local row name qemu limit text
  for row in "${watch_cases[@]}"; do
    IFS='|' read -r name qemu limit text <<< "$row"
    run "$name" KL_USB_KERNEL_DIR="$work/kernel" KL_USB_CACHE="$work/cache" KL_USB_KVM_DEVICE="$work/none" \
      KL_USB_QEMU="$work/$qemu/qemu-system-x86_64" KL_USB_BOOT_LIMIT="$limit" -- \
      "$here/run-rig.sh" --loader /bin/true --rom /bin/true --loop /bin/true --work "$work/rig" --scenarios loop
    expect_status "$name" "$status" 1
    grep -qF -- "run-rig: accelerator tcg (no $work/none)" "$work/run.out" || fail "$name: no accelerator line"
    expect_text "$name" "$text" "$work/run.out"
  done

  # The rig itself stopped (as a test runner does at its limit) while the
  # guest runs: the machine goes with it.
  rm -f "$work"/*/pid
  KL_USB_KERNEL_DIR="$work/kernel" KL_USB_CACHE="$work/cache" KL_USB_ACCEL=tcg \
    KL_USB_QEMU="$work/silent/qemu-system-x86_64" KL_USB_BOOT_LIMIT=600 \
    "$here/run-rig.sh" --loader /bin/true --rom /bin/true --loop /bin/true --work "$work/rig" \
    --scenarios loop > "$work/run.out" 2>&1 &
  local rig=$! tries=0
  while [ ! -s "$work/silent/pid" ] && [ $((tries += 1)) -le 300 ]; do sleep 0.2; done
  kill -TERM "$rig"
  timeout 30 tail --pid="$rig" -f /dev/null || fail "stopped rig: still running after 30 s"
  if [ ! -s "$work/silent/pid" ]; then
    fail "stopped rig: the machine never started: $(cat "$work/run.out")"
  elif kill -0 "$(cat "$work/silent/pid")" 2>/dev/null; then
    fail "stopped rig: the fake QEMU still runs"
    kill "$(cat "$work/silent/pid")"
  fi
}

case ${1:-} in
  choice) test_choice ;;
  watch) test_watch ;;
  *) echo "usage: $0 choice|watch" >&2; exit 2 ;;
esac
checks_done "all passed"
