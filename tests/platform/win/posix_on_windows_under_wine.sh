#!/usr/bin/env bash
# Runs PosixOnWindowsCheck under Wine in an empty folder of its own:
#   posix_on_windows_under_wine.sh <PosixOnWindowsCheck.exe>
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
timeout 60 wine "$1" "$(timeout 30 winepath -w "$dir")"
