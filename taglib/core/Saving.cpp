// Saving a container into the formats of a file or stream, and removing tags
// from a file.
#include "taglib/core/Tags.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/core/Detection.h"
#include "taglib/core/ResultCodes.h"
#include "taglib/core/TagFormats.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// A mapped save result that is no failure: written, no tag to write, nothing
// to write.
bool SaveSucceeded(int mapped) { return mapped == tagsSuccess || mapped == tagsNoTag || mapped == tagsNothingToWrite; }

// A mapped removal result that is no failure: removed, or the file holds no
// tag of that kind (none there, nothing to remove, not that kind of file).
bool RemovalSucceeded(int mapped) { return SaveSucceeded(mapped) || mapped == tagsWrongKind; }

// What the writes of one save came to. The result is the first failure, so
// that a later success cannot hide a format that was not written; without a
// failure it is the last format's result.
class TSaveOutcome {
public:
    void Add(int mapped) {
        FLast = mapped;
        if (!FFailure && !SaveSucceeded(mapped)) FFailure = mapped;
    }
    int Result() const {
        if (FFailure) return *FFailure;
        return FLast.value_or(tagsUnknownError);
    }

private:
    std::optional<int> FLast;
    std::optional<int> FFailure;
};

// The formats written for each kind of detected content.
std::vector<TTagType> FormatsForContent(int detected) {
    switch (detected) {
        case dafMonkeysAudio:
        case dafOptimFROG:
        case dafMusepack:
        case dafWavPack:
            return {ttAPEv2};
        case dafFlac:
        case dafOggFlac:
            return {ttFlac};
        case dafMPEG:
        case dafAIFF:
        case dafAIFC:
        case dafDSDIFF:
        case dafDSF:
            return {ttID3v2};
        case dafRIFFWAVE:
        case dafRF64:
            return {ttID3v2, ttWAV};
        case dafMP4:
            return {ttMP4};
        case dafOggOpus:
        case dafOggVorbis:
        case dafOggTheora:
            return {ttOpusVorbis};
        default:
            return {};
    }
}

// Both names lead to the same file. File names are case-sensitive here, so
// names that differ only in case are different files.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

bool FormatLoaded(const TTags& tags, TTagType tagType) {
    const TTagFormat* format = FindTagFormat(tagType);
    return format && format->Loaded(tags);
}

// A save of one format names ID3v1 or its Lyrics3 v2 block alike.
const TTagFormat* SaveFormat(TTagType tagType) { return FindTagFormat(tagType == ttLyrics2 ? ttID3v1 : tagType); }

// Removes the tag of one format; the mapped result.
int RemoveFormat(const TTagFormat& format, const std::filesystem::path& fileName) {
    return format.MapResult(format.Remove(fileName));
}

bool Contains(const std::vector<TTagType>& formats, TTagType t) {
    return std::find(formats.begin(), formats.end(), t) != formats.end();
}

// Writes one format into the file (stream null) or the stream; the mapped
// result.
int WriteFormat(TTags& tags, const TTagFormat& format, const std::filesystem::path& fileName, bool buffered,
                TStream* stream) {
    if (stream && !format.SavesToStream) return tagsWrongKind;
    return format.MapResult(format.Save(tags, fileName, buffered, stream));
}

}  // namespace

int TTags::SaveToFile(const std::filesystem::path& fileName, TTagType tagType) {
    const std::optional<timespec> modified = GetFileModificationTime(fileName);
    TSaveOutcome outcome;

    // Writes the wanted formats in order; true when one of them (ID3v1 aside)
    // was written with success.
    auto writeRoute = [&](auto&& wanted, bool dropAudioFrames) {
        bool done = false;
        for (const TTagFormat& format : TagFormats()) {
            const TTagType t = format.Type;
            if (!wanted(t)) continue;
            if (t == ttID3v2 && dropAudioFrames) {
                // Frames that describe the audio of the file loaded, which
                // need not be this one's.
                for (std::u16string_view id : {u"SEFC", u"SESC", u"TLEN"}) ID3v2Tag.DeleteFrame(id);
            }
            const int mapped = WriteFormat(*this, format, fileName, true, nullptr);
            outcome.Add(mapped);
            if (mapped == tagsSuccess && t != ttID3v1) done = true;
        }
        return done;
    };

    if (tagType == ttAutomatic) {
        // (a) The file that was loaded: every format it carried.
        bool done = SameFile(fileName, FileName) && writeRoute([&](TTagType t) { return FormatLoaded(*this, t); }, false);
        // (b) What its content calls for.
        if (!done) {
            const std::vector<TTagType> formats = FormatsForContent(DetectAudioFormat(fileName));
            done = writeRoute([&](TTagType t) { return Contains(formats, t); }, true);
        }
        // (c) What its extension calls for, whatever that gives.
        if (!done) {
            const std::uint16_t formats = TagTypesByExtension(fileName);
            writeRoute([&](TTagType t) { return (formats & TagTypeBit(t)) != 0; }, false);
        }
    } else if (const TTagFormat* format = SaveFormat(tagType)) {
        outcome.Add(WriteFormat(*this, *format, fileName, true, nullptr));
    }

    if (PreserveFileDateTime && modified) SetFileModificationTime(fileName, *modified);
    return outcome.Result();
}

int TTags::SaveToStream(TStream& stream, bool buffered, TTagType tagType) {
    TSaveOutcome outcome;
    if (tagType == ttAutomatic) {
        const int detected = DetectAudioFormat(stream);
        // The comments of a video stream are not written through a stream.
        const std::vector<TTagType> formats = detected == dafOggTheora ? std::vector<TTagType>{} : FormatsForContent(detected);
        for (const TTagFormat& format : TagFormats())
            if (Contains(formats, format.Type)) outcome.Add(WriteFormat(*this, format, {}, buffered, &stream));
    } else if (const TTagFormat* format = SaveFormat(tagType)) {
        outcome.Add(WriteFormat(*this, *format, {}, buffered, &stream));
    }
    return outcome.Result();
}

int RemoveTagFromFile(const std::filesystem::path& fileName, TTagType tagType) {
    if (!FileExists(fileName)) return tagsFileNotFoundOrNoData;
    if (tagType != ttAutomatic) {
        const TTagFormat* format = FindTagFormat(tagType);
        return format ? RemoveFormat(*format, fileName) : static_cast<int>(tagsUnknownError);
    }

    // Every format; the first failure is the result.
    std::optional<int> failure;
    auto note = [&](int mapped) {
        if (!failure && !RemovalSucceeded(mapped)) failure = mapped;
        return mapped;
    };
    for (const TTagFormat& format : TagFormats()) {
        if (format.MayHoldTag && !format.MayHoldTag(fileName)) continue;
        if (note(RemoveFormat(format, fileName)) != tagsSuccess || format.RemoveAgainAfter == ttNone) continue;
        if (const TTagFormat* again = FindTagFormat(format.RemoveAgainAfter)) note(RemoveFormat(*again, fileName));
    }
    return failure.value_or(tagsSuccess);
}
