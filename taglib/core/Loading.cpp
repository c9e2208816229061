// Loading every format a file carries and merging them by priority.
#include "taglib/core/Tags.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/core/Detection.h"
#include "taglib/core/TagFormats.h"
#include "taglib/id3ape/EndTags.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <memory>

namespace {
// A codec that throws while loading counts as not loaded; the load goes on.
template <typename F>
void Guarded(F&& step) {
    try {
        step();
    } catch (...) {
    }
}

// Keeps a reader only when it recognised its stream.
template <typename TReader>
void KeepIfValid(std::unique_ptr<TReader>& reader) {
    if (reader && !reader->Valid()) reader.reset();
}

// The header readers the settings ask for, each from the start of the
// load's stream; a stream that fails throws.
void LoadAudioReaders(TTags& tags, bool wavPack, bool musePack, bool monkey, TStream* stream) {
    TSourceAudioAttributes& a = *tags.SourceAudioAttributes;
    // Tags before the audio, and tags after it.
    const std::int64_t leading = tags.ID3v2Tag.Size;
    const std::int64_t trailing =
        static_cast<std::int64_t>(tags.APEv2Tag.Size) + (tags.ID3v1Tag.Loaded ? kID3v1TagSize : 0);
    if (wavPack) {
        a.WAVPackAttributes = std::make_unique<TWAVPackfile>();
        stream->SetPosition(0);
        a.WAVPackAttributes->LoadFromStream(*stream, tags.APEv2Tag.Size);
        KeepIfValid(a.WAVPackAttributes);
    }
    if (musePack) {
        a.MusePackAttributes = std::make_unique<TMPEGplus>();
        stream->SetPosition(0);
        a.MusePackAttributes->LoadFromStream(*stream, leading, trailing);
        KeepIfValid(a.MusePackAttributes);
    }
    if (monkey) {
        a.MonkeyAttributes = std::make_unique<TMonkey>();
        stream->SetPosition(0);
        a.MonkeyAttributes->LoadFromStream(*stream, leading, trailing);
        KeepIfValid(a.MonkeyAttributes);
    }
}
}  // namespace

int TTags::LoadFromFile(const std::filesystem::path& fileName) {
    // One open serves the codecs that read this file. Only when it fails is
    // the name looked up again: a missing file (or a folder) gives 5, a file
    // that exists but cannot be opened loads nothing, as each codec would
    // have found on its own.
    std::unique_ptr<TLoadFileStream> file;
    try {
        file = std::make_unique<TLoadFileStream>(fileName);
    } catch (...) {
    }
    // With the file open, APEv2, ID3v1, FLAC, MP4, Ogg and WAV clear
    // themselves first thing in their load below.
    ClearBeforeLoad(file != nullptr);
    if (!file && !FileExists(fileName)) return tagsCannotOpen;
    // Every codec that keeps the name shares this one copy of it.
    const TFileName name(fileName);
    auto fromStart = [&]() -> TStream& {
        file->SetPosition(0);
        return *file;
    };

    if (file) Guarded([&] { APEv2Tag.LoadFromOpenFile(fromStart(), fileName); });
    if (file) Guarded([&] { ID3v1Tag.LoadFromOpenFile(fromStart(), fileName); });
    ID3v2Tag.ParseAudioAttributes = ParseAudioAttributes;
    ID3v2Tag.ParseCoverArts = ParseCoverArts;
    if (file) {
        Guarded([&] {
            ID3v2Tag.LoadFromOpenFile(fromStart(), name, true);
            ID3v2Tag.RemoveUnsynchronisationOnAllFrames();
            ID3v2Tag.DeCompressAllFrames();
        });
    }
    // Behind the ID3v2 reader, which brings the bytes at a leading tag's end
    // along with its last large read: FLAC looks for its header there.
    if (file) Guarded([&] { FlacTag.LoadFromOpenFile(fromStart(), name, true); });
    MP4Tag.ParseCoverArts = ParseCoverArts;
    if (file) {
        Guarded([&] {
            MP4Tag.LoadFromStream(fromStart(), true);
            MP4Tag.FileName = name;
        });
    }
    if (file) Guarded([&] { OggVorbisAndOpusTag.LoadFromOpenFile(fromStart(), fileName); });
    if (file) Guarded([&] { WAVTag.LoadFromOpenFile(fromStart(), fileName); });
    if (!ID3v2Tag.Loaded && !WAVTag.Loaded) {
        Guarded([&] {
            const int kind = file ? DetectAudioFormat(fromStart()) : dafUnknown;
            if (kind == dafUnknown) {
                if (file) WMATag.LoadFromOpenFile(fromStart(), fileName);
                else WMATag.LoadFromFile(fileName);
            }
        });
    }
    try {
        // The extension is looked at only when one of these readers is on.
        std::u16string extension;
        if (ParseWavPackAudioAttributes || ParseMusePackAudioAttributes || ParseMonkeyAudioAttributes)
            extension = AnsiUpperCase(FileNameText(fileName.extension()));
        const bool wavPack = ParseWavPackAudioAttributes && extension == u".WV";
        const bool musePack = ParseMusePackAudioAttributes && extension == u".MPC";
        const bool monkey = ParseMonkeyAudioAttributes && extension == u".APE";
        // The readers read the load's open file; one that cannot be had
        // fails the load.
        if ((wavPack || musePack || monkey) && !file) throw EStreamError("the file cannot be opened");
        LoadAudioReaders(*this, wavPack, musePack, monkey, file.get());
    } catch (...) {
        // Nothing half-read stays behind a failed load.
        Clear();
        return tagsCannotOpen;
    }

    FileName = name;
    // A file that could not be opened, or a read that failed, leaves the
    // codecs without what the file holds.
    if (!file) FLoadReadError = tagsCannotOpen;
    else if (file->ReadErrno() != 0) FLoadReadError = tagsException;
    Loaded = APEv2Tag.Loaded || FlacTag.Loaded || ID3v1Tag.Loaded || ID3v2Tag.Loaded || MP4Tag.FLoaded ||
             OggVorbisAndOpusTag.Loaded || WAVTag.Loaded || WMATag.Loaded;
    LoadTags();
    return tagsSuccess;
}

