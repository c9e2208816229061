// Accessors of binary frame payloads: pictures, encapsulated objects, private
// iXML and XMP frames, unique file identifiers, popularimeter, play counter,
// ownership, audio encryption, length and raw bytes.
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Frames.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cstring>

using namespace id3v2payload;

namespace {

// Compares exactly four bytes, so id must point to at least four characters. The frame identifier
// is treated as raw bytes and the case counts.
bool IsFrame(const TID3v2Frame& f, const char* id) { return std::memcmp(f.ID.data(), id, 4) == 0; }

// Tests for a prefix only: the byte after the owner is not looked at, so a payload of "iXML" and a
// longer one beginning with it both match.
bool StartsWith(std::span<const std::uint8_t> payload, const char* owner) {
    const std::size_t n = std::strlen(owner);
    // The size test must come first, because memcmp would otherwise read past a payload shorter
    // than the owner.
    return payload.size() >= n && std::memcmp(payload.data(), owner, n) == 0;
}

// Reading moves the position of the frame's stream and can throw. Callers therefore run this
// inside their try blocks and set the position back to 0 when they are done.
TPictureLayout ReadAPIC(TStream& s) {
    TPictureLayout a;
    a.Read(s);
    return a;
}

}  // namespace

// --- TID3v2Frame owners -----------------------------------------------------------

bool TID3v2Frame::IsiXML() const { return StartsWith(Payload(), "iXML"); }
// Matches on the three letters alone. The terminator is not tested here, although kXMPTextOffset
// counts it.
bool TID3v2Frame::IsXMP() const { return StartsWith(Payload(), "XMP"); }

// --- pictures ---------------------------------------------------------------------

bool TID3v2Frames::GetCoverPictureStream(int frameIndex, TStream& pictureStream, std::u16string& mimeType,
                                         std::u16string& description, int& coverType) {
    // The outputs are reset before the first check, so a missing or empty frame leaves empty
    // strings and type 0 instead of the values of an earlier call.
    mimeType.clear();
    description.clear();
    coverType = 0;
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return false;
    try {
        TPictureLayout a = ReadAPIC(f->Stream);
        mimeType = std::move(a.MIMEType);
        description = std::move(a.Description);
        coverType = a.CoverType;
        // The picture is the tail of the payload from PictureOffset on; no length is stored with
        // it. With an encoding byte, "image/png" and its zero, a type byte and an empty
        // one-byte-terminated description, the offset is 1 + 10 + 1 + 1 = 13, so a payload of 1000
        // bytes holds 987 bytes of picture.
        const auto picture = f->Payload().subspan(static_cast<std::size_t>(a.PictureOffset));
        const auto count = static_cast<std::int64_t>(picture.size());
        // A memory stream takes over the data by sharing instead of copying. The frame's own
        // stream is excluded, since it cannot be both the source and the target of the sharing.
        if (auto* memory = dynamic_cast<TMemoryStream*>(&pictureStream); memory && memory != &f->Stream) {
            // The picture stays where the frame's data was read to.
            memory->ShareFrom(f->Stream, a.PictureOffset);
            // Reading the layout moved the frame's stream, so it is rewound here too; this branch
            // returns before the common rewind below.
            f->Stream.SetPosition(0);
            return true;
        }
        // Writing starts at the beginning whatever the caller's position was, so the picture
        // replaces the content instead of being appended to it.
        pictureStream.SetPosition(0);
        // An empty picture skips the copy, and the SetSize below then empties the target.
        if (count > 0) {
            TReadMemoryStream source(picture.data(), count);
            pictureStream.CopyFrom(source, count);
        }
        // Nothing of what the stream held before stays behind the picture.
        pictureStream.SetSize(count);
        // Both streams are left at 0: the caller can read the picture at once, and the next reader
        // of the frame starts at its first byte.
        pictureStream.SetPosition(0);
        f->Stream.SetPosition(0);
        return true;
    } catch (const std::exception&) {
        // The strings and the type are handed over before the picture is copied, so they can be
        // filled although the result is false. Callers have to go by the result.
        return false;
    }
}

