#!/bin/sh
# The shared library's dynamic symbol table holds exactly the expected
# routines (unmangled), apart from the platform's start-up symbols; and the
# export lists given after it (the linker's version script, the Windows
# module definition) name exactly the same routines.
set -eu
lib=$1
expected=$2
shift 2
want=$(sort "$expected")
differs() {  # what, actual list
  if [ "$2" != "$want" ]; then
    echo "$1 differ from $expected:"
    printf '%s\n' "$2" > /tmp/vastrel-symbols.$$
    printf '%s\n' "$want" | diff - /tmp/vastrel-symbols.$$ || true
    rm -f /tmp/vastrel-symbols.$$
    return 0
  fi
  return 1
}
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' |
  grep -v -x -E '_init|_fini|__bss_start|_edata|_end|__end__|_DYNAMIC|_GLOBAL_OFFSET_TABLE_' | sort)
status=0
differs "exported symbols" "$actual" && status=1
for list in "$@"; do
  case $list in
    *.def) names=$(sed -n '/^EXPORTS/,$p' "$list" | sed 1d | awk 'NF {print $1}' | sort) ;;
    *.map) names=$(sed -e 's|/\*.*\*/||' -e '/\/\*/,/\*\//d' "$list" |
                   sed -n '/global:/,/local:/p' | sed -e 's/global://' -e 's/local://' |
                   tr ';' '\n' | tr -d ' \t' | awk 'NF' | sort) ;;
    *) echo "unknown export list: $list"; exit 1 ;;
  esac
  differs "the names of $list" "$names" && status=1
done
[ $status -eq 0 ] && echo "exported symbols: $(printf '%s\n' "$actual" | wc -l) as expected, in every export list"
exit $status
