#!/usr/bin/python3
"""Writes a folder of tagged audio files for the side-by-side load benchmark.

    make_load_corpus.py KIND FOLDER COUNT

KIND is one corpus kind:
  mp3-id3v23  3 s MP3, ID3v2.3 tag (UTF-16 text) with eight text frames and a
              60 KB JPEG front cover, written by mutagen
  mp3-id3v24  the same with an ID3v2.4 tag and UTF-8 text
  aiff-id3v23 3 s stereo 16-bit AIFF with the ID3v2.3 tag of mp3-id3v23 in
              its "ID3 " chunk, written by mutagen
  flac        3 s FLAC, the same eight texts as Vorbis comments and the cover
              as a PICTURE block
  ogg-vorbis  3 s Ogg Vorbis, the same texts, the cover as a
              METADATA_BLOCK_PICTURE comment
  opus        3 s Ogg Opus, likewise
  m4a         3 s AAC in MP4, the same texts as iTunes items and the cover
              as covr
  wma         3 s WMA 2, the same texts as ASF attributes and the cover as
              WM/Picture
  wav         3 s stereo 16-bit WAV, the same texts as LIST/INFO items behind
              the data chunk, where a tagger that appends puts them (INFO
              holds no picture); album artist and disc number, which have no
              standard INFO identifier, go to IAAR and PRT1 ("part")

A new format gets a kind here and a row in the benchmark. The audio comes
from ffmpeg, the tags from mutagen, so the files are what a user's tools make
(mutagen writes no INFO list: the WAV files get theirs from info_list()).
Run with Debian's interpreter (/usr/bin/python3), which has mutagen.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import mutagen.aiff
from mutagen.id3 import APIC, ID3, TALB, TCON, TDRC, TIT2, TPE1, TPE2, TPOS, TRCK

COVER_SIZE = 60 * 1024
AUDIO_SECONDS = 3


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_audio(work):
    path = os.path.join(work, "audio.mp3")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:duration={AUDIO_SECONDS}",
         "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-map_metadata", "-1", "-id3v2_version", "0",
         "-write_xing", "1", path])
    return path


def make_cover(work):
    """A real JPEG picture, grown to exactly COVER_SIZE bytes with APP15
    segments behind its SOI marker (readers skip them)."""
    path = os.path.join(work, "cover.jpg")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1",
         "-q:v", "5", path])
    with open(path, "rb") as f:
        jpeg = f.read()
    if len(jpeg) > COVER_SIZE - 4:
        raise SystemExit("cover larger than %d bytes" % COVER_SIZE)
    fill = b""
    missing = COVER_SIZE - len(jpeg)
    while missing > 0:
        # A segment carries at most 65533 bytes of data behind its 4 header bytes.
        body = min(missing - 4, 65533)
        if body < 0:
            raise SystemExit("cannot pad the cover exactly")
        fill += b"\xff\xef" + (body + 2).to_bytes(2, "big") + bytes((i * 7) & 0xFF for i in range(body))
        missing -= body + 4
    return jpeg[:2] + fill + jpeg[2:]


def make_aiff(work):
    path = os.path.join(work, "audio.aiff")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:duration={AUDIO_SECONDS}",
         "-ac", "2", "-c:a", "pcm_s16be", "-map_metadata", "-1", path])
    return path


def fill_tags(tags, n, cover, version):
    enc = 3 if version == 4 else 1
    tags.add(TIT2(encoding=enc, text=f"Title number {n}"))
    tags.add(TPE1(encoding=enc, text=f"Artist {n % 97}"))
    tags.add(TALB(encoding=enc, text=f"Album {n % 211}"))
    tags.add(TPE2(encoding=enc, text=f"Album Artist {n % 97}"))
    tags.add(TRCK(encoding=enc, text=f"{n % 14 + 1}/14"))
    tags.add(TPOS(encoding=enc, text="1/1"))
    tags.add(TCON(encoding=enc, text="Electronic"))
    tags.add(TDRC(encoding=enc, text=str(1960 + n % 60)))
    tags.add(APIC(encoding=enc, mime="image/jpeg", type=3, desc="Cover", data=cover))


def tag_mp3(path, n, cover, version):
    tags = ID3()
    fill_tags(tags, n, cover, version)
    tags.save(path, v2_version=version)


def tag_aiff(path, n, cover):
    f = mutagen.aiff.AIFF(path)
    f.add_tags()
    fill_tags(f.tags, n, cover, 3)
    f.save(v2_version=3)


TEXTS = ["Title number {n}", "Artist {a}", "Album {b}", "Album Artist {a}", "{t}/14", "1/1", "Electronic", "{y}"]


def texts(n):
    return [t.format(n=n, a=n % 97, b=n % 211, t=n % 14 + 1, y=1960 + n % 60) for t in TEXTS]


def make_other_audio(work, kind):
    """3 s of audio in the kind's own codec, without any tag."""
    ext, codec = {"flac": ("flac", ["-c:a", "flac"]), "ogg-vorbis": ("ogg", ["-c:a", "libvorbis", "-q:a", "4"]),
                  "opus": ("opus", ["-c:a", "libopus", "-b:a", "96k"]), "m4a": ("m4a", ["-c:a", "aac", "-b:a", "128k"]),
                  "wma": ("wma", ["-c:a", "wmav2", "-b:a", "128k"])}[kind]
    path = os.path.join(work, "audio." + ext)
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:duration={AUDIO_SECONDS}", "-ac", "2",
         "-ar", "48000" if kind == "opus" else "44100", *codec, "-map_metadata", "-1", path])
    return path, ext