// Looks the frame up by identifier and passes its index to the overload above. The second lambda
// serves the case without such a frame and repeats the reset which that overload would have done;
// pictureStream is not touched then.
bool TID3v2Frames::GetCoverPictureStream(std::u16string_view frameID, TStream& pictureStream, std::u16string& mimeType,
                                         std::u16string& description, int& coverType) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetCoverPictureStream(index, pictureStream, mimeType, description, coverType); },
        [&] {
            mimeType.clear();
            description.clear();
            coverType = 0;
        });
}

// Reads the same fields as GetCoverPictureStream but needs no target stream. The picture is copied
// out only when bytes is given; with null only the header fields are returned, which spares the
// copy.
bool TID3v2Frames::GetCoverPictureInfo(int frameIndex, std::u16string& mimeType, std::u16string& description,
                                       int& coverType, std::vector<std::uint8_t>* bytes) {
    mimeType.clear();
    description.clear();
    coverType = 0;
    if (bytes) bytes->clear();
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return false;
    try {
        const TPictureLayout a = ReadAPIC(f->Stream);
        mimeType = a.MIMEType;
        description = a.Description;
        coverType = a.CoverType;
        if (bytes) {
            const auto picture = f->Payload().subspan(static_cast<std::size_t>(a.PictureOffset));
            // This is a copy, so it stays valid when the frame is changed or removed later, unlike
            // the pointers of GetCoverPictureInfoPointer.
            bytes->assign(picture.begin(), picture.end());
        }
        f->Stream.SetPosition(0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The lambda for the missing frame has to test bytes again, because null is a permitted value here
// as well.
bool TID3v2Frames::GetCoverPictureInfo(std::u16string_view frameID, std::u16string& mimeType,
                                       std::u16string& description, int& coverType, std::vector<std::uint8_t>* bytes) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetCoverPictureInfo(index, mimeType, description, coverType, bytes); },
        [&] {
            mimeType.clear();
            description.clear();
            coverType = 0;
            if (bytes) bytes->clear();
        });
}

