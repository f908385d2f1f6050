#!/bin/sh
# On a target without unsigned __int128 (emulated: the macro that announces
# the type undefined, the keyword made an unknown name), every unit that needs
# the accumulator stops at the one error that says why, with no follow-on
# errors.
set -u
cxx=$1
src=$2
flags="-std=c++17 -fsyntax-only -U__SIZEOF_INT128__ -D__int128=missing_int128"
status=0
for unit in primitives regression bandwidth matching; do
  if out=$("$cxx" $flags -I"$src" "$src/$unit.cpp" 2>&1); then
    echo "$unit.cpp compiled without unsigned __int128"
    status=1
    continue
  fi
  said=$(printf '%s\n' "$out" | grep -c ':[0-9]*:[0-9]*: error: .*needs unsigned __int128')
  errors=$(printf '%s\n' "$out" | grep -c -E ':[0-9]+:[0-9]+: (fatal )?error:')
  # The #error, then the missing include that ends the compilation there.
  if [ "$said" -ne 1 ] || [ "$errors" -gt 2 ]; then
    echo "$unit.cpp: $errors errors, not the one that says why:"
    printf '%s\n' "$out" | head -n 20
    status=1
  fi
done
[ $status -eq 0 ] && echo "without unsigned __int128: one error per unit, that says why"
exit $status