def flac_picture(cover):
    from mutagen.flac import Picture
    p = Picture()
    p.type = 3
    p.mime = "image/jpeg"
    p.desc = "Cover"
    p.data = cover
    return p


def tag_other(path, kind, n, cover):
    title, artist, album, albumartist, track, disc, genre, year = texts(n)
    if kind in ("flac", "ogg-vorbis", "opus"):
        import base64
        from mutagen.flac import FLAC
        from mutagen.oggopus import OggOpus
        from mutagen.oggvorbis import OggVorbis
        f = {"flac": FLAC, "ogg-vorbis": OggVorbis, "opus": OggOpus}[kind](path)
        for key, value in (("TITLE", title), ("ARTIST", artist), ("ALBUM", album), ("ALBUMARTIST", albumartist),
                           ("TRACKNUMBER", track), ("DISCNUMBER", disc), ("GENRE", genre), ("DATE", year)):
            f[key] = value
        if kind == "flac":
            f.add_picture(flac_picture(cover))
        else:
            f["METADATA_BLOCK_PICTURE"] = base64.b64encode(flac_picture(cover).write()).decode("ascii")
        f.save()
    elif kind == "m4a":
        from mutagen.mp4 import MP4, MP4Cover
        f = MP4(path)
        f["\xa9nam"], f["\xa9ART"], f["\xa9alb"], f["aART"] = title, artist, album, albumartist
        f["trkn"] = [(n % 14 + 1, 14)]
        f["disk"] = [(1, 1)]
        f["\xa9gen"], f["\xa9day"] = genre, year
        f["covr"] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
        f.save()
    elif kind == "wma":
        import struct
        from mutagen.asf import ASF, ASFByteArrayAttribute
        f = ASF(path)
        f["Title"], f["Author"], f["WM/AlbumTitle"], f["WM/AlbumArtist"] = title, artist, album, albumartist
        f["WM/TrackNumber"], f["WM/PartOfSet"], f["WM/Genre"], f["WM/Year"] = str(n % 14 + 1), disc, genre, year
        # Picture type, data size, MIME type and description (UTF-16, zero-ended), data.
        blob = (struct.pack("<BI", 3, len(cover)) + "image/jpeg".encode("utf-16-le") + b"\0\0" +
                "Cover".encode("utf-16-le") + b"\0\0" + cover)
        f["WM/Picture"] = [ASFByteArrayAttribute(blob)]
        f.save()


def make_wav(work):
    """3 s of PCM audio as the chunks of a WAVE file without any tag: its
    "fmt " and "data" chunks, each with its header."""
    path = os.path.join(work, "audio.wav")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:duration={AUDIO_SECONDS}",
         "-ac", "2", "-ar", "44100", "-c:a", "pcm_s16le", "-map_metadata", "-1", "-fflags", "+bitexact", path])
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit("ffmpeg wrote no WAVE file")
    chunks = b""
    at = 12
    while at + 8 <= len(data):
        ident, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        end = at + 8 + size + (size & 1)
        if ident in (b"fmt ", b"data"):
            chunks += data[at:end]
        at = end
    return chunks


def info_list(n):
    """A LIST/INFO chunk with the eight texts, each zero-ended and padded to
    an even size."""
    ids = [b"INAM", b"IART", b"IPRD", b"IAAR", b"ITRK", b"PRT1", b"IGNR", b"ICRD"]
    body = b"INFO"
    for ident, text in zip(ids, texts(n)):
        value = text.encode("ascii") + b"\0"
        body += ident + struct.pack("<I", len(value)) + value + b"\0" * (len(value) & 1)
    return b"LIST" + struct.pack("<I", len(body)) + body


def write_wav(path, chunks, n):
    body = b"WAVE" + chunks + info_list(n)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    kind, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    versions = {"mp3-id3v23": 3, "mp3-id3v24": 4}
    others = ("flac", "ogg-vorbis", "opus", "m4a", "wma")
    if kind not in versions and kind not in ("aiff-id3v23", "wav") and kind not in others:
        raise SystemExit("unknown corpus kind: " + kind)
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        if kind == "wav":
            chunks = make_wav(work)
            for n in range(count):
                write_wav(os.path.join(folder, f"track{n:05d}.wav"), chunks, n)
            return
        cover = make_cover(work)
        if kind == "aiff-id3v23":
            audio = make_aiff(work)
            for n in range(count):
                path = os.path.join(folder, f"track{n:05d}.aiff")
                shutil.copyfile(audio, path)
                tag_aiff(path, n, cover)
            return
        if kind in others:
            audio, ext = make_other_audio(work, kind)
            for n in range(count):
                path = os.path.join(folder, f"track{n:05d}.{ext}")
                shutil.copyfile(audio, path)
                tag_other(path, kind, n, cover)
            return
        audio = make_audio(work)
        for n in range(count):
            path = os.path.join(folder, f"track{n:05d}.mp3")
            shutil.copyfile(audio, path)
            tag_mp3(path, n, cover, versions[kind])


if __name__ == "__main__":
    main()