// Hands out pointers into the frame's own payload instead of copies. They hold only as long as
// that payload is neither replaced nor freed, and the caller must not free them. The texts are the
// raw stored bytes; encoding tells how the description has to be decoded.
bool TID3v2Frames::GetCoverPictureInfoPointer(int frameIndex, const std::uint8_t*& data, std::int64_t& dataSize,
                                              const std::uint8_t*& mimeType, const std::uint8_t*& description,
                                              int& encoding, int& coverType) {
    data = mimeType = description = nullptr;
    dataSize = 0;
    encoding = coverType = 0;
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return false;
    try {
        const TPictureLayout a = ReadAPIC(f->Stream);
        const auto payload = f->Payload();
        // Turns an offset into a pointer, or into null when nothing is stored there. With a
        // payload of 13 bytes and a picture offset of 13, data becomes null and dataSize 13 - 13 =
        // 0, so an empty picture never yields a pointer to the end of the payload.
        const auto at = [&](std::int64_t offset) -> const std::uint8_t* {
            return offset < static_cast<std::int64_t>(payload.size()) ? payload.data() + offset : nullptr;
        };
        mimeType = at(a.MIMEOffset);
        description = at(a.DescriptionOffset);
        data = at(a.PictureOffset);
        dataSize = static_cast<std::int64_t>(payload.size()) - a.PictureOffset;
        encoding = a.Encoding;
        coverType = a.CoverType;
        f->Stream.SetPosition(0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TID3v2Frames::SetCoverPictureFromStream(int frameIndex, std::u16string_view description, TStream& pictureStream,
                                             std::u16string_view mimeType, int coverType) {
    // The encoding of the description is a setting of the tag that owns the list; a list without
    // an owner uses teUnicode. An invalid setting is refused before the frame is touched.
    const TID3v2TextEncoding encoding = Root ? Root->APICTextEncodingToWrite : teUnicode;
    if (!ValidEncoding(encoding)) return false;
    // The whole payload is assembled in the builder, header first and picture behind it. Returning
    // false from the lambda refuses the write.
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        TPictureLayout::BuildHeader(b, encoding, mimeType, coverType, description);
        // The size is checked before memory is reserved for it, so a stream that reports a
        // negative or huge size causes no allocation.
        const std::int64_t size = pictureStream.Size();
        // A frame cannot hold more than a tag can.
        if (size < 0 || size > TID3v2Tag::kMaxTagBodySize) return false;
        // The length of the header is where the picture begins in the builder. It has to be taken
        // before the resize, which changes Data.size().
        const std::size_t header = b.Data.size();
        b.Data.resize(header + static_cast<std::size_t>(size));
        // The picture is the whole stream, not just the part behind its current position.
        pictureStream.SetPosition(0);
        // Reads in blocks of at most CopyBlockSize, the last one being what is left: a picture of
        // one and a half blocks takes one full read and one half read. An empty stream skips the
        // loop and gives a frame with a header only.
        for (std::int64_t done = 0; done < size;) {
            const std::int64_t block = std::min<std::int64_t>(TStream::CopyBlockSize, size - done);
            pictureStream.ReadBuffer(b.Data.data() + header + done, block);
            done += block;
        }
        // The frame changes only once the whole picture was read.
        return true;
    });
}

bool TID3v2Frames::SetCoverPictureFromStream(std::u16string_view frameID, std::u16string_view description,
                                             TStream& pictureStream, std::u16string_view mimeType, int coverType) {
    return ForWriting(frameID, [&](int index) { return SetCoverPictureFromStream(index, description, pictureStream, mimeType, coverType); });
}

bool TID3v2Frames::SetCoverPictureFromFile(int frameIndex, std::u16string_view description,
                                           const std::filesystem::path& pictureFileName, std::u16string_view mimeType,
                                           int coverType) {
    // Tested before the file is opened, so a bad index fails without any access to the disk.
    if (!Frame(frameIndex)) return false;
    try {
        // The file stays open until the call below has read all of it into the new payload. Errors
        // from opening it end in the same false as a refused write.
        TFileStream file(pictureFileName, TFileMode::fmOpenRead);
        return SetCoverPictureFromStream(frameIndex, description, file, mimeType, coverType);
    } catch (const std::exception&) {
        return false;
    }
}

// Only the choice of the frame differs from the overload above; the file is opened there, once the
// index is known.
bool TID3v2Frames::SetCoverPictureFromFile(std::u16string_view frameID, std::u16string_view description,
                                           const std::filesystem::path& pictureFileName, std::u16string_view mimeType,
                                           int coverType) {
    return ForWriting(frameID, [&](int index) { return SetCoverPictureFromFile(index, description, pictureFileName, mimeType, coverType); });
}

// Translates a position among the pictures into a position among all frames. For the frames TIT2,
// APIC, TALB, APIC the cover art index 1 gives 3. A negative index or one past the last picture
// gives -1.
int TID3v2Frames::GetFrameIndexOfCoverArtIndex(int coverArtIndex) {
    if (coverArtIndex < 0) return -1;
    int seen = 0;
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        if (!IsFrame(*Frames[static_cast<std::size_t>(i)], "APIC")) continue;
        // Compared before counting, so the index of the first picture is 0.
        if (seen == coverArtIndex) return i;
        ++seen;
    }
    return -1;
}

// Reads each picture and writes it back unchanged, which rebuilds the frame header with the text
// encoding that SetCoverPictureFromStream now selects. The result tells whether there was an APIC
// frame at all, not whether each one could be rewritten.
bool TID3v2Tag::RewriteCoverArts() {
    bool found = false;
    for (int i = static_cast<int>(Frames.size()) - 1; i >= 0; --i) {
        if (!IsFrame(*Frames[static_cast<std::size_t>(i)], "APIC")) continue;
        found = true;
        // A fresh stream for each frame. GetCoverPictureStream lets it share the frame's data,
        // which works because the setter reads the whole picture into its builder before the frame
        // changes.
        TMemoryStream picture;
        std::u16string mimeType, description;
        int coverType = 0;
        // A frame whose picture cannot be read is skipped and keeps its old payload.
        if (GetCoverPictureStream(i, picture, mimeType, description, coverType))
            SetCoverPictureFromStream(i, description, picture, mimeType, coverType);
    }
    return found;
}

// --- encapsulated objects -----------------------------------------------------------

