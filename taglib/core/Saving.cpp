// Saving a container into the formats of a file or stream, and removing tags
// from a file.
#include "taglib/core/Tags.h"

#include "platform/rtl/EditStream.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/core/Detection.h"
#include "taglib/core/MappingHelpers.h"
#include "taglib/core/ResultCodes.h"
#include "taglib/core/TagFormats.h"
#include "taglib/id3ape/FileWriteSession.h"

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
    // The first failure ends a save: nothing more is written.
    bool Failed() const { return FFailure.has_value(); }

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

// One save or removal of an existing file: every format writes into one edit
// of the file's bytes, which is applied once at the end, so that the file
// holds either its old bytes or all of the new ones.
class TFileTransaction {
public:
    explicit TFileTransaction(const std::filesystem::path& fileName) : FFileName(fileName) {}

    // Opens the file; tagsSuccess or the failure that ends the save.
    int Open() {
        try {
            // Left by a killed save; a cut-short copy is finished first,
            // before the bytes are read.
            RemoveStaleTempFiles(FFileName);
        } catch (const std::exception&) {
            return tagsWriteFailed;
        }
        try {
            FBase = std::make_unique<TFileStream>(FFileName, TFileMode::fmOpenRead);
            FEdit = std::make_unique<TEditStream>(*FBase);
            return tagsSuccess;
        } catch (const EFOpenError&) {
            return tagsCannotOpen;
        } catch (const std::exception&) {
            return tagsUnknownError;
        }
    }

    TStream& Content() { return *FEdit; }

    // Asks the format's read-only question once; the mapped refusal, if any.
    std::optional<int> Admit(const TTagFormat& format, const TTags& tags) {
        if (std::find(FAdmitted.begin(), FAdmitted.end(), &format) != FAdmitted.end()) return std::nullopt;
        const bool keepDate = format.KeepsFileDate && format.KeepsFileDate(tags);
        // Open() has cleared what killed saves left.
        auto session = std::make_unique<TFileWriteSession>(FFileName, keepDate, false);
        if (!session->MayWrite(format.ReadOnlyHook ? *format.ReadOnlyHook : TReadOnlyHookProc{}))
            return format.MapResult(format.ReadOnlyResult);
        FSessions.push_back(std::move(session));
        FAdmitted.push_back(&format);
        return std::nullopt;
    }

    // Applies the edit; tagsSuccess or the mapped failure.
    int Commit() {
        try {
            ApplyFileEdit(FFileName, *FEdit);
            return tagsSuccess;
        } catch (const EFileNotWritable&) {
            const TTagFormat* first = FAdmitted.empty() ? nullptr : FAdmitted.front();
            return first ? first->MapResult(first->ReadOnlyResult) : static_cast<int>(tagsUnknownError);
        } catch (const std::exception&) {
            return tagsWriteFailed;
        }
    }

    // Applies what is pending and starts over on the file as it then is, for
    // a codec that writes files only.
    int CommitAndReopen() {
        const int committed = Commit();
        if (committed != tagsSuccess) return committed;
        FEdit.reset();
        FBase.reset();
        return Open();
    }

private:
    std::filesystem::path FFileName;
    std::unique_ptr<TFileStream> FBase;
    std::unique_ptr<TEditStream> FEdit;
    // Restore the modification time and read-only attribute when they end.
    std::vector<std::unique_ptr<TFileWriteSession>> FSessions;
    std::vector<const TTagFormat*> FAdmitted;
};

}  // namespace

