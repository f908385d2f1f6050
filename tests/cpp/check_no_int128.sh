#!/bin/sh
# On a target without unsigned __int128 (emulated: the macro that announces
# the type undefined, the keyword made an unknown name), every unit that needs
# the exact integers (int128.h among its includes) stops at the one error
# that says why, with no follow-on errors.
set -u
cxx=$1
src=$2
# Without the vector paths: the intrinsics headers themselves use the type.
flags="-std=c++17 -fsyntax-only -DVASTREL_NO_SSE2 -U__SIZEOF_INT128__ -D__int128=missing_int128"
status=0
needing=0
for file in "$src"/*.cpp; do
  unit=$(basename "$file")
  [ "$unit" = init.cpp ] && continue  # R's headers: the registration alone
  if ! deps=$("$cxx" -std=c++17 -MM -I"$src" "$file" 2>&1); then
    echo "$unit: no dependency list: $deps"
    status=1
    continue
  fi
  # The others are left alone: the emulation also breaks system headers
  # (immintrin.h) that use the type.
  printf '%s\n' "$deps" | grep -q 'int128\.h' || continue
  needing=$((needing + 1))
  if out=$("$cxx" $flags -I"$src" "$file" 2>&1); then
    echo "$unit compiled without unsigned __int128"
    status=1
    continue
  fi
  said=$(printf '%s\n' "$out" | grep -c ':[0-9]*:[0-9]*: error: .*needs unsigned __int128')
  errors=$(printf '%s\n' "$out" | grep -c -E ':[0-9]+:[0-9]+: (fatal )?error:')
  # The #error, then the missing include that ends the compilation there.
  if [ "$said" -ne 1 ] || [ "$errors" -gt 2 ]; then
    echo "$unit: $errors errors, not the one that says why:"
    printf '%s\n' "$out" | head -n 20
    status=1
  fi
done
# The accumulator's units at least: primitives, regression, matching.
if [ "$needing" -lt 3 ]; then
  echo "only $needing units include int128.h"
  status=1
fi
[ $status -eq 0 ] && echo "without unsigned __int128: one error per unit that needs it, that says why ($needing units)"
exit $status