std::vector<std::uint8_t> TID3v2Frames::GetGEOB(int frameIndex, std::u16string& mimeType,
                                                std::u16string& encapsulatedObjectFilename,
                                                std::u16string& contentDescription) {
    mimeType.clear();
    encapsulatedObjectFilename.clear();
    contentDescription.clear();
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return {};
    TObjectLayout layout;
    // The result of ReadLayout is not passed on, so the caller receives whatever fields the layout
    // holds after the call. GetOWNE, in contrast, returns that result.
    ReadLayout(*f, layout);
    mimeType = std::move(layout.MIMEType);
    encapsulatedObjectFilename = std::move(layout.FileName);
    contentDescription = std::move(layout.Description);
    // The move is needed: a member of a local object is not moved implicitly on return, and
    // without it the whole object would be copied.
    return std::move(layout.Object);
}

// Without a frame the three texts are cleared and an empty vector comes back, the same answer as
// for a frame without data.
std::vector<std::uint8_t> TID3v2Frames::GetGEOB(std::u16string_view frameID, std::u16string& mimeType,
                                                std::u16string& encapsulatedObjectFilename,
                                                std::u16string& contentDescription) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetGEOB(index, mimeType, encapsulatedObjectFilename, contentDescription); },
        [&] {
            mimeType.clear();
            encapsulatedObjectFilename.clear();
            contentDescription.clear();
        });
}

// All four parts are replaced together. To change one of them, read the others with GetGEOB first
// and pass them in again.
bool TID3v2Frames::SetGEOB(int frameIndex, std::u16string_view mimeType, std::u16string_view encapsulatedObjectFilename,
                           std::u16string_view contentDescription, std::span<const std::uint8_t> encapsulatedObject) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        TObjectLayout::Build(b, mimeType, encapsulatedObjectFilename, contentDescription, encapsulatedObject);
        return true;
    });
}

bool TID3v2Frames::SetGEOB(std::u16string_view frameID, std::u16string_view mimeType,
                           std::u16string_view encapsulatedObjectFilename, std::u16string_view contentDescription,
                           std::span<const std::uint8_t> encapsulatedObject) {
    // A negative index means there is no frame to write to, and it must not reach the setter.
    const int index = FrameForWriting(frameID);
    return index >= 0 &&
           SetGEOB(index, mimeType, encapsulatedObjectFilename, contentDescription, encapsulatedObject);
}

// --- private iXML and XMP frames ------------------------------------------------------

namespace {

// The first frame with the identifier whose payload carries the owner.
int FindOwnedFrame(const TID3v2Frames& list, std::u16string_view frameID, bool (TID3v2Frame::*owned)() const) {
    // The identifier alone is not enough, because private frames of different owners share it. The
    // text is converted once, before the loop.
    const TFrameID id = StringToFrameID(frameID);
    for (int i = 0; i < static_cast<int>(list.Frames.size()); ++i) {
        const TID3v2Frame& f = *list.Frames[static_cast<std::size_t>(i)];
        // The owner test reads the payload, so it runs only for frames whose identifier already
        // matches. The first match wins; later frames of the same owner are not reached.
        if (f.ID == id && (f.*owned)()) return i;
    }
    return -1;
}

// Offsets of the text behind "iXML\0" and "XMP\0".
constexpr std::int64_t kiXMLTextOffset = 5;
// Three letters and one zero. Both offsets have to agree with the owners that SetiXML and SetXMP
// write and with the prefixes tested by IsiXML and IsXMP.
constexpr std::int64_t kXMPTextOffset = 4;

}  // namespace

namespace {
// The zero-terminated text of a PRIV frame behind its owner identifier.
template <typename Decode>
std::u16string PrivText(TID3v2Frame* f, std::int64_t offset, Decode decode) {
    // The two getters differ only in the offset and in how bytes become text, so both are
    // parameters. An empty result can mean no frame, no data, no text or a failed read.
    if (!f || f->Stream.Size() == 0) return {};
    std::u16string text;
    try {
        f->Stream.SetPosition(offset);
        text = decode(ReadZeroTerminatedBytes(f->Stream));
    } catch (const std::exception&) {
    }
    // Placed behind the try block so that the stream is rewound after a failure as well.
    f->Stream.SetPosition(0);
    return text;
}
}  // namespace

