// ID3v2 tags inside host files: RIFF WAVE, RF64, AIFF/AIFC, DSF and DSDIFF.
//
// WAVE, RF64, AIFF and DSDIFF keep the tag in a chunk of their own ("id3 ",
// "ID3 " or "ID32"; "ID3 "); DSF keeps it at the offset its header points to,
// normally the end of the file. Every change is one replacement of a byte range plus
// the size fields that count it, so that a save through an edit of the file
// reaches the disk in one piece (in place when nothing moved, else as one new
// file).
#include "taglib/id3ape/ID3v2.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/EditStream.h"
#include "platform/rtl/FileUtils.h"
#include "taglib/common/Chunks.h"
#include "taglib/id3ape/ID3v2HostsInternal.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace {

enum class THostKind { WAVE, RF64, AIFF, DSF, DFF };

// What a host holds and where its tag is or would go.
struct THost {
    THostKind Kind = THostKind::WAVE;
    std::int64_t Start = 0;
    // Chunked hosts whose head could be read.
    std::optional<TChunkForm> Form;
    // Sound enough to be written: every chunk fits its form and the file; a
    // DSF header, format and data chunk that fit the file.
    bool Fit = false;
    // The first tag chunk that holds a tag, and the first that holds none
    // (reused by a save so that what is saved is what a load finds).
    std::optional<TChunk> TagChunk;
    std::optional<TChunk> SpareChunk;
    // Behind the form's last chunk: where a new chunk goes.
    std::int64_t InsertAt = 0;
    // DSF header fields, and whether the metadata pointer may be used: 0, or
    // behind the audio and inside the file.
    std::uint64_t DsfTotalSize = 0;
    std::uint64_t DsfPointer = 0;
    bool DsfPointerUsable = false;
    // The tag: where "ID3" stands and the length its header states.
    std::int64_t TagOffset = -1;
    std::int64_t TagLength = 0;
    // The stated length lies inside its chunk or (DSF) the file.
    bool TagFits = false;
};

constexpr std::uint64_t kMaxSize32 = 0xFFFFFFFF;

TSourceFileType SourceTypeOf(THostKind kind) {
    switch (kind) {
        case THostKind::WAVE: return sftWAVE;
        case THostKind::RF64: return sftRF64;
        case THostKind::AIFF: return sftAIFF;
        case THostKind::DSF: return sftDSF;
        case THostKind::DFF: return sftDFF;
    }
    return sftUnknown;
}

bool IsTagChunk(THostKind kind, const TChunk& chunk) {
    // WAVE writers spell the chunk "id3 " or, like the AIFF chunk, "ID3 ";
    // a found chunk keeps its spelling.
    if (kind == THostKind::WAVE || kind == THostKind::RF64)
        return chunk.Is("id3 ") || chunk.Is("ID3 ") || chunk.Is("ID32");
    return chunk.Is("ID3 ");
}

const char* NewTagChunkId(THostKind kind) {
    return kind == THostKind::WAVE || kind == THostKind::RF64 ? "id3 " : "ID3 ";
}

// Reads exactly n bytes at pos; false when the stream ends before.
bool ReadAt(TStream& stream, std::int64_t pos, std::uint8_t* out, std::int64_t n) {
    if (pos < 0 || n > stream.Size() - pos) return false;
    if (TLoadFileStream* const file = AsLoadFileStream(stream); file && file->CopyHeld(pos, out, n)) return true;
    stream.SetPosition(pos);
    return stream.Read(out, n) == n;
}

// The length an ID3v2 header at pos states (size + 10); 0 when none is there.
std::int64_t TagLengthAt(TStream& stream, std::int64_t pos) {
    std::uint8_t header[10];
    if (!ReadAt(stream, pos, header, 10) || std::memcmp(header, "ID3", 3) != 0) return 0;
    std::uint32_t size = 0;
    DecodeSyncSafeInteger(header + 6, 4, size);
    return static_cast<std::int64_t>(size) + 10;
}