int TTags::SaveToFile(const std::filesystem::path& fileName, TTagType tagType) {
    const std::optional<timespec> modified = GetFileModificationTime(fileName);
    TSaveOutcome outcome;
    // A missing file has no old bytes to keep: the first codec creates it.
    std::optional<TFileTransaction> transaction;
    if (FileExists(fileName)) {
        transaction.emplace(fileName);
        if (const int opened = transaction->Open(); opened != tagsSuccess) return opened;
    }

    auto writeOne = [&](const TTagFormat& format) -> int {
        if (!transaction) return WriteFormat(*this, format, fileName, true, nullptr);
        if (const auto refused = transaction->Admit(format, *this)) return *refused;
        if (format.SavesToStream) return WriteFormat(*this, format, {}, true, &transaction->Content());
        if (const int committed = transaction->CommitAndReopen(); committed != tagsSuccess) return committed;
        const int mapped = WriteFormat(*this, format, fileName, true, nullptr);
        if (const int reopened = transaction->Open(); reopened != tagsSuccess && SaveSucceeded(mapped)) return reopened;
        return mapped;
    };

    // Writes the wanted formats in order; true when one of them (ID3v1 aside)
    // was written with success.
    auto writeRoute = [&](auto&& wanted, bool dropAudioFrames) {
        bool done = false;
        for (const TTagFormat& format : TagFormats()) {
            if (outcome.Failed()) break;
            const TTagType t = format.Type;
            if (!wanted(t)) continue;
            if (t == ttID3v2 && dropAudioFrames) {
                // Frames that describe the audio of the file loaded, which
                // need not be this one's.
                for (std::u16string_view id : {u"SEFC", u"SESC", u"TLEN"}) ID3v2Tag.DeleteFrame(id);
            }
            const int mapped = writeOne(format);
            outcome.Add(mapped);
            if (mapped == tagsSuccess && t != ttID3v1) done = true;
        }
        return done;
    };

    if (tagType == ttAutomatic) {
        // (a) The file that was loaded: every format it carried, and in a
        // WAVE file the one that holds what those cannot.
        bool done = SameFile(fileName, FileName) && writeRoute([&](TTagType t) {
            return FormatLoaded(*this, t) || WAVFileAlsoNeeds(*this, t);
        }, false);
        // (b) What its content calls for, as the save so far leaves it.
        if (!done && !outcome.Failed()) {
            const int detected =
                transaction ? DetectAudioFormat(transaction->Content()) : DetectAudioFormat(fileName);
            const std::vector<TTagType> formats = FormatsForContent(detected);
            done = writeRoute([&](TTagType t) { return Contains(formats, t); }, true);
        }
        // (c) What its extension calls for, whatever that gives.
        if (!done && !outcome.Failed()) {
            const std::uint16_t formats = TagTypesByExtension(fileName);
            writeRoute([&](TTagType t) { return (formats & TagTypeBit(t)) != 0; }, false);
        }
    } else if (const TTagFormat* format = SaveFormat(tagType)) {
        outcome.Add(writeOne(*format));
    }

    if (transaction && !outcome.Failed()) {
        const int committed = transaction->Commit();
        if (committed != tagsSuccess) outcome.Add(committed);
    }
    transaction.reset();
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
            if (!outcome.Failed() && Contains(formats, format.Type))
                outcome.Add(WriteFormat(*this, format, {}, buffered, &stream));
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

    // Every format that can be cut from the bytes goes in one change of the
    // file; the first failure ends the removal with the file as it was.
    std::vector<const TTagFormat*> fileOnly;
    {
        TFileTransaction transaction(fileName);
        if (const int opened = transaction.Open(); opened != tagsSuccess) return opened;
        // The codecs' own defaults decide whether the file date is kept.
        const TTags defaults;
        auto removeOne = [&](const TTagFormat& format) -> int {
            if (const auto refused = transaction.Admit(format, defaults)) return *refused;
            return format.MapResult(format.RemoveFromStream(transaction.Content()));
        };
        for (const TTagFormat& format : TagFormats()) {
            if (format.MayHoldTag && !format.MayHoldTag(fileName, transaction.Content())) continue;
            if (!format.RemoveFromStream) {
                fileOnly.push_back(&format);
                continue;
            }
            const int mapped = removeOne(format);
            if (!RemovalSucceeded(mapped)) return mapped;
            const TTagFormat* again = FindTagFormat(format.RemoveAgainAfter);
            if (mapped == tagsSuccess && again && again->RemoveFromStream) {
                const int second = removeOne(*again);
                if (!RemovalSucceeded(second)) return second;
            }
        }
        if (const int committed = transaction.Commit(); committed != tagsSuccess) return committed;
    }
    // Formats whose codecs change files only, each on its own.
    for (const TTagFormat* format : fileOnly) {
        const int mapped = RemoveFormat(*format, fileName);
        if (!RemovalSucceeded(mapped)) return mapped;
    }
    return tagsSuccess;
}
