#!/usr/bin/env bash
# Fails when a file generated from the C++ sources is stale: each generator,
# run in its check mode, exits non-zero when the file it writes differs from
# what it would write now.  A new generator is one more line below.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
check() {  # what, command...
  local what=$1; shift
  if "$@"; then echo "up to date: $what"; else echo "STALE: $what" >&2; status=1; fi
}
check R/constants_generated.R Rscript scripts/derive_r_constants.R --check
check src/exp_rn_tables.inc python3 scripts/derive_exp_constants.py --check
exit $status
