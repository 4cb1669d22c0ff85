#!/usr/bin/env bash
# Builds each probe of tests/layers and checks that it compiles exactly
# when its layer may include its header; a refused include must fail for
# the header not being found, not for any other reason.
#   check-layers.sh BUILD_DIR PROBE|LAYER|HEADER|yes-or-no...
# shellcheck source=tests/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
keep_going
build=$1
shift
for probe in "$@"; do
  IFS='|' read -r target layer header allowed <<< "$probe"
  if output=$(cmake --build "$build" --target "$target" 2>&1); then
    built=yes
  else
    built=no
  fi
  if [ "$built" != "$allowed" ]; then
    fail "$layer including $header: built=$built, expected $allowed"
    echo "$output" | tail -n 5
  elif [ "$built" = no ] && ! grep -q "$header: No such file or directory" <<< "$output"; then
    fail "$layer including $header failed for another reason:"
    echo "$output" | tail -n 5
  else
    echo "ok: $layer including $header: $( [ "$allowed" = yes ] && echo builds || echo refused)"
  fi
done
checks_done