void ProbeChunked(TStream& stream, THost& host) {
    host.Form = ReadChunkForm(stream, host.Start);
    if (!host.Form) return;
    const bool kindMatches = (host.Kind == THostKind::WAVE && host.Form->Kind == TChunkFormKind::RIFF) ||
                             (host.Kind == THostKind::RF64 && host.Form->Kind == TChunkFormKind::RF64) ||
                             (host.Kind == THostKind::AIFF && host.Form->Kind == TChunkFormKind::AIFF) ||
                             (host.Kind == THostKind::DFF && host.Form->Kind == TChunkFormKind::DSDIFF);
    if (!kindMatches) {
        host.Form.reset();
        return;
    }
    TChunkWalker walker = host.Form->Walk(stream);
    TChunk chunk;
    while (walker.Next(chunk)) {
        if (!IsTagChunk(host.Kind, chunk)) continue;
        const std::int64_t length = TagLengthAt(stream, chunk.DataOffset);
        if (length > 0 && !host.TagChunk) {
            host.TagChunk = chunk;
            host.TagOffset = chunk.DataOffset;
            host.TagLength = length;
            host.TagFits = chunk.Complete && static_cast<std::uint64_t>(length) <= chunk.Size;
        } else if (length == 0 && chunk.Complete && !host.SpareChunk) {
            host.SpareChunk = chunk;
        }
    }
    host.InsertAt = walker.Position();
    // A form whose size does not even cover its type (a writer that never
    // filled it in) gives no place for a new chunk.
    host.Fit = !walker.Broken() && host.Form->DeclaredEnd >= host.Form->ChunksBegin;
    // A 64-bit form size beyond the file cannot be told from a lie.
    if (host.Kind == THostKind::DFF && host.Form->DeclaredEnd > stream.Size() + 1) host.Fit = false;
}

void ProbeDSF(TStream& stream, THost& host) {
    std::uint8_t head[28];
    if (!ReadAt(stream, host.Start, head, 28)) return;
    TByteCursor c(head, 28);
    c.Skip(4);
    std::uint64_t headerSize = c.U64LE();
    host.DsfTotalSize = c.U64LE();
    host.DsfPointer = c.U64LE();
    const auto fileSize = static_cast<std::uint64_t>(stream.Size() - host.Start);
    // The audio ends behind the "data" chunk, whose size counts its header.
    std::uint64_t pos = headerSize + (headerSize & 1);
    std::uint64_t audioEnd = 0;
    for (const char* id : {"fmt ", "data"}) {
        std::uint8_t chunk[12];
        if (headerSize < 28 || pos > fileSize || fileSize - pos < 12 ||
            !ReadAt(stream, host.Start + static_cast<std::int64_t>(pos), chunk, 12))
            return;
        TByteCursor cc(chunk, 12);
        const std::uint64_t size = (cc.TakeString(4) == id) ? cc.U64LE() : 0;
        if (size < 12 || size > fileSize - pos) return;
        pos += size;
        audioEnd = pos;
    }
    host.Fit = host.DsfTotalSize >= audioEnd && host.DsfTotalSize <= fileSize;
    const std::uint64_t m = host.DsfPointer;
    if (m == 0) {
        host.DsfPointerUsable = true;
        return;
    }
    // Writing at a pointer into the audio or beyond the file would damage
    // the one or leave a hole in the other.
    if (m < audioEnd || m > fileSize) return;
    host.DsfPointerUsable = true;
    const std::int64_t at = host.Start + static_cast<std::int64_t>(m);
    if (const std::int64_t length = TagLengthAt(stream, at)) {
        host.TagOffset = at;
        host.TagLength = length;
        host.TagFits = static_cast<std::uint64_t>(length) <= fileSize - m &&
                       static_cast<std::uint64_t>(length) <= host.DsfTotalSize - std::min(m, host.DsfTotalSize);
    }
}

// The host starting at `start`, recognised by its magic; nullopt for none.
std::optional<THost> ProbeHost(TStream& stream, std::int64_t start) {
    std::uint8_t magic[4];
    if (!ReadAt(stream, start, magic, 4)) return std::nullopt;
    auto is = [&](const char* kind) { return std::memcmp(magic, kind, 4) == 0; };
    // The host is set up only once the first bytes name one.
    THostKind kind;
    if (is("RIFF")) kind = THostKind::WAVE;
    else if (is("RF64")) kind = THostKind::RF64;
    else if (is("FORM")) kind = THostKind::AIFF;
    else if (is("DSD ")) kind = THostKind::DSF;
    else if (is("FRM8")) {
        // Only a DSDIFF form: other FRM8 forms are none of ours.
        std::uint8_t type[4];
        if (!ReadAt(stream, start + 12, type, 4) || std::memcmp(type, "DSD ", 4) != 0) return std::nullopt;
        kind = THostKind::DFF;
    } else {
        return std::nullopt;
    }
    THost host;
    host.Start = start;
    host.Kind = kind;
    if (host.Kind == THostKind::DSF) ProbeDSF(stream, host);
    else ProbeChunked(stream, host);
    return host;
}

