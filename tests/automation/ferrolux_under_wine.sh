#!/usr/bin/env bash
# Ferrolux under Wine: per-user install, the binding's safe forms, machine
# registration by regsvr32, VBScript through cscript, the C++ client through
# the vtable and IDispatch, unregistration. Files are checked natively.
#   ferrolux_under_wine.sh <bin folder with Ferrolux.dll, Pendrax.dll, FerroluxClient.exe> <fakes folder>
set -euo pipefail
bin=$(cd "$1" && pwd)
fakes=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
w() { timeout 60 wine "$@"; }
winpath() { timeout 30 winepath -w "$1"; }
client="$bin/FerroluxClient.exe"
clsid='{931F6FD8-2260-4E3C-98AB-3F2D2ED52955}'
libid='{E1433DE5-549A-4B51-8F0C-51F278E03322}'

cp "$FIXTURES/mp3/mutagen23.mp3" "$dir/script.mp3"
cp "$FIXTURES/mp3/mutagen23.mp3" "$dir/vtable.mp3"
cp "$FIXTURES/mp3/mutagen23.mp3" "$dir/jscript.mp3"
cp "$FIXTURES/mp3/mutagen23.mp3" "$dir/dispatch.mp3"
cp "$FIXTURES/mp3/cover.jpg" "$dir/cover.jpg"
cp "$FIXTURES/mp4/mutagen.m4a" "$dir/mta.m4a"
/usr/bin/python3 - "$dir/mta.m4a" <<'PY'
import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4(sys.argv[1])
f["----:com.apple.iTunes:MYFREE"] = [MP4FreeForm(b"Free value")]
f.save()
PY
mkdir "$dir/lone"
cp "$bin/Ferrolux.dll" "$dir/lone/"
audio=$(ffmpeg -v error -i "$dir/script.mp3" -map 0:a -c copy -f framemd5 -)
server=$(winpath "$bin/Ferrolux.dll")
cover=$(winpath "$dir/cover.jpg")

echo "== per-user install"
w reg delete 'HKLM\Software\Classes\CLSID\'"$clsid" /f >/dev/null 2>&1 || true
w "$client" userinstall "$server"
echo "== no Pendrax beside the server (one on the search path)"
(cd "$bin" && w "$client" nopendrax "$(winpath "$dir/lone/Ferrolux.dll")")
for fake in FakePendrax IncompletePendrax; do
  mkdir "$dir/$fake"
  cp "$bin/Ferrolux.dll" "$dir/$fake/"
  cp "$fakes/$fake/$fake.dll" "$dir/$fake/Pendrax.dll"
done
echo "== event data through a stand-in Pendrax"
w "$client" fake "$(winpath "$dir/FakePendrax/Ferrolux.dll")"
echo "== a Pendrax.dll that lacks an export"
w "$client" incomplete "$(winpath "$dir/IncompletePendrax/Ferrolux.dll")"
echo "== concurrent first creations"
w "$client" concurrent "$server"

echo "== regsvr32"
w regsvr32 /s "$server"
w reg query 'HKCR\CLSID\'"$clsid"'\InprocServer32' | grep -q Apartment
w reg query 'HKCR\Vantrel.TagManager\Clsid' | grep -qi "$clsid"
w reg query 'HKCR\TypeLib\'"$libid" >/dev/null
# The interface marshaler looks the type library up under locale 0.
w reg query 'HKCR\TypeLib\'"$libid"'\1.0\0\win64' >/dev/null
w reg query 'HKCR\TypeLib\'"$libid"'\1.0\409\win64' >/dev/null

echo "== clients in the multithreaded apartment"
w "$client" mta "$(winpath "$dir/mta.m4a")"

echo "== vbscript"
# A script error ends cscript quietly with 0 under Wine: the last line must show.
out=$(w cscript //nologo "$(winpath "$here/TagManager.vbs")" "$(winpath "$dir/script.mp3")" "$cover")
echo "$out"
grep -q '^vbscript: ok' <<<"$out" || { echo "the script did not run to its end"; exit 1; }
echo "== jscript"
out=$(w cscript //nologo "$(winpath "$here/TagManager.js")" "$(winpath "$dir/jscript.mp3")")
echo "$out"
grep -q '^jscript: ok' <<<"$out" || { echo "the script did not run to its end"; exit 1; }
echo "== c++ client"
# A German user locale writes 1.5 as "1,5": the server must not.
env LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 timeout 60 wine "$client" vtable "$(winpath "$dir/vtable.mp3")" "$cover" "$(winpath "$dir")"
w "$client" dispatch "$(winpath "$dir/dispatch.mp3")" "$cover"

echo "== the files, read natively"
/usr/bin/python3 - "$dir" <<'PY'
import os, sys
from mutagen.id3 import ID3
d = sys.argv[1]
t = ID3(os.path.join(d, "script.mp3"))
assert str(t["TIT2"]) == "VBScript Title", t["TIT2"]
assert str(t["TBPM"]) == "120", t.get("TBPM")
assert str(t["TPUB"]) == "Script Label"
assert "TALB" not in t
assert any(c.text == ["From a script"] and c.lang == "eng" and c.desc == "vbs" for c in t.getall("COMM")), t.getall("COMM")
assert any(p.desc == "From VBScript" and p.type == 3 for p in t.getall("APIC"))
v = ID3(os.path.join(d, "vtable.mp3"))
assert str(v["TIT2"]) == "Client \u20ac", v["TIT2"]
assert str(v["TBPM"]) == "1.5", v.get("TBPM")
assert any(p.desc == "From stream" for p in v.getall("APIC")), v.getall("APIC")
assert "TALB" not in v
j = ID3(os.path.join(d, "jscript.mp3"))
assert str(j["TIT2"]) == "JScript Title", j["TIT2"]
assert str(j["TRCK"]).startswith("7"), j.get("TRCK")
assert str(j["TPUB"]) == "JS Label"
assert "TPE1" not in j
g = ID3(os.path.join(d, "dispatch.mp3"))
assert "TCON" not in g
assert any(p.desc == "Disp cover" for p in g.getall("APIC")), g.getall("APIC")
try:
    ID3(os.path.join(d, "removed.mp3"))
    raise AssertionError("the tag was not removed")
except Exception as e:
    assert "AssertionError" not in type(e).__name__, e
print("mutagen reads what the clients wrote")
PY
for f in script jscript vtable dispatch; do
  [ "$(ffmpeg -v error -i "$dir/$f.mp3" -map 0:a -c copy -f framemd5 -)" = "$audio" ] || { echo "audio changed in $f"; exit 1; }
done

echo "== regsvr32 /u"
w regsvr32 /s /u "$server"
if w reg query 'HKCR\CLSID\'"$clsid" >/dev/null 2>&1; then echo "class key left behind"; exit 1; fi
if w reg query 'HKCR\Vantrel.TagManager' >/dev/null 2>&1; then echo "ProgID key left behind"; exit 1; fi
if w reg query 'HKCR\TypeLib\'"$libid" >/dev/null 2>&1; then echo "type library left registered"; exit 1; fi
echo "ferrolux under wine: ok"