// The index overload does not test the owner: it takes for granted that the text begins at byte 5.
// The overload below finds a frame for which this holds.
std::u16string TID3v2Frames::GetiXML(int frameIndex) {
    return PrivText(Frame(frameIndex), kiXMLTextOffset, [](const std::vector<std::uint8_t>& b) { return Utf8ToUtf16(b); });
}

// Considers only frames that carry the iXML owner, so an XMP frame with the same identifier is
// passed over.
std::u16string TID3v2Frames::GetiXML(std::u16string_view frameID) {
    const int index = FindOwnedFrame(*this, frameID, &TID3v2Frame::IsiXML);
    return index < 0 ? std::u16string() : GetiXML(index);
}

std::u16string TID3v2Frames::GetXMP(int frameIndex) {
    // XMP packets are UTF-8; a packet that is not stays readable.
    return PrivText(Frame(frameIndex), kXMPTextOffset,
                    [](const std::vector<std::uint8_t>& b) { return Utf8OrSingleByte(b); });
}

// The same search as for iXML, with IsXMP as the owner test.
std::u16string TID3v2Frames::GetXMP(std::u16string_view frameID) {
    const int index = FindOwnedFrame(*this, frameID, &TID3v2Frame::IsXMP);
    return index < 0 ? std::u16string() : GetXMP(index);
}

// Writes the owner along with the text, so the frame becomes an iXML frame whatever it held
// before.
bool TID3v2Frames::SetiXML(int frameIndex, std::u16string_view xmlText) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        b.Low8(u"iXML", true);
        b.Text(xmlText, teUTF8, false, true);
        return true;
    });
}

// Replaces the text of an existing iXML frame only. Without one it returns false and adds nothing;
// a new frame has to be added first and filled through its index.
bool TID3v2Frames::SetiXML(std::u16string_view frameID, std::u16string_view xmlText) {
    const int index = FindOwnedFrame(*this, frameID, &TID3v2Frame::IsiXML);
    return index >= 0 && SetiXML(index, xmlText);
}

bool TID3v2Frames::SetXMP(int frameIndex, std::u16string_view xmpText) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        b.Low8(u"XMP", true);
        b.Text(xmpText, teUTF8, false, true);
        // GetXMP stops at the first zero, so this closing byte does not become part of the text
        // that is read back.
        b.Byte(0);
        return true;
    });
}

// Like SetiXML by identifier, this needs a frame that already carries the owner.
bool TID3v2Frames::SetXMP(std::u16string_view frameID, std::u16string_view xmpText) {
    const int index = FindOwnedFrame(*this, frameID, &TID3v2Frame::IsXMP);
    return index >= 0 && SetXMP(index, xmpText);
}

// --- unique file identifiers ---------------------------------------------------------

std::vector<std::uint8_t> TID3v2Frames::GetUFIDBytes(int frameIndex, std::u16string& ownerIdentifier) {
    // Cleared up front, so an early return cannot leave the owner of another frame behind.
    ownerIdentifier.clear();
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return {};
    TUniqueIDLayout layout;
    ReadLayout(*f, layout);
    ownerIdentifier = std::move(layout.Owner);
    return std::move(layout.Identifier);
}

// Gives the identifier as text by widening each byte to one character and dropping zeros: the
// bytes 41 00 42 become "AB". An identifier that is really binary does not survive this;
// GetUFIDBytes returns it unaltered.
std::u16string TID3v2Frames::GetUFID(int frameIndex, std::u16string& ownerIdentifier) {
    std::u16string text;
    for (std::uint8_t b : GetUFIDBytes(frameIndex, ownerIdentifier))
        if (b != 0) text.push_back(char16_t(b));
    return text;
}

std::u16string TID3v2Frames::GetUFID(std::u16string_view frameID, std::u16string& ownerIdentifier) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetUFID(index, ownerIdentifier); },
        [&] {
            ownerIdentifier.clear();
        });
}

bool TID3v2Frames::SetUFID(int frameIndex, std::u16string_view ownerIdentifier, std::u16string_view identifier) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        TUniqueIDLayout::Build(b, ownerIdentifier, identifier);
        return true;
    });
}

bool TID3v2Frames::SetUFID(std::u16string_view frameID, std::u16string_view ownerIdentifier,
                           std::u16string_view identifier) {
    return ForWriting(frameID, [&](int index) { return SetUFID(index, ownerIdentifier, identifier); });
}

