#!/bin/sh
# The shared library's dynamic symbol table holds exactly the expected
# routines (unmangled), apart from the platform's start-up symbols.
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' |
  grep -v -x -E '_init|_fini|__bss_start|_edata|_end|__end__|_DYNAMIC|_GLOBAL_OFFSET_TABLE_' | sort)
want=$(sort "$expected")
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ from $expected:"
  printf '%s\n' "$actual" > /tmp/vastrel-symbols.$$
  printf '%s\n' "$want" | diff - /tmp/vastrel-symbols.$$ || true
  rm -f /tmp/vastrel-symbols.$$
  exit 1
fi
echo "exported symbols: $(printf '%s\n' "$actual" | wc -l) as expected"
