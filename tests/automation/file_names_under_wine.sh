#!/usr/bin/env bash
# Saves, rewrites, covers written out and removals of files named beyond ASCII
# (accents, Japanese, characters outside the BMP, a path of over 300
# characters, a name whose temporary names must be cut short), through
# Ferrolux under Wine; afterwards each folder is listed and the saved files
# are read natively.
#   file_names_under_wine.sh <bin folder with Ferrolux.dll, Pendrax.dll, FileNamesClient.exe>
set -euo pipefail
bin=$(cd "$1" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
winpath() { timeout 30 winepath -w "$1"; }
a=$(printf 'a%.0s' {1..150}) b=$(printf 'b%.0s' {1..150})
deep="$dir/4/$a/$b"
mkdir -p "$dir/out" "$dir/1" "$dir/2" "$dir/3" "$deep" "$dir/5"
folders=("$dir/1" "$dir/2" "$dir/3" "$deep" "$dir/5")
stems=("café" "日本語の名前" "𝄞 clef 🎵" "deep café" "$(printf 'x%.0s' {1..222})𝄞 long name")

args=()
for f in "$dir/1" "$dir/2" "$dir/3"; do args+=("$(winpath "$f")"); done
# winepath stops at MAX_PATH characters.
args+=("$(winpath "$dir/4")\\$a\\$b" "$(winpath "$dir/5")")
# The folders are listed also when the client fails: what it left shows why.
status=0
timeout 120 wine "$bin/FileNamesClient.exe" "$(winpath "$bin/Ferrolux.dll")" "$(winpath "$bin/Pendrax.dll")" \
  "$(winpath "$FIXTURES/mp3/mutagen23.mp3")" "$(winpath "$dir/out")" "${args[@]}" || status=1

for i in 0 1 2 3 4; do
  folder=${folders[$i]} stem=${stems[$i]}
  echo "== ${folder#"$dir/"}"
  left=$(cd "$folder" && ls -A | LC_ALL=C sort)
  echo "$left"
  want=$(printf '%s\n' "$stem (read-only).jpg" "$stem.jpg" "$stem.mp3" | LC_ALL=C sort)
  if [ "$left" != "$want" ]; then echo "expected:"; echo "$want"; status=1; fi
  # Removal leaves the audio alone.
  cmp "$folder/$stem.mp3" "$FIXTURES/mp3/base.mp3" 2>/dev/null || { echo "the tags were not removed"; status=1; }
done
/usr/bin/python3 - "$dir/out" <<'PY' || status=1
import os, sys
from mutagen.id3 import ID3
for n in range(1, 6):
    t = ID3(os.path.join(sys.argv[1], "saved-%d.mp3" % n))
    assert str(t["TIT2"]) == "In place", t["TIT2"]
    big = [p for p in t.getall("APIC") if p.desc == "Big"]
    assert len(big) == 1 and len(big[0].data) == 4 + 16 * 1024 and big[0].data[:4] == b"\xff\xd8\xff\xe0", big
print("mutagen reads the rewritten files")
PY
[ $status = 0 ] && echo "file names under wine: ok"
exit $status
