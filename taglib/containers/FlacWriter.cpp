// Writing FLAC and Ogg FLAC metadata back, and removing it.
#include "taglib/containers/Flac.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/EditStream.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/containers/OggPages.h"
#include "taglib/containers/RewritePlan.h"
#include "taglib/containers/VorbisComments.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace {
constexpr char16_t kDefaultVendor[] = u"reference libFLAC 1.1.0 20030126";

// A block the 24-bit length cannot describe.
class EBlockTooLarge : public EWriteError {
public:
    EBlockTooLarge() : EWriteError("FLAC metadata block longer than 16 MiB") {}
};

// CRC-8 of a FLAC frame header: polynomial x^8 + x^2 + x + 1, initial value 0.
constexpr std::array<std::uint8_t, 256> kFrameHeaderCRC = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80) ? ((r << 1) ^ 0x07) & 0xFF : (r << 1) & 0xFF;
        table[i] = static_cast<std::uint8_t>(r);
    }
    return table;
}();
// A frame header is at most 16 bytes: 4 fixed, a coded number of up to 7,
// up to 2 each of block size and sample rate, and its CRC-8.
constexpr std::size_t kMaxFrameHeader = 16;

// The bytes begin with a FLAC frame header: the sync code, no reserved or
// invalid field value, and a CRC-8 that matches. A block's bytes pass for one
// by chance about once in 2^22 positions.
bool IsFrameHeader(std::span<const std::uint8_t> b) {
    if (b.size() < 6 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8) return false;
    const int blockSizeCode = b[2] >> 4;
    const int rateCode = b[2] & 0x0F;
    const int channels = b[3] >> 4;
    const int sampleSize = (b[3] >> 1) & 7;
    if (blockSizeCode == 0 || rateCode == 15 || channels > 10 || sampleSize == 3 || (b[3] & 1) != 0) return false;
    // The frame or sample number, coded as UTF-8 extended to 7 bytes.
    std::size_t i = 4;
    const std::uint8_t lead = b[i++];
    int more = 0;
    if (lead < 0x80)
        more = 0;
    else if ((lead & 0xE0) == 0xC0)
        more = 1;
    else if ((lead & 0xF0) == 0xE0)
        more = 2;
    else if ((lead & 0xF8) == 0xF0)
        more = 3;
    else if ((lead & 0xFC) == 0xF8)
        more = 4;
    else if ((lead & 0xFE) == 0xFC)
        more = 5;
    else if (lead == 0xFE)
        more = 6;
    else
        return false;
    for (int k = 0; k < more; ++k, ++i)
        if (i >= b.size() || (b[i] & 0xC0) != 0x80) return false;
    i += blockSizeCode == 6 ? 1 : blockSizeCode == 7 ? 2 : 0;
    i += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    if (i >= b.size()) return false;
    std::uint8_t crc = 0;
    for (std::size_t k = 0; k < i; ++k) crc = kFrameHeaderCRC[crc ^ b[k]];
    return crc == b[i];
}

// Where a metadata block's body really ends, told from its own structure
// (the fields of STREAMINFO, a comment block or a picture; the zero bytes of
// padding); nothing for other kinds or a body that does not parse.
std::optional<std::size_t> StructuralEnd(int type, std::span<const std::uint8_t> body) {
    try {
        TByteCursor c(body);
        switch (type) {
            case kFlacStreamInfo: c.Skip(34); return c.Position();
            case kFlacVorbisComment: {
                std::span<const std::uint8_t> vendor;
                if (!ReadVorbisCommentViews(c, vendor, [](std::span<const std::uint8_t>) {})) return std::nullopt;
                return c.Position();
            }
            case kFlacPicture:
                c.Skip(4);
                c.Skip(c.U32BE());
                c.Skip(c.U32BE());
                c.Skip(16);
                c.Skip(c.U32BE());
                return c.Position();
            case kFlacPadding: {
                const auto nonZero = std::find_if(body.begin(), body.end(), [](std::uint8_t b) { return b != 0; });
                return static_cast<std::size_t>(nonZero - body.begin());
            }
            default: return std::nullopt;
        }
    } catch (const EReadError&) {
        return std::nullopt;
    }
}