// Compares owners without regard to case, so "Owner" finds "OWNER". The first match is returned
// with its identifier; without a match the result is -1 and identifier stays empty.
int TID3v2Frames::FindUFIDByOwnerIdentifier(std::u16string_view ownerIdentifier, std::u16string& identifier) {
    identifier.clear();
    // The wanted owner is converted once, while each stored owner is converted inside the loop.
    const std::u16string wanted = AnsiUpperCase(ownerIdentifier);
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        if (!IsFrame(*Frames[static_cast<std::size_t>(i)], "UFID")) continue;
        std::u16string owner;
        std::u16string found = GetUFID(i, owner);
        if (AnsiUpperCase(owner) == wanted) {
            // The output is set only on a match, so identifiers of other owners do not leak into
            // it.
            identifier = std::move(found);
            return i;
        }
    }
    return -1;
}

// Updates the frame of this owner or adds one if there is none. Since the search ignores case, the
// frame found may spell the owner differently; the caller's spelling replaces it.
bool TID3v2Frames::SetUFIDByOwnerIdentifier(std::u16string_view ownerIdentifier, std::u16string_view identifier) {
    std::u16string unused;
    int index = FindUFIDByOwnerIdentifier(ownerIdentifier, unused);
    try {
        // AddFrame can throw, and that is reported as false like any other failed write.
        if (index < 0) index = AddFrame(u"UFID");
    } catch (const std::exception&) {
        return false;
    }
    return SetUFID(index, ownerIdentifier, identifier);
}

// --- popularimeter and play counter ----------------------------------------------------

bool TID3v2Frames::GetPopularimeter(int frameIndex, std::u16string& email, std::uint8_t& rating,
                                    std::uint32_t& playCounter) {
    email.clear();
    rating = 0;
    playCounter = 0;
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return false;
    TPopularimeterLayout layout;
    ReadLayout(*f, layout);
    email = std::move(layout.Email);
    rating = layout.Rating;
    playCounter = layout.Counter;
    // The result stands for the counter alone. Email and rating are handed over even when it is
    // false.
    return layout.CounterRead;
}

// Unlike the search for UFID owners this one is case-sensitive. The address must match exactly,
// and the first match wins.
int TID3v2Frames::FindPopularimeter(std::u16string_view email, std::uint8_t& rating, std::uint32_t& playCounter) {
    rating = 0;
    playCounter = 0;
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        if (!IsFrame(*Frames[static_cast<std::size_t>(i)], "POPM")) continue;
        std::u16string found;
        std::uint8_t r = 0;
        std::uint32_t c = 0;
        // Reads into locals first, so rating and playCounter keep their zeros unless a frame
        // matches. A frame whose counter was not read is passed over.
        if (GetPopularimeter(i, found, r, c) && found == email) {
            rating = r;
            playCounter = c;
            return i;
        }
    }
    return -1;
}

// Only the index of the search matters here. The old rating and counter are thrown away, and both
// are replaced by the arguments.
bool TID3v2Frames::SetPopularimeterByEmail(std::u16string_view email, std::uint8_t rating, std::uint32_t playCounter) {
    std::uint8_t unusedRating = 0;
    std::uint32_t unusedCounter = 0;
    int index = FindPopularimeter(email, unusedRating, unusedCounter);
    try {
        if (index < 0) index = AddFrame(u"POPM");
    } catch (const std::exception&) {
        return false;
    }
    return SetPopularimeter(index, email, rating, playCounter);
}

bool TID3v2Frames::SetPopularimeter(int frameIndex, std::u16string_view email, std::uint8_t rating,
                                    std::uint32_t playCounter) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        TPopularimeterLayout::Build(b, email, rating, playCounter);
        return true;
    });
}

std::uint32_t TID3v2Frames::GetPlayCount(int frameIndex) {
    TID3v2Frame* f = Frame(frameIndex);
    // 0 stands for a missing or empty frame, whereas 0xFFFFFFFF stands for a counter that could
    // not be read. A caller that adds one to the result must test for the second value first, or
    // it wraps to 0.
    if (!f || f->Stream.Size() == 0) return 0;
    std::uint32_t count = 0xFFFFFFFF;
    try {
        f->Stream.SetPosition(0);
        count = ReadCounter(f->Stream);
        f->Stream.SetPosition(0);
    } catch (const std::exception&) {
        count = 0xFFFFFFFF;
    }
    return count;
}

