#!/bin/sh
# The library computes every exponential itself (exp_rn): its shared object
# asks the platform for no exp of any kind, whose bits differ between
# systems.
set -u
lib=$1
found=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' |
  grep -E '^(__)?(exp|expf|expl|exp2|exp2f|exp2l|expm1|expm1f|expm1l|exp10|exp10f)(_finite)?$')
if [ -n "$found" ]; then
  echo "$lib takes the platform's exponential: $found"
  exit 1
fi
echo "no platform exp in $lib"
