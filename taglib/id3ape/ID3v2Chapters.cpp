// Chapter frames: "CHAP" and "CTOC" with their fields and sub-frames.
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Frames.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cstring>

namespace {

// Element identifiers are written in the ANSI code page and read back in it.
std::u16string ReadElementID(TStream& s) { return AnsiToString(id3v2payload::ReadZeroTerminatedBytes(s)); }

// The cut keeps the layout readable: an id of "ab", a zero and "cd" is written as 61 62 00.
// Without it "cd" would be read back as the start of the next field.
void AppendElementID(std::vector<std::uint8_t>& out, std::u16string_view id) {
    const auto bytes = StringToAnsi(id);
    // An element identifier ends at its first zero byte.
    out.insert(out.end(), bytes.begin(), std::find(bytes.begin(), bytes.end(), std::uint8_t{0}));
    out.push_back(0);
}

// Reads a 32-bit big-endian value when four bytes are left; a short block
// leaves the field as it was.
bool ReadValue(TStream& s, std::uint32_t& value) {
    if (s.Remaining() < 4) return false;
    value = s.ReadU32BE();
    return true;
}

// Only a root at major version 4 gives the 2.4 frame layout. A 2.2 tag, or a frame with no root,
// uses 3, the version that a save turns 2 into.
int SubFrameVersion(const TID3v2Tag* root) { return root && root->MajorVersion == 4 ? 4 : 3; }

}  // namespace

// The sub-frame list shares the parent's root but sits one level deeper, or at depth 1 without a
// parent. DataDecoded compares that depth with kMaxChapterDepth.
TID3v2FrameWithSubFrames::TID3v2FrameWithSubFrames(TID3v2Frames* parent)
    : TID3v2Frame(parent),
      SubFrames(std::make_unique<TID3v2Frames>(parent ? parent->Root : nullptr, parent ? parent->Depth() + 1 : 1)) {}

TID3v2FrameWithSubFrames::~TID3v2FrameWithSubFrames() = default;

void TID3v2FrameWithSubFrames::DataDecoded() {
    // Until the fields reflect the data, the data is kept as it was read.
    FParsed = false;
    // The bytes are not readable as fields yet. FParsed stays false, so SetData leaves them
    // untouched.
    if (Compressed || Encrypted) return;
    if (Unsynchronised) {
        RemoveUnsynchronisation();  // comes back here once the data is plain
        return;
    }
    // A frame at the depth limit keeps its data as plain bytes, which bounds how deep chapters
    // inside chapters are parsed.
    if (!Parent || Parent->Depth() >= TID3v2Frames::kMaxChapterDepth) return;
    FParsed = ParseFields();
}

bool TID3v2FrameWithSubFrames::Assign(const TID3v2Frame* source) {
    if (!TID3v2Frame::Assign(source)) return false;
    SubFrames->Clear();
    if (const auto* other = dynamic_cast<const TID3v2FrameWithSubFrames*>(source)) {
        SubFrames->AssignFrames(*other->SubFrames);
        // A copy of an unparsed frame must stay unparsed, or SetData would rebuild its payload
        // from fields that do not reflect the data.
        FParsed = other->FParsed;
    } else {
        // Plain data of unknown shape: keep it as it is.
        FParsed = Stream.Size() == 0;
    }
    return true;
}

// Reads sub-frames from the current stream position to the end, so the caller must have consumed
// the frame's own fields first. No bytes left there is valid and gives an empty list. False means
// a rebuild could lose data: trailing 00 00 passes, 00 41 does not.
bool TID3v2FrameWithSubFrames::ParseSubFrames(int version) {
    SubFrames->Clear();
    const std::int64_t end = Stream.Size();
    while (Stream.Position() < end) {
        const auto r = TID3v2FrameIO::ReadFrame(*SubFrames, Stream, end, version);
        if (r == TFrameRead::Ok) continue;
        if (r == TFrameRead::Failed) return false;
        // Reading ended at something that is not a frame: only zero padding
        // may follow, or bytes would be lost when the frame is rebuilt.
        const auto rest = Payload().subspan(static_cast<std::size_t>(std::min(Stream.Position(), end)));
        return std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
    }
    return true;
}

// --- CHAP -------------------------------------------------------------------

void TID3v2FrameCHAP::Clear() {
    TID3v2Frame::Clear();
    SubFrames->Clear();
    ElementID.clear();
    StartTime = EndTime = StartOffset = EndOffset = 0;
    // Empty fields describe an empty frame completely, so SetData may build from them.
    FParsed = true;
}

bool TID3v2FrameCHAP::Assign(const TID3v2Frame* source) {
    if (!TID3v2FrameWithSubFrames::Assign(source)) return false;
    if (const auto* other = dynamic_cast<const TID3v2FrameCHAP*>(source)) {
        ElementID = other->ElementID;
        StartTime = other->StartTime;
        EndTime = other->EndTime;
        StartOffset = other->StartOffset;
        EndOffset = other->EndOffset;
    }
    return true;
}

bool TID3v2FrameCHAP::Parse() {
    bool ok = false;
    try {
        Stream.SetPosition(0);
        ElementID = ReadElementID(Stream);
        // The order of the calls is the order in the data, and && stops at the first short one.
        // With 10 bytes left, StartTime and EndTime are set, StartOffset fails and EndOffset is
        // not tried.
        ok = ReadValue(Stream, StartTime) && ReadValue(Stream, EndTime) && ReadValue(Stream, StartOffset) &&
             ReadValue(Stream, EndOffset);
        if (ok) ok = ParseSubFrames(SubFrameVersion(Parent ? Parent->Root : nullptr));
    } catch (const std::exception&) {
        ok = false;
    }
    // Sub-frames read before the failure are dropped; the payload still holds them, and with
    // FParsed false SetData does not replace it.
    if (!ok) SubFrames->Clear();
    FParsed = ok;
    Stream.SetPosition(0);
    return ok;
}

