// Saving a container into the formats of a file or stream, and removing tags
// from a file.
#include "taglib/core/Tags.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/core/Detection.h"
#include "taglib/core/ResultCodes.h"
#include "taglib/id3ape/EndTags.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// The order in which several formats are written or removed.
constexpr TTagType kFormatOrder[] = {ttAPEv2, ttFlac, ttID3v1, ttID3v2, ttMP4, ttOpusVorbis, ttWAV, ttWMA};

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

// True when the file ends in an ID3v1 tag; a file that cannot be read counts
// as having one, so that the removal runs and reports the failure.
bool MayHoldID3v1Tag(const std::filesystem::path& fileName) {
    try {
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return HasID3v1Tag(file);
    } catch (const std::exception&) {
        return true;
    }
}

// Removes the tag of one format; the mapped result.
int RemoveFormat(const std::filesystem::path& fileName, TTagType tagType) {
    switch (tagType) {
        case ttAPEv2:
            return APEv2ResultToTagsResult(RemoveAPEv2FromFile(fileName, APEv2DefaultSettings.PreserveFileDateTime));
        case ttFlac:
            return FlacResultToTagsResult(RemoveFlacTagFromFile(fileName, 0, false));
        case ttID3v1:
            return ID3v1ResultToTagsResult(RemoveID3v1FromFile(fileName, ID3v1DefaultSettings.PreserveFileDateTime));
        case ttID3v2:
            return ID3v2ResultToTagsResult(RemoveID3v2FromFile(fileName, ID3v2DefaultSettings.PreserveFileDateTime));
        case ttMP4:
            return MP4ResultToTagsResult(RemoveMP4TagFromFile(fileName, false, true, true, 0, MP4DefaultPreserveFileDateTime));
        case ttOpusVorbis:
            return OggResultToTagsResult(RemoveOpusVorbisTagFromFile(fileName, 0, false));
        case ttWAV:
            return WAVResultToTagsResult(RemoveWAVTagFromFile(fileName, false));
        case ttWMA: {
            // The WMA codec removes by saving an emptied attribute set.
            TWMATag wma;
            wma.LoadFromFile(fileName);
            wma.Clear();
            return WMAResultToTagsResult(wma.SaveToFile(fileName));
        }
        default:
            return tagsUnknownError;
    }
}

bool IsWMAExtension(const std::filesystem::path& fileName) {
    const std::u16string ext = AnsiUpperCase(Utf8ToUtf16(fileName.extension().native()));
    return ext == u".WMA" || ext == u".WMV" || ext == u".ASF";
}

bool FormatLoaded(const TTags& tags, TTagType tagType) {
    switch (tagType) {
        case ttAPEv2: return tags.APEv2Tag.Loaded;
        case ttFlac: return tags.FlacTag.Loaded;
        case ttID3v1: return tags.ID3v1Tag.Loaded;
        case ttID3v2: return tags.ID3v2Tag.Loaded;
        case ttMP4: return tags.MP4Tag.FLoaded;
        case ttOpusVorbis: return tags.OggVorbisAndOpusTag.Loaded;
        case ttWAV: return tags.WAVTag.Loaded;
        case ttWMA: return tags.WMATag.Loaded;
        default: return false;
    }
}

bool Contains(const std::vector<TTagType>& formats, TTagType t) {
    return std::find(formats.begin(), formats.end(), t) != formats.end();
}

