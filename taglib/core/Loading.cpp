// Loading every format a file carries and merging them by priority.
#include "taglib/core/Tags.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/core/Detection.h"
#include "taglib/core/TagFormats.h"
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
}  // namespace

int TTags::LoadFromFile(const std::filesystem::path& fileName) {
    Clear();
    Loaded = false;

    // One open serves the codecs that read this file. Only when it fails is
    // the name looked up again: a missing file (or a folder) gives 5, a file
    // that exists but cannot be opened loads nothing, as each codec would
    // have found on its own.
    std::unique_ptr<TLoadFileStream> file;
    try {
        file = std::make_unique<TLoadFileStream>(fileName);
    } catch (...) {
        if (!FileExists(fileName)) return tagsCannotOpen;
    }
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
            ID3v2Tag.LoadFromOpenFile(fromStart(), fileName, true);
            ID3v2Tag.RemoveUnsynchronisationOnAllFrames();
            ID3v2Tag.DeCompressAllFrames();
        });
    }
    // Behind the ID3v2 tag, whose reading brought the first bytes there along.
    if (file) Guarded([&] { FlacTag.LoadFromOpenFile(fromStart(), fileName, true); });
    MP4Tag.ParseCoverArts = ParseCoverArts;
    if (file) {
        Guarded([&] {
            MP4Tag.LoadFromStream(fromStart(), true);
            MP4Tag.FileName = fileName;
        });
    }
    if (file) Guarded([&] { OggVorbisAndOpusTag.LoadFromOpenFile(fromStart(), fileName); });
    Guarded([&] { WAVTag.LoadFromFile(fileName); });
    if (!ID3v2Tag.Loaded && !WAVTag.Loaded) {
        Guarded([&] {
            const int kind = file ? DetectAudioFormat(fromStart()) : dafUnknown;
            if (kind == dafUnknown) WMATag.LoadFromFile(fileName);
        });
    }

    FileName = fileName;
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