int TTags::LoadFromStream(TStream& stream, bool buffered) {
    Clear();
    Loaded = false;
    if (stream.Size() == 0) return tagsCannotOpen;

    Guarded([&] {
        stream.SetPosition(0);
        APEv2Tag.LoadFromStream(stream);
    });
    Guarded([&] {
        stream.SetPosition(0);
        FlacTag.LoadFromStream(stream, buffered);
    });
    Guarded([&] {
        stream.SetPosition(0);
        ID3v1Tag.LoadFromStream(stream);
    });
    Guarded([&] {
        stream.SetPosition(0);
        ID3v2Tag.LoadFromStream(stream, buffered);
        ID3v2Tag.RemoveUnsynchronisationOnAllFrames();
        ID3v2Tag.DeCompressAllFrames();
    });
    Guarded([&] {
        stream.SetPosition(0);
        MP4Tag.LoadFromStream(stream, buffered);
    });
    Guarded([&] {
        stream.SetPosition(0);
        OggVorbisAndOpusTag.LoadFromStream(stream);
    });
    Guarded([&] {
        stream.SetPosition(0);
        WAVTag.LoadFromStream(stream);
    });
    try {
        LoadAudioReaders(*this, ParseWavPackAudioAttributes, ParseMusePackAudioAttributes, ParseMonkeyAudioAttributes,
                         &stream);
    } catch (...) {
        Clear();
        return tagsCannotOpen;
    }

    FileName.clear();
    Loaded = APEv2Tag.Loaded || FlacTag.Loaded || ID3v1Tag.Loaded || ID3v2Tag.Loaded || MP4Tag.FLoaded ||
             OggVorbisAndOpusTag.Loaded || WAVTag.Loaded || WMATag.Loaded;
    LoadTags();
    return tagsSuccess;
}

int TTags::LoadFromMemory(const void* address, std::int64_t size) {
    if (!address || size <= 0) return tagsFileNotFoundOrNoData;
    // Reads stay inside [address, address + size): the stream knows the length.
    TReadMemoryStream stream(address, size);
    return LoadFromStream(stream, true);
}

void TTags::LoadTags() {
    // Lowest priority first, so that a higher one's items replace it.
    for (auto it = TagLoadPriority.rbegin(); it != TagLoadPriority.rend(); ++it) {
        const TTagFormat* format = FindTagFormat(*it);
        if (!format || !format->Loaded(*this)) continue;
        if (OnlyParseCoverArts && !format->MergeWhenOnlyCoverArts) continue;
        (this->*format->Merge)();
    }
}
