// Writing the comment header of Ogg Vorbis, Opus and Theora streams, and
// removing its items.
#include "taglib/containers/Ogg.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/containers/OggPages.h"
#include "taglib/containers/RewritePlan.h"
#include "taglib/containers/VorbisComments.h"

#include <algorithm>
#include <memory>

namespace {
constexpr char16_t kUnknownVendor[] = u"Unknown vendor";
// The smallest Opus padding item that AdjustPadding writes.
constexpr std::int32_t kMinPaddingSize = 13;
}  // namespace

std::vector<std::uint8_t> TOpusTag::BuildTag(std::uint32_t paddingSize) {
    TByteBuilder b;
    switch (Format) {
        case ofOpus: b.Bytes(std::string_view("OpusTags")); break;
        case ofTheora: b.Bytes(std::string_view("\x81theora")); break;
        default: b.Bytes(std::string_view("\x03vorbis")); break;
    }
    std::vector<std::vector<std::uint8_t>> items;
    for (const auto& f : Frames) {
        const std::u16string name = UpperCaseFieldNamesToWrite ? UpperCaseAscii(f->Name) : f->Name;
        std::vector<std::uint8_t> item = Utf16ToUtf8Bytes(name);
        item.push_back('=');
        item.insert(item.end(), f->Stream.Bytes().begin(), f->Stream.Bytes().end());
        items.push_back(std::move(item));
    }
    WriteVorbisCommentPacket(b, Utf16ToUtf8Bytes(VendorString), items);
    if (Format == ofVorbis) b.U8(1);
    b.Fill(0, paddingSize);
    return b.Release();
}

std::int64_t TOpusTag::CalculateTotalFramesSize() const {
    std::int64_t n = 0;
    for (const auto& f : Frames) n += f->CalculateTotalFrameSize() + 4;
    return n;
}

std::int64_t TOpusTag::CalculateTagSize(bool includePadding) const {
    std::int64_t n = CalculateTotalFramesSize() + static_cast<std::int64_t>(Utf16ToUtf8Bytes(VendorString).size()) + 16;
    if (!includePadding) {
        const int i = FrameExists(u"PADDING");
        if (i >= 0) n -= Frames[static_cast<std::size_t>(i)]->CalculateTotalFrameSize() + 4;
    }
    return n;
}

bool TOpusTag::AdjustPadding(std::int64_t tagSize) {
    auto wrapped = [](std::int64_t n) { return TOGGStream::CalculateWrappedStreamSize(n); };
    std::int64_t p = PaddingSizeToWrite;
    const bool paddingOn = WritePadding && p > 0;
    if (!paddingOn) DeleteFrameByName(u"PADDING");
    else if (p < kMinPaddingSize) p = kMinPaddingSize;

    // The tag without its (first) PADDING item is counted once: the steps
    // below change that item only, one character at a time, and a tag may
    // hold hundreds of thousands of others.
    const std::int64_t others = CalculateTagSize(false);
    if (tagSize == wrapped(others)) {
        DeleteFrameByName(u"PADDING");
        return true;
    }
    if (!paddingOn) return false;

    // The PADDING item as the steps leave it: present or not, its text and
    // the bytes its value is written as. It is stored once at the end.
    const int index = FrameExists(u"PADDING");
    bool present = index >= 0;
    std::u16string text;
    std::int64_t nameBytes = 7;  // "PADDING" as SetText adds it
    std::int64_t valueBytes = 0;
    if (present) {
        TOpusTagFrame& f = *Frames[static_cast<std::size_t>(index)];
        text = f.GetText();
        nameBytes = static_cast<std::int64_t>(Utf16ToUtf8Bytes(f.Name).size());
        valueBytes = static_cast<std::int64_t>(f.Stream.Bytes().size());
    }
    const std::int64_t f = present ? nameBytes + 1 + valueBytes : 0;
    bool changed = false;
    auto size = [&] { return wrapped(present ? others + 4 + nameBytes + 1 + valueBytes : others); };
    auto store = [&] {
        if (!present) nameBytes = 7;
        present = changed = true;
        valueBytes = static_cast<std::int64_t>(Utf16ToUtf8Bytes(text).size());
    };
    auto remove = [&] { present = false, changed = true; };

    bool result = false;
    std::int64_t s = size();
    if (tagSize == s) return true;
    if (p < tagSize - s) return false;
    if (s < tagSize && tagSize > 12 && f < p) {
        while (s < tagSize) {
            text += u'#';
            if (p < static_cast<std::int64_t>(text.size()) + 12) {
                remove();
                break;
            }
            // One more ASCII character is one more byte, once the text was
            // converted whole.
            if (changed && present) {
                ++valueBytes;
            } else {
                store();
            }
            s = size();
        }
        result = tagSize == s;
    }
    if (tagSize < s && f > 0 && present) {
        while (s > tagSize) {
            const char16_t dropped = text.empty() ? u'#' : text.back();
            if (!text.empty()) text.pop_back();
            if (text.empty()) {
                remove();
                break;
            }
            if (changed && dropped < 0x80)
                --valueBytes;
            else
                store();
            s = size();
        }
        result = result || tagSize == s;
    }
    if (changed) {
        if (present)
            SetText(u"PADDING", text);
        else
            DeleteFrameByName(u"PADDING");
    }
    if (!result) AddTextFrame(u"PADDING", std::u16string(static_cast<std::size_t>(p - 11), u'#'));
    return result;
}

