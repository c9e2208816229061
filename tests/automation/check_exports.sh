#!/usr/bin/env bash
# The export tables of the Windows modules, as listed by objdump: Pendrax.dll
# exports exactly the sixty Vantrel_ names of pendrax/Pendrax.h and Ferrolux
# exactly the five server entry points, all undecorated (no "@n" of 32-bit
# stdcall names), so that binding by name finds every one.
#   check_exports.sh <objdump> <Pendrax.h> <Pendrax.dll> <Ferrolux.dll>
set -euo pipefail
objdump=$1 header=$2 pendrax=$3 ferrolux=$4

exports() {
  "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort
}

check() {
  local dll=$1 expected=$2 actual
  actual=$(exports "$dll")
  echo "$(basename "$dll"): $("$objdump" -f "$dll" | sed -n 's/.*file format //p'), $(wc -l <<<"$actual") exports"
  if [ "$actual" != "$expected" ]; then
    echo "export table of $dll differs:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
  fi
}

pendrax_names=$(grep -o 'X([A-Z][A-Za-z]*,' "$header" | sed 's/X(\(.*\),/Vantrel_\1/' | sort)
[ "$(wc -l <<<"$pendrax_names")" -eq 60 ] || { echo "expected 60 names in $header"; exit 1; }
check "$pendrax" "$pendrax_names"
check "$ferrolux" "$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer DllUnregisterServer)"
echo "exports: ok"