void AppendBlock(TByteBuilder& out, int type, bool last, std::span<const std::uint8_t> body) {
    if (body.size() > kFlacMaxBlockLength) throw EBlockTooLarge();
    out.U8(static_cast<std::uint8_t>((last ? 0x80 : 0) | type)).U24BE(static_cast<std::uint32_t>(body.size())).Bytes(body);
}
}  // namespace

// The writing steps, with access to the layout the walk learnt.
class TFlacWriter {
public:
    explicit TFlacWriter(TFlacTag& tag) : T(tag) {}

    // The comment block body from the items.
    std::vector<std::uint8_t> BuildCommentBlock() {
        std::vector<std::vector<std::uint8_t>> items;
        for (auto& t : T.Tags) {
            const std::u16string text = t->GetText();
            if (text.empty()) continue;
            const std::u16string name = T.UpperCaseFieldNamesToWrite ? UpperCaseAscii(t->Name) : t->Name;
            items.push_back(Utf16ToUtf8Bytes(name + u"=" + text));
        }
        if (T.VendorString.empty()) T.VendorString = kDefaultVendor;
        TByteBuilder b;
        WriteVorbisCommentPacket(b, Utf16ToUtf8Bytes(T.VendorString), items);
        if (b.Size() > kFlacMaxBlockLength) throw EBlockTooLarge();
        return b.Release();
    }

    // The pictures and the kept blocks (padding left out) in writing order.
    template <typename F>
    void ForEachKeptBlock(F&& f) {
        for (auto& b : T.MetaBlocksCoverArts) {
            if (b.Data.size() > kFlacMaxBlockLength) throw EBlockTooLarge();
            b.MetaDataBlockHeader.Set(kFlacPicture, false, static_cast<std::uint32_t>(b.Data.size()));
            f(kFlacPicture, b.Data.View());
        }
        for (auto& b : T.aMetaBlockOther) {
            if (b.BlockType == kFlacPadding) continue;
            b.MetaDataBlockHeader.Set(b.BlockType, false, static_cast<std::uint32_t>(b.Data.size()));
            f(b.BlockType, b.Data.View());
        }
    }