// Builds the new header pages of the target loaded into `target`.
class TOggWriter {
public:
    explicit TOggWriter(TOpusTag& tag) : T(tag) {}

    int Plan(TStream& source, TRewritePlan& plan) {
        TOpusTag target;
        target.ParsePlayTime = false;
        source.SetPosition(0);
        target.LoadFromStream(source);
        if (target.Format == ofUnknown) return oggNoCommentHeader;
        // Pages behind header packets that were not read whole, or audio
        // that shares the last header page, cannot be kept.
        if (!target.FWritable) return oggNoCommentHeader;

        T.Format = target.Format;
        if (!target.VendorString.empty()) T.VendorString = target.VendorString;
        else if (T.VendorString.empty()) T.VendorString = kUnknownVendor;
        T.VorbisData = target.VorbisData;
        const std::int64_t tagSize = target.Info.TagEndPos - target.Info.SPagePos;
        TOggHeaderRegion region =
            MeasureOggHeaderRegion(source, target.Info.SPagePos, target.Info.TagEndPos, target.FSerial);

        std::vector<std::uint8_t> data;
        std::vector<TOggPageCut> cuts;
        std::int64_t packetSize = 0;
        const bool paddingOn = T.WritePadding && T.PaddingSizeToWrite > 0;
        if (T.Format == ofOpus) {
            T.AdjustPadding(tagSize);
            data = T.BuildTag(0);
            cuts = CutOggPacket(static_cast<std::int64_t>(data.size()));
        } else {
            T.DeleteFrameByName(u"PADDING");
            std::uint32_t n = 0;
            const auto c = static_cast<std::int64_t>(T.BuildTag(0).size());
            const auto d = static_cast<std::int64_t>(T.VorbisData.size());
            if (T.Format == ofVorbis) {
                auto wrapped = [&](std::int64_t k) {
                    return TOGGStream::CalculateWrappedStreamSizeVorbis(c + k, d + c + k);
                };
                const std::int64_t trial = wrapped(0);
                bool fit = paddingOn ? tagSize >= trial : trial == tagSize;
                // The comment's size counts for the padding below only after
                // a fit was tried.
                std::int64_t tried = 0;
                if (fit) {
                    // Zero bytes behind the framing byte make the pages as long
                    // as before: the fewest (up to the padding size) whose pages
                    // take the old room. Each byte more makes the pages longer,
                    // so the count is searched by halves.
                    std::int64_t low = 0, high = std::max<std::int32_t>(T.PaddingSizeToWrite, 0);
                    while (low < high) {
                        const std::int64_t mid = low + (high - low) / 2;
                        if (wrapped(mid) < tagSize)
                            low = mid + 1;
                        else
                            high = mid;
                    }
                    n = static_cast<std::uint32_t>(low);
                    fit = wrapped(low) == tagSize;
                    tried = c;
                }
                if (!fit) {
                    // Rewritten with the padding asked for, which becomes
                    // 4335 - d where a page's end would cut the setup header.
                    std::int64_t padding = paddingOn ? T.PaddingSizeToWrite : 0;
                    if (paddingOn) TOGGStream::CalculateWrappedStreamSizeEx(tried, d, padding);
                    n = static_cast<std::uint32_t>(padding);
                }
            }
            data = T.BuildTag(n);
            packetSize = static_cast<std::int64_t>(data.size());
            data.insert(data.end(), T.VorbisData.begin(), T.VorbisData.end());
            cuts = CutOggPackets(packetSize, d);
        }

        source.SetPosition(target.Info.SPagePos);
        TOGGStream pages(&source);
        TMemoryStream newPages;
        const int count = T.Format == ofOpus
                              ? pages.CreateTagStream(data, newPages, region.FirstPageNumber)
                              : pages.CreateTagStreamVorbis(packetSize, data, newPages, region.FirstPageNumber);
        if (count != static_cast<int>(cuts.size()) || count == 0) throw EWriteError("cannot wrap the comment header");
        T.Info.DataPageNumberStartsFrom = region.FirstPageNumber + count;

        // In place only where the new pages take exactly the old pages' room
        // and number, so that no page behind them changes.
        if (T.Format != ofTheora && newPages.Size() == tagSize && count == region.OwnPages && !region.OtherPages) {
            source.SetPosition(region.Start);
            const std::vector<std::uint8_t> old = source.ReadBytes(tagSize);
            plan.InPlace = true;
            AddChangedRange(plan, region.Start, old, newPages.Bytes());
            return oggSuccess;
        }
        plan.WriteNew = [region, count, bytes = newPages.Bytes()](TStream& src, TStream& out) {
            src.SetPosition(0);
            if (region.Start > 0) out.CopyFrom(src, region.Start);
            WriteOggBehindHeader(src, region, bytes, count, out);
        };
        return oggSuccess;
    }