// Without a matching frame the count is 0, as for an empty frame.
std::uint32_t TID3v2Frames::GetPlayCount(std::u16string_view frameID) {
    return WithExisting(frameID, 0, [&](int index) { return GetPlayCount(index); });
}

bool TID3v2Frames::SetPlayCount(int frameIndex, std::uint32_t playCount) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // Always four bytes with the highest first: 258 is stored as 00 00 01 02.
        b.U32BE(playCount);
        return true;
    });
}

bool TID3v2Frames::SetPlayCount(std::u16string_view frameID, std::uint32_t playCount) {
    return ForWriting(frameID, [&](int index) { return SetPlayCount(index, playCount); });
}

// --- ownership -------------------------------------------------------------------------

namespace {

// The date of purchase is always eight characters (yyyyMMdd).
constexpr std::int64_t kOWNEDateLength = 8;

// A date of another length would shift the seller for every reader.
bool ValidOWNEDate(std::u16string_view date) {
    // Counted after the conversion to ANSI, because the bytes that get stored are what must number
    // eight. A date written as yyyy-mm-dd has ten and is refused.
    return static_cast<std::int64_t>(StringToAnsi(date).size()) == kOWNEDateLength;
}

}  // namespace

bool TID3v2Frames::GetOWNE(int frameIndex, std::u16string& pricePaid, std::u16string& dateOfPurchase,
                           std::u16string& seller) {
    pricePaid.clear();
    dateOfPurchase.clear();
    seller.clear();
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return false;
    TOwnershipLayout layout;
    // The fields are handed over whatever the result is, so a false return can still come with a
    // price or a date that was read before the failure.
    const bool ok = ReadLayout(*f, layout);
    pricePaid = std::move(layout.Price);
    dateOfPurchase = std::move(layout.Date);
    seller = std::move(layout.Seller);
    return ok;
}

bool TID3v2Frames::GetOWNE(std::u16string_view frameID, std::u16string& pricePaid, std::u16string& dateOfPurchase,
                           std::u16string& seller) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetOWNE(index, pricePaid, dateOfPurchase, seller); },
        [&] {
            pricePaid.clear();
            dateOfPurchase.clear();
            seller.clear();
        });
}

bool TID3v2Frames::GetOWNE(int frameIndex, std::u16string& pricePaid, TDateTime& dateOfPurchase,
                           std::u16string& seller) {
    dateOfPurchase = 0;
    std::u16string date;
    // The text overload does the reading; the type of date selects it. It also clears the price
    // and the seller.
    if (!GetOWNE(frameIndex, pricePaid, date, seller)) return false;
    try {
        bool invalid = false;
        // A true result speaks for the frame and not for the date. The flag is not evaluated, and
        // a date that makes the parser throw becomes 0.
        dateOfPurchase = ParseYYYYMMDDDate(date, invalid);
    } catch (const std::exception&) {
        dateOfPurchase = 0;
    }
    return true;
}

bool TID3v2Frames::GetOWNE(std::u16string_view frameID, std::u16string& pricePaid, TDateTime& dateOfPurchase,
                           std::u16string& seller) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetOWNE(index, pricePaid, dateOfPurchase, seller); },
        [&] {
            pricePaid.clear();
            seller.clear();
            dateOfPurchase = 0;
        });
}

bool TID3v2Frames::SetOWNE(int frameIndex, std::u16string_view pricePaid, std::u16string_view dateOfPurchase,
                           std::u16string_view seller) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // Checked before anything is built, so a refused date leaves the old payload in place.
        if (!ValidOWNEDate(dateOfPurchase)) return false;
        TOwnershipLayout::Build(b, pricePaid, dateOfPurchase, seller);
        return true;
    });
}

bool TID3v2Frames::SetOWNE(std::u16string_view frameID, std::u16string_view pricePaid,
                           std::u16string_view dateOfPurchase, std::u16string_view seller) {
    // The same check as in the index overload, made earlier: a bad date must be refused before
    // ForWriting deals with the frame list.
    if (!ValidOWNEDate(dateOfPurchase)) return false;
    return ForWriting(frameID, [&](int index) { return SetOWNE(index, pricePaid, dateOfPurchase, seller); });
}