    // A native stream's audio frames begin right behind the last metadata
    // block. When its stated length runs into them (no frame header where it
    // ends), the frames are looked for inside the block: where its structure
    // ends or, for a kind without one, at the first frame header in it. The
    // audio is then kept from there and the block ends there; found nowhere,
    // the stated length stands (the bytes behind it are no frames either).
    void FindAudioStart(TStream& source) {
        const std::int64_t size = source.Size();
        const std::int64_t stated = T.FAudioOffset;
        const std::int64_t body = T.FLastBlockBody;
        if (stated >= size || body > stated) return;
        const std::int64_t length = std::min<std::int64_t>(size - body, stated - body + kMaxFrameHeader);
        source.SetPosition(body);
        const std::vector<std::uint8_t> bytes = source.ReadBytes(length);
        const auto frameAt = [&](std::size_t at) {
            return IsFrameHeader(std::span<const std::uint8_t>(bytes).subspan(at));
        };
        const auto statedEnd = static_cast<std::size_t>(stated - body);
        if (frameAt(statedEnd)) return;
        std::optional<std::size_t> end;
        if (const auto structural =
                StructuralEnd(T.FLastBlockType, std::span<const std::uint8_t>(bytes).first(statedEnd))) {
            if (*structural < statedEnd && frameAt(*structural)) end = structural;
        } else if (T.FLastBlockType != kFlacStreamInfo && T.FLastBlockType != kFlacVorbisComment &&
                   T.FLastBlockType != kFlacPicture && T.FLastBlockType != kFlacPadding) {
            for (std::size_t at = 0; at < statedEnd && !end; ++at)
                if (bytes[at] == 0xFF && frameAt(at)) end = at;
        }
        if (!end) return;
        T.FAudioOffset = body + static_cast<std::int64_t>(*end);
        T.FAudioSize = size - T.FAudioOffset;
        // A kept block written again takes only its own bytes.
        if (!T.aMetaBlockOther.empty() && T.FLastBlockType != kFlacPadding &&
            T.aMetaBlockOther.back().BlockType == T.FLastBlockType &&
            T.aMetaBlockOther.back().Data.size() == statedEnd) {
            TBlockBytes& data = T.aMetaBlockOther.back().Data;
            data = std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(*end));
        }
        if (T.FLastBlockType == kFlacPadding && T.FPaddingLast) T.FPadding = static_cast<std::int64_t>(*end);
    }

    std::uint32_t RewritePadding() const {
        return T.PaddingSizeToWrite > kFlacMaxBlockLength ? kFlacMaxBlockLength : T.PaddingSizeToWrite;
    }

    // Native stream: the metadata between "fLaC" and the audio is rebuilt as
    // STREAMINFO, pictures, kept blocks, comment block and a last padding
    // block.
    TRewritePlan PlanNative(TStream& source, const std::vector<std::uint8_t>& comment) {
        const std::int64_t start = T.FLeadingTagSize + 4;
        const std::int64_t oldSize = T.FAudioOffset - start;
        source.SetPosition(start);
        const std::vector<std::uint8_t> oldRegion = source.ReadBytes(oldSize);
        TByteCursor c(oldRegion);
        const std::uint8_t streamInfoType = c.U8();
        (void)streamInfoType;
        // As long as the audio's real start leaves it (when it is the last block).
        const std::uint32_t streamInfoLength = c.U24BE();
        const auto streamInfo = c.Take(std::min<std::size_t>(streamInfoLength, c.Remaining()));

        TByteBuilder region;
        AppendBlock(region, kFlacStreamInfo, false, streamInfo);
        ForEachKeptBlock([&](int type, std::span<const std::uint8_t> body) { AppendBlock(region, type, false, body); });
        AppendBlock(region, kFlacVorbisComment, false, comment);

        TRewritePlan plan;
        // In place only when the other blocks take as many bytes as before
        // and a padding block of at least one byte is left, as the old
        // comment and padding blocks give room for.
        const std::int64_t room = oldSize - static_cast<std::int64_t>(region.Size()) - 4;
        const bool blocksAsLong = T.FMetaBlocksSize == T.CalculateMetaBlocksSize(true);
        if (!T.ForceReWrite && T.FVorbisIndex > 0 && T.FPaddingIndex > 0 && blocksAsLong && room >= 1 &&
            room <= static_cast<std::int64_t>(kFlacMaxBlockLength)) {
            region.U8(0x80 | kFlacPadding).U24BE(static_cast<std::uint32_t>(room)).Fill(0, static_cast<std::size_t>(room));
            plan.InPlace = true;
            AddChangedRange(plan, start, oldRegion, region.Data());
            return plan;
        }
        const std::uint32_t padding = RewritePadding();
        region.U8(0x80 | kFlacPadding).U24BE(padding).Fill(0, padding);
        const std::int64_t audioOffset = T.FAudioOffset;
        plan.WriteNew = [start, audioOffset, bytes = region.Release()](TStream& src, TStream& out) {
            src.SetPosition(0);
            out.CopyFrom(src, start);
            out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
            const std::int64_t rest = src.Size() - audioOffset;
            if (rest > 0) {
                src.SetPosition(audioOffset);
                out.CopyFrom(src, rest);
            }
        };
        return plan;
    }

    // Ogg FLAC: every metadata block is a packet of its own pages; the first
    // page's stream header gets the new packet count.
    TRewritePlan PlanOgg(TStream& source, const std::vector<std::uint8_t>& comment) {
        const std::int64_t k = T.FLeadingTagSize;
        TOggHeaderRegion region = MeasureOggHeaderRegion(source, T.FHeaderPagesStart, T.FAudioOffset, T.FSerial);
        source.SetPosition(k);
        std::vector<std::uint8_t> firstPage = source.ReadBytes(T.FFirstPageSize);
        source.SetPosition(k);
        TOGGStream pages(&source);

        std::vector<std::vector<std::uint8_t>> packets;
        auto addPacket = [&](int type, bool last, std::span<const std::uint8_t> body) {
            TByteBuilder b;
            AppendBlock(b, type, last, body);
            packets.push_back(b.Release());
        };
        addPacket(kFlacVorbisComment, false, comment);
        ForEachKeptBlock([&](int type, std::span<const std::uint8_t> body) { addPacket(type, false, body); });

        TMemoryStream headerPages;
        int pageCount = 0;
        std::uint32_t number = region.OwnPages > 0 ? region.FirstPageNumber : static_cast<std::uint32_t>(T.FLastPageNumber + 1);
        region.FirstPageNumber = number;
        auto wrap = [&](const std::vector<std::uint8_t>& packet) {
            const int n = pages.CreateTagStream(packet, headerPages, number);
            if (n <= 0) throw EWriteError("cannot wrap a metadata packet into pages");
            pageCount += n;
            number += static_cast<std::uint32_t>(n);
        };
        for (const auto& p : packets) wrap(p);

        // The stream header: packet count and STREAMINFO's last-block flag.
        const std::size_t packetCount = packets.size() + 1;  // with the padding packet
        TOggHeader first;
        ReadOggPageHeader(source, k, first);
        const std::size_t body = static_cast<std::size_t>(first.HeaderSize());
        TByteBuilder patched;
        patched.Data() = firstPage;
        patched.PatchU16BE(body + 7, static_cast<std::uint16_t>(std::min<std::size_t>(packetCount, 0xFFFF)));
        std::vector<std::uint8_t> newFirst = patched.Release();
        newFirst.at(body + 13) &= 0x7F;  // STREAMINFO is no longer the last block
        SetOggPageChecksum(newFirst);

        TRewritePlan plan;
        const std::int64_t oldSize = T.FAudioOffset - T.FHeaderPagesStart;
        if (!T.ForceReWrite && !region.OtherPages && T.FHeaderEndsPage) {
            // A padding packet that makes the header pages exactly as long,
            // and as many, as before keeps the audio pages where they are.
            const std::int64_t need = oldSize - headerPages.Size();
            // Packets of 5 bytes on: a padding block of at least one byte.
            for (std::int64_t size = 5; size <= static_cast<std::int64_t>(T.PaddingSizeToWrite) &&
                                        TOGGStream::CalculateWrappedStreamSize(size) <= need;
                 ++size) {
                if (TOGGStream::CalculateWrappedStreamSize(size) != need) continue;
                const auto cuts = CutOggPacket(size);
                if (pageCount + static_cast<int>(cuts.size()) != region.OwnPages) break;
                TByteBuilder pad;
                AppendBlock(pad, kFlacPadding, true, std::vector<std::uint8_t>(static_cast<std::size_t>(size - 4), 0));
                wrap(pad.Data());
                source.SetPosition(T.FHeaderPagesStart);
                const std::vector<std::uint8_t> oldPages = source.ReadBytes(oldSize);
                plan.InPlace = true;
                AddChangedRange(plan, k, firstPage, newFirst);
                AddChangedRange(plan, T.FHeaderPagesStart, oldPages, headerPages.Bytes());
                return plan;
            }
        }
        {
            TByteBuilder pad;
            AppendBlock(pad, kFlacPadding, true, std::vector<std::uint8_t>(RewritePadding(), 0));
            wrap(pad.Data());
        }
        plan.WriteNew = [k, region, newFirst, pageCount, bytes = headerPages.Bytes()](TStream& src, TStream& out) {
            src.SetPosition(0);
            if (k > 0) out.CopyFrom(src, k);
            out.WriteBuffer(newFirst.data(), static_cast<std::int64_t>(newFirst.size()));
            // Every page behind is numbered on, none from 0 again.
            WriteOggBehindHeader(src, region, bytes, pageCount, out, false);
        };
        return plan;
    }

    // The walk on the target with the items kept, then the plan; result
    // codes as SaveToFile returns them.
    int Plan(TStream& source, bool buffered, TRewritePlan& plan) {
        const int walked = T.ReadMetadata(source, buffered, false);
        // Behind a FLAC stream's marker, a walk that fails found its blocks
        // damaged: that is said as such, not as "no FLAC here".
        if (walked == flacNotFlac && T.StreamType != fstUnknown) return flacBadStructure;
        // A file whose only block is STREAMINFO gets its comment block.
        if (walked != flacSuccess && walked != flacOnlyStreamInfo) return walked;
        // Audio packets that share the last header page would be lost
        // behind new header pages.
        if (T.StreamType == fstOggFlac && !T.FHeaderEndsPage) return flacBadStructure;
        if (T.StreamType == fstNativeFlac) FindAudioStart(source);
        const std::vector<std::uint8_t> comment = BuildCommentBlock();
        plan = T.StreamType == fstOggFlac ? PlanOgg(source, comment) : PlanNative(source, comment);
        return flacSuccess;
    }

    TFlacTag& T;
};