    TOpusTag& T;
};

int TOpusTag::SaveToFile(const std::filesystem::path& fileName) {
    try {
        // A missing file is not created: there is no stream to put a header in.
        if (!FileExists(fileName)) return oggCannotOpen;
        TFileWriteSession session(fileName, PreserveFileDateTime);
        if (!session.MayWrite(OggReadOnlyHook)) return oggReadOnly;
        TRewritePlan plan;
        {
            std::unique_ptr<TFileStream> file;
            try {
                file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
            } catch (const EStreamError&) {
                return oggCannotOpen;
            }
            const int planned = TOggWriter(*this).Plan(*file, plan);
            if (planned != oggSuccess) return planned;
        }
        switch (ApplyRewritePlan(fileName, plan)) {
            case TRewriteOutcome::Written: return oggSuccess;
            case TRewriteOutcome::CannotOpen: return plan.InPlace ? oggCannotOpen : oggCannotOpenForWriting;
            default: return oggWriteFailed;
        }
    } catch (const std::exception&) {
        return oggUnexpected;
    }
}

int TOpusTag::SaveToStream(TStream& stream) {
    try {
        if (stream.Size() == 0) return oggNoCommentHeader;
        TRewritePlan plan;
        const int planned = TOggWriter(*this).Plan(stream, plan);
        if (planned != oggSuccess) return planned;
        ApplyRewritePlan(stream, plan);
        return oggSuccess;
    } catch (const std::exception&) {
        return oggUnexpected;
    }
}

namespace {
// Deletes every item but ENCODER (case-sensitive) and sets the padding.
void KeepOnlyEncoder(TOpusTag& tag, std::int32_t paddingSize) {
    std::erase_if(tag.Frames, [](const auto& f) { return f->Name != u"ENCODER"; });
    tag.PaddingSizeToWrite = paddingSize;
}
}  // namespace

int RemoveOpusVorbisTagFromFile(const std::filesystem::path& fileName, std::int32_t paddingSize,
                                bool preserveFileDateTime) {
    TOpusTag tag;
    tag.LoadFromFile(fileName);
    // A file that did not load as Ogg at all (missing, unreadable, another
    // kind) is a failure; a damaged comment packet is replaced below.
    if (!FileExists(fileName) || tag.Format == ofUnknown) return oggUnexpected;
    KeepOnlyEncoder(tag, paddingSize);
    tag.PreserveFileDateTime = preserveFileDateTime;
    return tag.SaveToFile(fileName);
}

int RemoveOpusVorbisTagFromStream(TStream& stream, std::int32_t paddingSize) {
    TOpusTag tag;
    stream.SetPosition(0);
    tag.LoadFromStream(stream);
    if (tag.Format == ofUnknown) return oggNoCommentHeader;
    KeepOnlyEncoder(tag, paddingSize);
    return tag.SaveToStream(stream);
}