// Replaces [from, to) of the stream by `bytes`, moving what follows.
void ReplaceRange(TStream& stream, std::int64_t from, std::int64_t to, const std::vector<std::uint8_t>& bytes) {
    ResizeStreamRegion(stream, from, to - from, static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(from);
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void WriteAt(TStream& stream, std::int64_t pos, const std::vector<std::uint8_t>& bytes) {
    stream.SetPosition(pos);
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// The form's size once [from, to) of it became `newLength` bytes. Positions
// are where the chunks' pad bytes would put them, even where a file lacks the
// pad byte of its last chunk: the size then counts it, as it must.
std::optional<std::uint64_t> NewFormSize(const THost& host, std::int64_t from, std::int64_t to, std::uint64_t newLength) {
    const TChunkForm& form = *host.Form;
    const std::int64_t bodyStart = form.Start + ChunkHeaderSize(form.Sizes);
    const std::uint64_t covered = static_cast<std::uint64_t>(std::max(form.DeclaredEnd, to) - bodyStart);
    const std::uint64_t removed = static_cast<std::uint64_t>(to - from);
    if (newLength > std::numeric_limits<std::uint64_t>::max() - covered) return std::nullopt;
    const std::uint64_t size = covered + newLength - removed;
    const bool wide = form.Sizes == TChunkSizeField::BE64 ||
                      (form.Kind == TChunkFormKind::RF64 && form.SizeField == kMaxSize32);
    if (!wide && size > kMaxSize32) return std::nullopt;
    return size;
}

void WriteFormSize(TStream& stream, const TChunkForm& form, std::uint64_t size) {
    TByteBuilder b;
    std::int64_t at = form.Start + 4;
    if (form.Kind == TChunkFormKind::RF64 && form.SizeField == kMaxSize32) {
        // The 32-bit field stays 0xFFFFFFFF; "ds64" holds the size.
        at = form.SizeFieldOffset;
        b.U64LE(size);
    } else if (form.Sizes == TChunkSizeField::LE32) {
        b.U32LE(static_cast<std::uint32_t>(size));
    } else if (form.Sizes == TChunkSizeField::BE32) {
        b.U32BE(static_cast<std::uint32_t>(size));
    } else {
        b.U64BE(size);
    }
    WriteAt(stream, at, b.Data());
}

// Replaces [from, to) of a chunked host (positions with pad bytes counted)
// by `bytes`, then the form size. Data first, sizes last.
int ReplaceInForm(TStream& stream, const THost& host, std::int64_t from, std::int64_t to,
                  const std::vector<std::uint8_t>& bytes) {
    const auto formSize = NewFormSize(host, from, to, bytes.size());
    if (!formSize) return id3v2SizeOverflow;
    // A missing pad byte at the end of the file is written with the chunk.
    const std::int64_t size = stream.Size();
    std::vector<std::uint8_t> physical;
    if (from > size) physical.assign(static_cast<std::size_t>(from - size), 0);
    physical.insert(physical.end(), bytes.begin(), bytes.end());
    ReplaceRange(stream, std::min(from, size), std::min(to, size), physical);
    WriteFormSize(stream, *host.Form, *formSize);
    return id3v2Success;
}

using TTagBuilder = std::function<std::vector<std::uint8_t>(std::uint32_t padding)>;

// `length` bytes: the tag with padding up to that length (zeros beyond
// where a header can state no more padding).
std::vector<std::uint8_t> TagOfLength(const TTagBuilder& build, std::uint64_t tagSize, std::uint64_t length) {
    auto tag = build(static_cast<std::uint32_t>(std::min<std::uint64_t>(length - tagSize, kMaxSize32)));
    tag.resize(static_cast<std::size_t>(length), 0);
    return tag;
}

int WriteChunked(TStream& stream, const THost& host, const TTagBuilder& build, std::uint64_t tagSize,
                 std::uint32_t paddingToWrite) {
    if (!host.Form || !host.Fit) return id3v2HostNotFit;
    const TChunk* slot = host.TagChunk ? &*host.TagChunk : host.SpareChunk ? &*host.SpareChunk : nullptr;
    std::vector<std::uint8_t> data;
    if (host.Kind == THostKind::DFF) {
        // DSDIFF chunks state their exact size; the pad byte follows.
        data = build(0);
    } else {
        if (slot) {
            const std::uint64_t room = slot->Size;
            if (room >= tagSize && room - tagSize <= paddingToWrite) {
                // In place: exactly the chunk's data, the rest as padding.
                WriteAt(stream, slot->DataOffset, TagOfLength(build, tagSize, room));
                return id3v2Success;
            }
        }
        std::uint64_t room = tagSize + paddingToWrite;
        room += room & 1;
        if (room > kMaxSize32) return id3v2SizeOverflow;
        data = TagOfLength(build, tagSize, room);
    }
    std::vector<std::uint8_t> chunk =
        BuildChunkHeader(host.Form->Sizes, slot ? std::string_view(slot->Id) : NewTagChunkId(host.Kind), data.size());
    chunk.insert(chunk.end(), data.begin(), data.end());
    if (data.size() & 1) chunk.push_back(0);
    if (slot) return ReplaceInForm(stream, host, slot->Offset, slot->End(), chunk);
    return ReplaceInForm(stream, host, host.InsertAt, host.InsertAt, chunk);
}

void WriteDSFHeader(TStream& stream, const THost& host, std::uint64_t totalSize, std::uint64_t pointer) {
    TByteBuilder b;
    b.U64LE(totalSize).U64LE(pointer);
    WriteAt(stream, host.Start + 12, b.Data());
}

int WriteDSF(TStream& stream, const THost& host, const TTagBuilder& build) {
    if (!host.Fit || !host.DsfPointerUsable || (host.TagOffset >= 0 && !host.TagFits)) return id3v2HostNotFit;
    const std::uint64_t old = host.TagOffset >= 0 ? static_cast<std::uint64_t>(host.TagLength) : 0;
    // Without a tag the pointer may be 0: the tag goes behind the file's end.
    const std::uint64_t pointer = host.DsfPointer ? host.DsfPointer : host.DsfTotalSize;
    const auto tag = build(0);
    const std::int64_t at = host.Start + static_cast<std::int64_t>(pointer);
    ReplaceRange(stream, at, at + static_cast<std::int64_t>(old), tag);
    WriteDSFHeader(stream, host, host.DsfTotalSize - old + tag.size(), pointer);
    return id3v2Success;
}

int WriteIntoHost(TStream& stream, const THost& host, const TTagBuilder& build, std::uint64_t tagSize,
                  std::uint32_t paddingToWrite) {
    try {
        if (host.Kind == THostKind::DSF) return WriteDSF(stream, host, build);
        return WriteChunked(stream, host, build, tagSize, paddingToWrite);
    } catch (const EID3v2Encoding&) {
        return id3v2TooLarge;
    } catch (const EStreamError&) {
        return id3v2WriteError;
    }
}

int RemoveFromHost(TStream& stream, const THost& host) {
    if (host.TagOffset < 0) return id3v2NothingToSave;
    if (host.Kind == THostKind::DSF) {
        // A tag said to reach beyond the file is not cut: its end is unknown.
        if (!host.TagFits) return id3v2HostNotFit;
        ReplaceRange(stream, host.TagOffset, host.TagOffset + host.TagLength, {});
        WriteDSFHeader(stream, host, host.DsfTotalSize - static_cast<std::uint64_t>(host.TagLength), 0);
        return id3v2Success;
    }
    if (!host.Form || !host.TagChunk->Complete) return id3v2HostNotFit;
    return ReplaceInForm(stream, host, host.TagChunk->Offset, host.TagChunk->End(), {});
}

}  // namespace

// --- loading ----------------------------------------------------------------

int TID3v2Tag::LoadFromHost(TStream& stream, std::int64_t start) {
    const auto host = ProbeHost(stream, start);
    if (!host) return -1;
    FSourceFileType = SourceTypeOf(host->Kind);
    if (ParseAudioAttributes) ReadHostAttributes(stream, start, host->Form ? &*host->Form : nullptr);
    if (host->TagOffset < 0) return id3v2NoTag;
    stream.SetPosition(host->TagOffset);
    return LoadTagFromStream(stream);
}

void TID3v2Tag::ReadHostAttributes(TStream& stream, std::int64_t start, const TChunkForm* form) {
    THostAudio audio;
    // A damaged header leaves the properties unknown; the tag is still read.
    try {
        switch (FSourceFileType) {
            case sftWAVE:
            case sftRF64:
                if (form) audio = ReadWAVEAttributes(stream, *form, WAVInfo);
                break;
            case sftAIFF:
                if (form) audio = ReadAIFFAttributes(stream, *form, AIFFInfo);
                break;
            case sftDSF:
                audio = ReadDSFAttributes(stream, start, DSFInfo);
                break;
            case sftDFF:
                // Its figures stay in DFFInfo; the tag's own are those of the
                // other hosts only.
                ReadDFFInfo(stream, start, DFFInfo);
                break;
            default:
                break;
        }
    } catch (const EStreamError&) {
        audio = THostAudio();
    }
    FPlayTime = audio.PlayTime;
    FSampleCount = audio.SampleCount;
    FBitRate = audio.BitRate;
}

bool TID3v2Tag::SearchID3v2Header(TStream& stream, std::uint32_t count) {
    const std::int64_t start = stream.Position();
    // Searched block by block, each overlapping the last by two bytes, so that
    // a large count costs no memory.
    constexpr std::int64_t kBlock = 64 * 1024;
    const std::int64_t end = start + std::min<std::int64_t>(count, std::max<std::int64_t>(stream.Size() - start, 0));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(kBlock, end - start) + 2));
    for (std::int64_t pos = start; pos + 3 <= end; pos += kBlock) {
        const std::int64_t n = std::min<std::int64_t>(kBlock + 2, end - pos);
        stream.SetPosition(pos);
        if (stream.Read(buffer.data(), n) != n) break;
        const auto it = std::search(buffer.begin(), buffer.begin() + n, std::begin("ID3"), std::end("ID3") - 1);
        if (it != buffer.begin() + n) {
            stream.SetPosition(pos + (it - buffer.begin()));
            return true;
        }
    }
    stream.SetPosition(start);
    return false;
}