int TFlacTag::SaveToFile(const std::filesystem::path& fileName, bool buffered) {
    try {
        if (!FileExists(fileName)) return flacCannotOpen;
        // Declared before the session: the lock is let go only after the
        // session has put back the file's time and read-only attribute.
        std::unique_ptr<TFileStream> file;
        TFileWriteSession session(fileName, PreserveFileDateTime);
        if (!session.MayWrite(FlacReadOnlyHook)) return flacReadOnly;
        // Held from the read that plans the change to its last write, as a
        // library save holds it, so that no other save of the file mixes in.
        try {
            file = OpenFileLocked(fileName);
        } catch (const EFileLocked&) {
            return flacNoExclusiveAccess;
        } catch (const EStreamError&) {
            return flacCannotOpen;
        }
        // The change is recorded first and applied once: in place when
        // nothing moves, otherwise as a new file renamed over the old one.
        TEditStream edit(*file);
        TRewritePlan plan;
        const int planned = TFlacWriter(*this).Plan(edit, buffered, plan);
        if (planned != flacSuccess) return planned;
        ApplyRewritePlan(edit, plan);
        FExists = false;
        // A read that failed may have hidden a block: nothing is written on it.
        if (file->ReadErrno() != 0) return flacUnexpected;
        try {
            ApplyFileEdit(fileName, edit);
        } catch (const EFileChanged&) {
            // Another writer that takes no lock changed the file meanwhile.
            return flacNoExclusiveAccess;
        } catch (const EFileNotWritable&) {
            return plan.InPlace ? flacCannotOpen : flacWriteFailed;
        } catch (const std::exception&) {
            return flacWriteFailed;
        }
        FExists = true;
        return flacSuccess;
    } catch (const EBlockTooLarge&) {
        FExists = false;
        return flacTooLarge;
    } catch (const std::exception&) {
        FExists = false;
        return flacUnexpected;
    }
}

