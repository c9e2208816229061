#!/usr/bin/python3
"""Calls Pendrax through ctypes, the way a foreign caller would:
ctypes_check.py <libpendrax.so> <fixtures folder>"""
import ctypes
import os
import shutil
import sys
import tempfile

import mutagen.id3

lib = ctypes.CDLL(sys.argv[1])
fixtures = sys.argv[2]

H = ctypes.c_void_p
TEXT = ctypes.c_wchar_p if ctypes.sizeof(ctypes.c_wchar) == 2 else ctypes.c_void_p


def u16(text):
    """A zero-terminated UTF-16 buffer (ctypes' wchar_t is 32 bits here)."""
    if text is None:
        return None
    return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")


def from_u16(ptr):
    if not ptr:
        return None
    out = bytearray()
    addr = ptr if isinstance(ptr, int) else ctypes.cast(ptr, ctypes.c_void_p).value
    while True:
        unit = ctypes.string_at(addr + len(out), 2)
        if unit == b"\0\0":
            return out.decode("utf-16-le")
        out += unit


class TTagItemExRec(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("Name", ctypes.c_void_p), ("Value", ctypes.c_void_p), ("ValueSize", ctypes.c_uint32),
                ("Language", ctypes.c_void_p), ("Description", ctypes.c_void_p), ("ExtTagType", ctypes.c_uint32),
                ("Reserved", ctypes.c_uint32)]


lib.Vantrel_Create.restype = H
lib.Vantrel_Free.argtypes = [H]
lib.Vantrel_Load.argtypes = [H, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
lib.Vantrel_Save.argtypes = [H, ctypes.c_void_p, ctypes.c_int32]
lib.Vantrel_GetTag.argtypes = [H, ctypes.c_void_p, ctypes.c_int32]
lib.Vantrel_GetTag.restype = ctypes.c_void_p
lib.Vantrel_SetTag.argtypes = [H, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
lib.Vantrel_TagCount.argtypes = [H, ctypes.c_int32]
lib.Vantrel_GetTagByIndexEx.argtypes = [H, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]
lib.Vantrel_GetAudioAttribute.argtypes = [H, ctypes.c_int32]
lib.Vantrel_GetAudioAttribute.restype = ctypes.c_double

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "song.mp3")
    shutil.copyfile(os.path.join(fixtures, "mp3", "mutagen23.mp3"), path)
    h = lib.Vantrel_Create()
    check(h, "a handle")
    check(lib.Vantrel_Load(h, u16(path), 1, -1) == 0, "load")
    check(from_u16(lib.Vantrel_GetTag(h, u16("TITLE"), 1)) == "Sine Caf\u00e9", "title read")
    names = []
    for i in range(lib.Vantrel_TagCount(h, 1)):
        rec = TTagItemExRec()
        check(lib.Vantrel_GetTagByIndexEx(h, i, 1, ctypes.byref(rec)) == 1, "item %d" % i)
        names.append(from_u16(rec.Name))
        check(rec.ValueSize == (len(from_u16(rec.Value).encode("utf-16-le")) // 2 + 1) * 2, "value size %d" % i)
    check("ALBUM" in names, "album listed: %r" % names)
    check(lib.Vantrel_SetTag(h, u16("ARTIST"), u16("Ctypes \u00c9crit"), 1) == 1, "set")
    check(lib.Vantrel_SetTag(h, u16("COMMENT"), None, 1) == 1, "nil text deletes")
    check(lib.Vantrel_Save(h, u16(path), 1) == 0, "save")
    check(lib.Vantrel_Free(h) == 1, "free")
    check(lib.Vantrel_Free(h) == 0, "stale free refused")
    check(lib.Vantrel_TagCount(h, 1) == 0, "stale handle refused")
    check(from_u16(lib.Vantrel_GetTag(None, u16("TITLE"), 1)) == "", "nil handle gives empty text")
    tag = mutagen.id3.ID3(path)
    check(str(tag["TPE1"]) == "Ctypes \u00c9crit", "mutagen reads the artist: %r" % tag.get("TPE1"))
    check(len(tag.getall("COMM")) == 2, "one of three comments gone: %r" % tag.getall("COMM"))
    check(str(tag["TIT2"]) == "Sine Caf\u00e9", "title kept")

if failures:
    print("FAILED:", *failures, sep="\n  ")
    sys.exit(1)
print("pendrax ctypes: all checks passed")