// --- saving -----------------------------------------------------------------

namespace {

// Writes the recorded change to the file in one step, with the codec's result.
int ApplyHostEdit(const std::filesystem::path& fileName, TEditStream& edit) {
    try {
        ApplyFileEdit(fileName, edit);
    } catch (const EFileNotWritable&) {
        return id3v2ReadOnly;
    } catch (const std::exception&) {
        return id3v2WriteError;
    }
    return id3v2Success;
}

}  // namespace

int TID3v2Tag::SaveToHost(const std::filesystem::path& fileName, TStream& stream, const std::vector<std::uint8_t>& frames) {
    std::optional<THost> host;
    try {
        host = ProbeHost(stream, 0);
    } catch (const EStreamError&) {
        return id3v2HostWriteError;
    }
    if (!host) return -1;
    const TTagBuilder build = [&](std::uint32_t padding) { return BuildTag(frames, padding); };
    const std::uint64_t tagSize = 10 + frames.size();
    if (fileName.empty()) {
        const int result = WriteIntoHost(stream, *host, build, tagSize, PaddingToWrite);
        stream.SetPosition(0);
        return result;
    }
    // The file changes in one step once every byte of the change is known.
    TEditStream edit(stream);
    const int result = WriteIntoHost(edit, *host, build, tagSize, PaddingToWrite);
    if (result != id3v2Success) return result;
    return ApplyHostEdit(fileName, edit);
}