int TFlacTag::SaveToStream(TStream& stream, bool buffered) {
    try {
        stream.SetPosition(0);
        TRewritePlan plan;
        const int planned = TFlacWriter(*this).Plan(stream, buffered, plan);
        // A refusal says why, as the file's save does.
        if (planned != flacSuccess) return planned;
        ApplyRewritePlan(stream, plan);
        FExists = true;
        return flacSuccess;
    } catch (const EBlockTooLarge&) {
        FExists = false;
        return flacTooLarge;
    } catch (const std::exception&) {
        FExists = false;
        return flacUnexpected;
    }
}

int RemoveFlacTagFromStream(TStream& stream, std::uint32_t paddingSize) {
    TFlacTag tag;
    tag.ForceReWrite = true;
    tag.PaddingSizeToWrite = paddingSize;
    const int result = tag.SaveToStream(stream, true);
    return result == flacNotOggFlac ? flacNotFlac : result;
}

int RemoveFlacTagFromFile(const std::filesystem::path& fileName, std::uint32_t paddingSize, bool preserveFileDateTime) {
    TFlacTag tag;
    tag.ForceReWrite = true;
    tag.PaddingSizeToWrite = paddingSize;
    tag.PreserveFileDateTime = preserveFileDateTime;
    const int result = tag.SaveToFile(fileName, true);
    // An Ogg stream of another kind holds no FLAC metadata to remove.
    return result == flacNotOggFlac ? flacNotFlac : result;
}