bool TID3v2FrameCHAP::SetData() { return SetData(SubFrameVersion(Parent ? Parent->Root : nullptr)); }

// The version shapes only the sub-frames; the chapter's own fields are laid out alike in both. An
// id of "ch1" without sub-frames gives 4 + 16 = 20 bytes.
bool TID3v2FrameCHAP::SetData(int version) {
    // A frame whose data could not be read is written back as it was.
    if (!FParsed) return true;
    std::vector<std::uint8_t> out;
    AppendElementID(out, ElementID);
    TByteBuilder times(16);
    times.U32BE(StartTime).U32BE(EndTime).U32BE(StartOffset).U32BE(EndOffset);
    out.insert(out.end(), times.Data().begin(), times.Data().end());
    const auto sub = TID3v2FrameIO::BuildFrames(*SubFrames, version);
    out.insert(out.end(), sub.begin(), sub.end());
    SetPayload(out);
    return true;
}

// --- CTOC -------------------------------------------------------------------

void TID3v2FrameCTOC::Clear() {
    TID3v2Frame::Clear();
    SubFrames->Clear();
    ElementID.clear();
    CTOCFlags = 0;
    ChildElementIDs.clear();
    FParsed = true;
}

bool TID3v2FrameCTOC::Assign(const TID3v2Frame* source) {
    if (!TID3v2FrameWithSubFrames::Assign(source)) return false;
    if (const auto* other = dynamic_cast<const TID3v2FrameCTOC*>(source)) {
        ElementID = other->ElementID;
        CTOCFlags = other->CTOCFlags;
        ChildElementIDs = other->ChildElementIDs;
    }
    return true;
}

bool TID3v2FrameCTOC::Parse() {
    bool ok = false;
    try {
        Stream.SetPosition(0);
        ElementID = ReadElementID(Stream);
        // The flags and the child count take one byte each; without both, ok stays false and the
        // frame counts as unparsed.
        if (Stream.Remaining() >= 2) {
            CTOCFlags = Stream.ReadU8();
            const int count = Stream.ReadU8();
            ChildElementIDs.clear();
            ok = true;
            for (int i = 0; i < count && ok; ++i) {
                // Each child takes at least its terminator.
                if (Stream.Remaining() < 1) ok = false;
                else ChildElementIDs.push_back(ReadElementID(Stream));
            }
            // Sub-frames start right after the last child id, so they can be located only once all
            // the counted children were read.
            if (ok) ok = ParseSubFrames(SubFrameVersion(Parent ? Parent->Root : nullptr));
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) SubFrames->Clear();
    FParsed = ok;
    Stream.SetPosition(0);
    return ok;
}

bool TID3v2FrameCTOC::SetData() { return SetData(SubFrameVersion(Parent ? Parent->Root : nullptr)); }

bool TID3v2FrameCTOC::SetData(int version) {
    if (!FParsed) return true;
    // The count has a single byte in the data. Checking before anything is built means a refusal
    // leaves the old payload in place.
    if (ChildElementIDs.size() > kMaxChildren) return false;
    std::vector<std::uint8_t> out;
    AppendElementID(out, ElementID);
    out.push_back(CTOCFlags);
    out.push_back(static_cast<std::uint8_t>(ChildElementIDs.size()));
    for (const auto& child : ChildElementIDs) AppendElementID(out, child);
    const auto sub = TID3v2FrameIO::BuildFrames(*SubFrames, version);
    out.insert(out.end(), sub.begin(), sub.end());
    SetPayload(out);
    return true;
}

// Replaces the whole flag byte, so other bits that were read are cleared. Top level without
// ordered gives 0x02, both give 0x03.
void TID3v2FrameCTOC::SetFlagBits(bool topLevelBit, bool orderedBit) {
    CTOCFlags = static_cast<std::uint8_t>((topLevelBit ? 0x02 : 0) | (orderedBit ? 0x01 : 0));
}

// Adds only the reference, without looking for a duplicate or a matching chapter frame. The
// payload changes when SetData runs.
bool TID3v2FrameCTOC::AddChapter(std::u16string_view elementID) {
    if (ChildElementIDs.size() >= kMaxChildren) return false;
    ChildElementIDs.emplace_back(elementID);
    return true;
}

bool TID3v2FrameCTOC::DeleteChapter(std::u16string_view elementID) {
    bool removed = false;
    // Removes every match, walking backwards so that an erase does not shift entries still to be
    // visited: deleting "a" from a, b, a erases index 2, then 0.
    for (std::size_t i = ChildElementIDs.size(); i-- > 0;) {
        if (ChildElementIDs[i] == elementID) {
            ChildElementIDs.erase(ChildElementIDs.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    return removed;
}

// --- lookup ---------------------------------------------------------------------

int TID3v2Frames::FindChapterElementID(std::u16string_view chapterElementID) {
    // Searches this list alone, not the sub-frames of its frames, and returns the first exact
    // match.
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        const auto* chap = dynamic_cast<const TID3v2FrameCHAP*>(Frames[static_cast<std::size_t>(i)].get());
        // Both the object's type and its current identifier must say chapter, since ID is data
        // held apart from the type.
        if (chap && std::memcmp(chap->ID.data(), "CHAP", 4) == 0 && chap->ElementID == chapterElementID)
            return i;
    }
    return -1;
}