void TID3v2Tag::ClearHostInfo() {
    WAVInfo = TWaveFmt();
    AIFFInfo = TAIFFInformation();
    DSFInfo.Clear();
    DFFInfo.ResetData();
}

void TID3v2Tag::AssignHostInfo(const TID3v2Tag& source) {
    WAVInfo = source.WAVInfo;
    AIFFInfo = source.AIFFInfo;
    DSFInfo.Assign(source.DSFInfo);
    DFFInfo = source.DFFInfo;
}

// --- removal ----------------------------------------------------------------

int RemoveID3v2FromHostStream(TStream& stream) {
    try {
        const auto host = ProbeHost(stream, 0);
        if (!host) return id3v2NothingToSave;
        const int result = RemoveFromHost(stream, *host);
        stream.SetPosition(0);
        return result;
    } catch (const std::exception&) {
        return id3v2UnexpectedError;
    }
}

int RemoveID3v2FromHostFile(const std::filesystem::path& fileName) {
    std::unique_ptr<TFileStream> base;
    try {
        base = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    } catch (const EStreamError&) {
        return id3v2CannotOpen;
    }
    TEditStream edit(*base);
    const int result = RemoveID3v2FromHostStream(edit);
    if (result != id3v2Success) return result;
    return ApplyHostEdit(fileName, edit);
}
