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
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <system_error>
#include <vector>

namespace {

// A mapped save result that is no failure: written, no tag to write, nothing
// to write.
bool SaveSucceeded(int mapped) { return mapped == tagsSuccess || mapped == tagsNoTag || mapped == tagsNothingToWrite; }

// A mapped removal result that is no failure: removed, or the file holds no
// tag of that kind (none there, nothing to remove, and "not that kind of
// file" where the content is not known to be of the format's kind: there it
// means a damaged one).
bool RemovalSucceeded(int mapped, THoldsTag holds) {
    return SaveSucceeded(mapped) || (mapped == tagsWrongKind && holds != THoldsTag::Yes);
}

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

// An Ogg stream whose codec no format here writes (Speex, for one): its pages
// hold every byte, so nothing may be put in front of them or behind them.
bool OggOfAnotherCodec(TStream& content, int detected) {
    if (detected == dafOggFlac || detected == dafOggOpus || detected == dafOggVorbis || detected == dafOggTheora)
        return false;
    content.SetPosition(0);
    std::uint8_t magic[4];
    return ReadExactAt(content, GetLeadingID3v2TagSize(content), magic, 4) && std::memcmp(magic, "OggS", 4) == 0;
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
// holds either its old bytes or all of the new ones. The file is locked from
// the first read to the last write.
class TFileTransaction {
public:
    explicit TFileTransaction(const std::filesystem::path& fileName) : FFileName(fileName) {}

    // Opens and locks the file; tagsSuccess or the failure that ends the save.
    int Open() {
        try {
            FBase = OpenFileLocked(FFileName);
        } catch (const EFileLocked&) {
            return tagsNoExclusiveAccess;
        } catch (const EFOpenError&) {
            return tagsCannotOpen;
        } catch (const std::exception&) {
            return tagsUnknownError;
        }
        try {
            // Left by a killed save (no save of the file runs now); a
            // cut-short copy is finished first, before the bytes are read.
            RemoveStaleTempFiles(FFileName);
        } catch (const std::exception&) {
            return tagsWriteFailed;
        }
        try {
            FEdit = std::make_unique<TEditStream>(*FBase);
        } catch (const std::exception&) {
            return tagsException;
        }
        return tagsSuccess;
    }

    TStream& Content() { return *FEdit; }
    // A read of the file failed: whatever a codec made of it afterwards,
    // that failure is the save's result.
    bool ReadFailed() const { return FBase && FBase->ReadErrno() != 0; }

    // Asks the format's read-only question once; the refusal, if any.
    std::optional<int> Admit(const TTagFormat& format, const TTags& tags) {
        if (std::find(FAdmitted.begin(), FAdmitted.end(), &format) != FAdmitted.end()) return std::nullopt;
        const bool keepDate = format.KeepsFileDate && format.KeepsFileDate(tags);
        // Open() has cleared what killed saves left.
        auto session = std::make_unique<TFileWriteSession>(FFileName, keepDate, false);
        if (!session->MayWrite(format.ReadOnlyHook ? *format.ReadOnlyHook : TReadOnlyHookProc{}))
            return tagsNoExclusiveAccess;
        FSessions.push_back(std::move(session));
        FAdmitted.push_back(&format);
        return std::nullopt;
    }

    // Applies the edit; tagsSuccess or the failure.
    int Commit() {
        // A read that failed may have hidden a tag, a page or a block from a
        // codec: nothing is written on what it then made of the file.
        if (ReadFailed()) return tagsException;
        try {
            ApplyFileEdit(FFileName, *FEdit);
            return tagsSuccess;
        } catch (const EFileNotWritable&) {
            return tagsNoExclusiveAccess;
        } catch (const EFileChanged&) {
            return tagsNoExclusiveAccess;
        } catch (const EFileNotFlushed&) {
            return tagsWrittenNotOnDisk;
        } catch (const EReadError&) {
            return tagsException;
        } catch (const std::exception&) {
            return tagsWriteFailed;
        }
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
    // A load that could not read this file left nothing of its tags here:
    // written over, they would be lost.
    if (FLoadReadError != tagsSuccess && SameFile(fileName, FileName)) return FLoadReadError;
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
        return format.MapResult(format.Save(*this, fileName, true, &transaction->Content()));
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
            if (transaction && OggOfAnotherCodec(transaction->Content(), detected)) {
                outcome.Add(tagsWrongKind);
            } else {
                const std::vector<TTagType> formats = FormatsForContent(detected);
                done = writeRoute([&](TTagType t) { return Contains(formats, t); }, true);
            }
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
    const bool readFailed = transaction && transaction->ReadFailed();
    transaction.reset();
    if (PreserveFileDateTime && modified) SetFileModificationTime(fileName, *modified);
    return readFailed ? static_cast<int>(tagsException) : outcome.Result();
}

int TTags::SaveToStream(TStream& stream, bool buffered, TTagType tagType) {
    TSaveOutcome outcome;
    if (tagType == ttAutomatic) {
        const int detected = DetectAudioFormat(stream);
        if (OggOfAnotherCodec(stream, detected)) return tagsWrongKind;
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
    const TTagFormat* named = nullptr;
    if (tagType != ttAutomatic) {
        named = FindTagFormat(tagType);
        if (!named) return tagsUnknownError;
    }

    // Every format's removal goes into one change of the file; the first
    // failure ends the removal with the file as it was.
    TFileTransaction transaction(fileName);
    if (const int opened = transaction.Open(); opened != tagsSuccess) return opened;
    // The codecs' own defaults decide whether the file date is kept.
    const TTags defaults;
    auto removeOne = [&](const TTagFormat& format) -> int {
        if (const auto refused = transaction.Admit(format, defaults)) return *refused;
        return format.MapResult(format.RemoveFromStream(transaction.Content(), fileName));
    };
    // The result, and whether it ends the removal: the first failure, or
    // the result of the one format named.
    auto removeAll = [&]() -> std::pair<int, bool> {
        if (named) {
            const int mapped = removeOne(*named);
            return {mapped, !RemovalSucceeded(mapped, THoldsTag::Maybe)};
        }
        for (const TTagFormat& format : TagFormats()) {
            // An empty file holds no tag of any kind.
            if (transaction.Content().Size() == 0) break;
            const THoldsTag holds =
                format.HoldsTag ? format.HoldsTag(fileName, transaction.Content()) : THoldsTag::Maybe;
            if (holds == THoldsTag::No) continue;
            const int mapped = removeOne(format);
            if (!RemovalSucceeded(mapped, holds)) return {mapped, true};
            const TTagFormat* again = FindTagFormat(format.RemoveAgainAfter);
            if (mapped == tagsSuccess && again) {
                const int second = removeOne(*again);
                if (!RemovalSucceeded(second, THoldsTag::Maybe)) return {second, true};
            }
        }
        return {tagsSuccess, false};
    };
    const auto [result, failed] = removeAll();
    if (transaction.ReadFailed()) return tagsException;
    if (failed) return result;
    if (const int committed = transaction.Commit(); committed != tagsSuccess) return committed;
    return result;
}
