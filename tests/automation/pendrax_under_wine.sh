#!/usr/bin/env bash
# Runs PendraxWineCheck under Wine on a copy of an MP3, then reads the file
# with mutagen: pendrax_under_wine.sh <PendraxWineCheck.exe> <Pendrax.dll>
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$FIXTURES/mp3/mutagen23.mp3" "$dir/song.mp3"
audio_before=$(ffmpeg -v error -i "$dir/song.mp3" -map 0:a -c copy -f framemd5 -)
timeout 60 wine "$1" "$2" "$dir/song.mp3" "$FIXTURES/mp3/cover.jpg" "$FIXTURES/wav/broadcast.wav" "$FIXTURES/pictures"
/usr/bin/python3 - "$dir/song.mp3" <<'PY'
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
assert str(t["TIT2"]) == "Wine \u00e9t\u00e9", t["TIT2"]
assert str(t["TALB"]) == "The Album"
fronts = [p for p in t.getall("APIC") if p.type == 3]
assert len(fronts) == 1 and fronts[0].desc == "From Wine" and fronts[0].mime == "image/jpeg", fronts
print("mutagen reads what Pendrax.dll wrote")
PY
audio_after=$(ffmpeg -v error -i "$dir/song.mp3" -map 0:a -c copy -f framemd5 -)
cmp "$dir/song.mp3.removed.mp3" "$FIXTURES/mp3/base.mp3" || { echo "removal left more than the audio"; exit 1; }
[ "$audio_before" = "$audio_after" ] || { echo "audio changed"; exit 1; }
# Nothing is left beside the files: no temporary copy, no replaced original.
left=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
[ "$left" = "song.mp3 song.mp3.removed.mp3 " ] || { echo "left behind: $left"; exit 1; }
echo "pendrax under wine: files ok"