// Writes one format into the file (stream null) or the stream; the mapped
// result.
int WriteFormat(TTags& tags, TTagType tagType, const std::filesystem::path& fileName, bool buffered, TStream* stream) {
    switch (tagType) {
        case ttAPEv2:
            return APEv2ResultToTagsResult(tags.SaveAPEv2Tag(fileName, stream));
        case ttFlac:
            return FlacResultToTagsResult(tags.SaveFlacTag(fileName, buffered, stream));
        case ttID3v1:
        case ttLyrics2:
            return ID3v1ResultToTagsResult(tags.SaveID3v1Tag(fileName, stream));
        case ttID3v2:
            return ID3v2ResultToTagsResult(tags.SaveID3v2Tag(fileName, buffered, stream));
        case ttMP4:
            return MP4ResultToTagsResult(tags.SaveMP4Tag(fileName, buffered, stream));
        case ttOpusVorbis:
            return OggResultToTagsResult(tags.SaveOggVorbisAndOpusTag(fileName, stream));
        case ttWAV:
            return WAVResultToTagsResult(tags.SaveWAVTag(fileName, stream));
        case ttWMA:
            // The WMA runtime edits files only.
            return stream ? static_cast<int>(tagsWrongKind) : WMAResultToTagsResult(tags.SaveWMATag(fileName));
        default:
            return tagsUnknownError;
    }
}

bool IsSingleFormat(TTagType tagType) {
    switch (tagType) {
        case ttAPEv2:
        case ttFlac:
        case ttID3v1:
        case ttID3v2:
        case ttMP4:
        case ttOpusVorbis:
        case ttWAV:
        case ttWMA:
        case ttLyrics2:
            return true;
        default:
            return false;
    }
}

}  // namespace

int TTags::SaveToFile(const std::filesystem::path& fileName, TTagType tagType) {
    const std::optional<timespec> modified = GetFileModificationTime(fileName);
    TSaveOutcome outcome;

    // Writes the wanted formats in order; true when one of them (ID3v1 aside)
    // was written with success.
    auto writeRoute = [&](auto&& wanted, bool dropAudioFrames) {
        bool done = false;
        for (const TTagType t : kFormatOrder) {
            if (!wanted(t)) continue;
            if (t == ttID3v2 && dropAudioFrames) {
                // Frames that describe the audio of the file loaded, which
                // need not be this one's.
                for (std::u16string_view id : {u"SEFC", u"SESC", u"TLEN"}) ID3v2Tag.DeleteFrame(id);
            }
            const int mapped = WriteFormat(*this, t, fileName, true, nullptr);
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
    } else if (IsSingleFormat(tagType)) {
        outcome.Add(WriteFormat(*this, tagType, fileName, true, nullptr));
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
        for (const TTagType t : kFormatOrder)
            if (Contains(formats, t)) outcome.Add(WriteFormat(*this, t, {}, buffered, &stream));
    } else if (IsSingleFormat(tagType)) {
        outcome.Add(WriteFormat(*this, tagType, {}, buffered, &stream));
    }
    return outcome.Result();
}

int RemoveTagFromFile(const std::filesystem::path& fileName, TTagType tagType) {
    if (!FileExists(fileName)) return tagsFileNotFoundOrNoData;
    if (tagType != ttAutomatic) {
        const bool removable = IsSingleFormat(tagType) && tagType != ttLyrics2;
        return removable ? RemoveFormat(fileName, tagType) : static_cast<int>(tagsUnknownError);
    }

    // Every format; the first failure is the result.
    std::optional<int> failure;
    auto note = [&](int mapped) {
        if (!failure && !RemovalSucceeded(mapped)) failure = mapped;
        return mapped;
    };
    note(RemoveFormat(fileName, ttAPEv2));
    note(RemoveFormat(fileName, ttFlac));
    // The ID3v1 remover reports "no tag" as a failure; ask first.
    if (MayHoldID3v1Tag(fileName) && note(RemoveFormat(fileName, ttID3v1)) == tagsSuccess) {
        // An APEv2 tag in front of a Lyrics3 block is found only once the
        // block and the ID3v1 tag behind it are gone.
        note(RemoveFormat(fileName, ttAPEv2));
    }
    for (const TTagType t : {ttID3v2, ttMP4, ttOpusVorbis, ttWAV}) note(RemoveFormat(fileName, t));
    if (IsWMAExtension(fileName)) note(RemoveFormat(fileName, ttWMA));
    return failure.value_or(tagsSuccess);
}
