#!/usr/bin/env bash
# Code built for one instruction set may share no symbol with the rest of
# the program but its own class templates over that set: an inline function
# or template instantiated in an AVX-512 object could be the one the linker
# keeps for every caller, and a processor without AVX-512 would stop at it.
#   per_set_symbols_test.sh --set=N OBJECT... [--set=M OBJECT...]...
# N is the set's value of platform::InstructionSet; a global symbol of its
# objects must name a template argument (brevane::platform::InstructionSet)N.
set -euo pipefail
set_value="" failed=0 checked=0
for argument in "$@"; do
  case $argument in
    --set=*) set_value=${argument#--set=}; continue ;;
  esac
  checked=$((checked + 1))
  while read -r type name; do
    case $name in
      *"(brevane::platform::InstructionSet)${set_value}>"*) ;;
      *) echo "$argument: $type $name"; failed=1 ;;
    esac
  done < <(nm -C --defined-only "$argument" | awk '$2 ~ /^[A-Z]$/ {type = $2; $1 = ""; $2 = ""; sub(/^  /, ""); print type, $0}')
done
[ "$checked" -gt 0 ] || { echo "no objects given"; exit 1; }
exit $failed