bool TID3v2Frames::SetOWNE(int frameIndex, std::u16string_view pricePaid, TDateTime dateOfPurchase,
                           std::u16string_view seller) {
    // A value that is no valid date has no parts and ends the call before the frame is touched.
    const auto parts = TryDecodeDateTime(dateOfPurchase);
    if (!parts) return false;
    // The padding gives the fixed eight characters that ValidOWNEDate demands: year 2009, month 3
    // and day 7 become "20090307". The time of day is dropped.
    const std::u16string date = ZeroPadded(parts->Year, 4) + ZeroPadded(parts->Month, 2) + ZeroPadded(parts->Day, 2);
    return SetOWNE(frameIndex, pricePaid, std::u16string_view(date), seller);
}

bool TID3v2Frames::SetOWNE(std::u16string_view frameID, std::u16string_view pricePaid, TDateTime dateOfPurchase,
                           std::u16string_view seller) {
    // The parts are not used here; decoding only proves the date before a frame is chosen. The
    // index overload decodes it again.
    if (!TryDecodeDateTime(dateOfPurchase)) return false;
    return ForWriting(frameID, [&](int index) { return SetOWNE(index, pricePaid, dateOfPurchase, seller); });
}

// --- audio encryption, length, raw bytes ------------------------------------------------

std::vector<std::uint8_t> TID3v2Frames::GetAENC(int frameIndex, std::u16string& ownerIdentifier,
                                                std::uint16_t& previewStart, std::uint16_t& previewLength) {
    ownerIdentifier.clear();
    previewStart = previewLength = 0;
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return {};
    TAudioEncryptionLayout layout;
    ReadLayout(*f, layout);
    ownerIdentifier = std::move(layout.Owner);
    previewStart = layout.PreviewStart;
    previewLength = layout.PreviewLength;
    // Info is what remains after owner and preview fields. As in GetGEOB, the move avoids a copy
    // of the member.
    return std::move(layout.Info);
}

// Without a frame, the owner is cleared and both preview fields are 0, so the outputs are defined
// in either case.
std::vector<std::uint8_t> TID3v2Frames::GetAENC(std::u16string_view frameID, std::u16string& ownerIdentifier,
                                                std::uint16_t& previewStart, std::uint16_t& previewLength) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetAENC(index, ownerIdentifier, previewStart, previewLength); },
        [&] {
            ownerIdentifier.clear();
            previewStart = previewLength = 0;
        });
}

bool TID3v2Frames::SetAENC(int frameIndex, std::u16string_view ownerIdentifier, std::uint16_t previewStart,
                           std::uint16_t previewLength, std::span<const std::uint8_t> encryptionInfo) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        TAudioEncryptionLayout::Build(b, ownerIdentifier, previewStart, previewLength, encryptionInfo);
        return true;
    });
}

bool TID3v2Frames::SetAENC(std::u16string_view frameID, std::u16string_view ownerIdentifier, std::uint16_t previewStart,
                           std::uint16_t previewLength, std::span<const std::uint8_t> encryptionInfo) {
    return ForWriting(frameID, [&](int index) { return SetAENC(index, ownerIdentifier, previewStart, previewLength, encryptionInfo); });
}

bool TID3v2Frames::SetTLEN(int frameIndex, std::int32_t tlen) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // The text encoding byte: 0 is Latin-1, which is enough for the digits. A length of 180000
        // is stored as this byte followed by the text "180000".
        b.Byte(0);
        b.Ansi(IntToStr(tlen), false);
        return true;
    });
}

bool TID3v2Frames::SetTLEN(std::u16string_view frameID, std::int32_t tlen) {
    return ForWriting(frameID, [&](int index) { return SetTLEN(index, tlen); });
}

// Copies the payload as it is, without interpreting it and without moving the frame's stream. An
// empty result can mean a missing frame or an empty payload.
std::vector<std::uint8_t> TID3v2Frames::GetBytes(int frameIndex) {
    const TID3v2Frame* f = Frame(frameIndex);
    if (!f) return {};
    const auto payload = f->Payload();
    return {payload.begin(), payload.end()};
}
