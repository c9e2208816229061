#include "taglib/core/TagFormats.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/core/Detection.h"
#include "taglib/core/ResultCodes.h"
#include "taglib/id3ape/EndTags.h"

#include <array>

namespace {

// What differs between the codec objects' own interfaces.
bool CodecLoaded(const TMP4Tag& codec) { return codec.FLoaded; }
template <typename TCodec>
bool CodecLoaded(const TCodec& codec) {
    return codec.Loaded;
}

std::int64_t CodecSize(const TAPEv2Tag& codec) { return codec.CalculateTagSize(); }
std::int64_t CodecSize(const TFlacTag& codec) { return codec.CalculateTagSize(true); }
std::int64_t CodecSize(const TID3v1Tag&) { return kID3v1TagSize; }
std::int64_t CodecSize(const TID3v2Tag& codec) { return codec.Size; }
std::int64_t CodecSize(const TMP4Tag& codec) { return codec.CalculateSize(); }
std::int64_t CodecSize(const TOpusTag& codec) { return codec.CalculateTagSize(true); }
std::int64_t CodecSize(const TWAVTag& codec) { return codec.Size; }
std::int64_t CodecSize(const TWMATag& codec) { return codec.CalculateTagSize(); }

// The row parts that only need the codec object, for the TTags member `Codec`.
template <auto Codec>
struct TCodecOps {
    static bool Loaded(const TTags& tags) { return CodecLoaded(tags.*Codec); }
    static void Clear(TTags& tags) { (tags.*Codec).Clear(); }
    static void Assign(TTags& target, TTags& source) { (target.*Codec).Assign(source.*Codec); }
    static std::int64_t Size(const TTags& tags) { return CodecSize(tags.*Codec); }
};

template <auto Codec>
constexpr TTagFormat Row(TTagType type, void (TTags::*merge)(), bool mergeWhenOnlyCoverArts,
                         void (TTags::*deleteFields)(const TTag&),
                         int (*save)(TTags&, const std::filesystem::path&, bool, TStream*), bool savesToStream,
                         int (*remove)(TStream&, const std::filesystem::path&), int (*mapResult)(int)) {
    using Ops = TCodecOps<Codec>;
    return TTagFormat{type,  &Ops::Loaded, &Ops::Clear, &Ops::Assign, &Ops::Size, merge,   mergeWhenOnlyCoverArts,
                      deleteFields, save, savesToStream, remove, nullptr, ttNone, mapResult};
}

// Yes when the content ends in an ID3v1 tag; content that cannot be read
// counts as having one, so that the removal runs and reports the failure.
THoldsTag HoldsID3v1Tag(const std::filesystem::path&, TStream& content) {
    try {
        return HasID3v1Tag(content) ? THoldsTag::Yes : THoldsTag::No;
    } catch (const std::exception&) {
        return THoldsTag::Yes;
    }
}

// The container codecs look for their tag only in content of their kind; a
// removal of every format then leaves an MP3 file to the ID3 and APE codecs.
// Content of no known kind is tried.
template <int... Kinds>
THoldsTag ContentOfKind(const std::filesystem::path&, TStream& content) {
    const int kind = DetectAudioFormat(content);
    if (kind == dafUnknown) return THoldsTag::Maybe;
    return ((kind == Kinds) || ...) ? THoldsTag::Yes : THoldsTag::No;
}

THoldsTag IsWMAExtension(const std::filesystem::path& fileName, TStream&) {
    const std::u16string ext = AnsiUpperCase(FileNameText(fileName.extension()));
    return ext == u".WMA" || ext == u".WMV" || ext == u".ASF" ? THoldsTag::Yes : THoldsTag::No;
}

std::array<TTagFormat, 8> MakeFormats() {
    using TPath = std::filesystem::path;
    std::array<TTagFormat, 8> rows = {
        Row<&TTags::APEv2Tag>(
            ttAPEv2, &TTags::LoadAPEv2Tags, true, &TTags::DeleteAPEv2Fields,
            [](TTags& t, const TPath& f, bool, TStream* s) { return t.SaveAPEv2Tag(f, s); }, true,
            [](TStream& s, const TPath&) { return RemoveAPEv2FromStream(s); }, &APEv2ResultToTagsResult),
        Row<&TTags::FlacTag>(
            ttFlac, &TTags::LoadFlacTags, true, &TTags::DeleteFlacFields,
            [](TTags& t, const TPath& f, bool b, TStream* s) { return t.SaveFlacTag(f, b, s); }, true,
            [](TStream& s, const TPath&) { return RemoveFlacTagFromStream(s, 0); }, &FlacResultToTagsResult),
        Row<&TTags::ID3v1Tag>(
            ttID3v1, &TTags::LoadID3v1Tags, false, &TTags::DeleteID3v1Fields,
            [](TTags& t, const TPath& f, bool, TStream* s) { return t.SaveID3v1Tag(f, s); }, true,
            [](TStream& s, const TPath&) { return RemoveID3v1FromStream(s); }, &ID3v1ResultToTagsResult),
        Row<&TTags::ID3v2Tag>(
            ttID3v2, &TTags::LoadID3v2Tags, true, &TTags::DeleteID3v2Fields,
            [](TTags& t, const TPath& f, bool b, TStream* s) { return t.SaveID3v2Tag(f, b, s); }, true,
            [](TStream& s, const TPath&) { return RemoveID3v2FromStream(s); }, &ID3v2ResultToTagsResult),
        Row<&TTags::MP4Tag>(
            ttMP4, &TTags::LoadMP4Tags, true, &TTags::DeleteMP4Fields,
            [](TTags& t, const TPath& f, bool b, TStream* s) { return t.SaveMP4Tag(f, b, s); }, true,
            [](TStream& s, const TPath&) { return RemoveMP4TagFromStream(s, false, true, true, 0); },
            &MP4ResultToTagsResult),
        Row<&TTags::OggVorbisAndOpusTag>(
            ttOpusVorbis, &TTags::LoadOggVorbisAndOpusTags, true, &TTags::DeleteOggFields,
            [](TTags& t, const TPath& f, bool, TStream* s) { return t.SaveOggVorbisAndOpusTag(f, s); }, true,
            [](TStream& s, const TPath&) { return RemoveOpusVorbisTagFromStream(s, 0); }, &OggResultToTagsResult),
        Row<&TTags::WAVTag>(
            ttWAV, &TTags::LoadWAVTags, false, &TTags::DeleteWAVFields,
            [](TTags& t, const TPath& f, bool, TStream* s) { return t.SaveWAVTag(f, s); }, true,
            // Saving an empty tag drops the INFO list, bext and cart chunks.
            [](TStream& s, const TPath&) { return TWAVTag().SaveToFileContent(s); }, &WAVResultToTagsResult),
        Row<&TTags::WMATag>(
            ttWMA, &TTags::LoadWMATags, true, &TTags::DeleteWMAFields,
            [](TTags& t, const TPath& f, bool, TStream* s) {
                if (!s) return t.SaveWMATag(f);
                t.PrepareWMATag();
                return t.WMATag.SaveToStream(*s, f);
            },
            false, &RemoveWMATagFromStream, &WMAResultToTagsResult),
    };
    // The ID3v1 remover reports "no tag" as a failure, so it is asked first;
    // an APEv2 tag in front of a Lyrics3 block is found only once the block
    // and the ID3v1 tag behind it are gone.
    rows[2].HoldsTag = &HoldsID3v1Tag;
    rows[2].RemoveAgainAfter = ttAPEv2;
    rows[7].HoldsTag = &IsWMAExtension;
    rows[1].HoldsTag = &ContentOfKind<dafFlac, dafOggFlac>;
    rows[4].HoldsTag = &ContentOfKind<dafMP4>;
    rows[5].HoldsTag = &ContentOfKind<dafOggOpus, dafOggVorbis, dafOggTheora>;
    rows[6].HoldsTag = &ContentOfKind<dafRIFFWAVE, dafRF64>;
    // The WAV codec reads every WAVE file; only one with INFO, bext or cart
    // chunks carries its tag, so that a save of an untagged one goes by its
    // content (ID3v2 chunk and WAV chunks).
    rows[6].Loaded = [](const TTags& t) { return t.WAVTag.CarriesTag(); };

    rows[0].ReadOnlyHook = &APEv2ReadOnlyHook;
    rows[0].KeepsFileDate = [](const TTags& t) { return t.APEv2Tag.PreserveFileDateTime; };
    rows[1].ReadOnlyHook = &FlacReadOnlyHook;
    rows[1].KeepsFileDate = [](const TTags& t) { return t.FlacTag.PreserveFileDateTime; };
    rows[2].ReadOnlyHook = &ID3v1ReadOnlyHook;
    rows[2].KeepsFileDate = [](const TTags& t) { return t.ID3v1Tag.PreserveFileDateTime; };
    rows[3].ReadOnlyHook = &ID3v2ReadOnlyHook;
    rows[3].KeepsFileDate = [](const TTags& t) { return t.ID3v2Tag.PreserveFileDateTime; };
    rows[4].KeepsFileDate = [](const TTags& t) { return t.MP4Tag.PreserveFileDateTime; };
    rows[5].ReadOnlyHook = &OggReadOnlyHook;
    rows[5].KeepsFileDate = [](const TTags& t) { return t.OggVorbisAndOpusTag.PreserveFileDateTime; };
    rows[6].ReadOnlyHook = &WAVReadOnlyHook;
    rows[6].KeepsFileDate = [](const TTags& t) { return t.WAVTag.PreserveFileDateTime; };
    rows[7].ReadOnlyHook = &WMAReadOnlyHook;
    rows[7].KeepsFileDate = [](const TTags& t) { return t.WMATag.PreserveFileDateTime; };
    return rows;
}

}  // namespace

std::span<const TTagFormat> TagFormats() {
    static const std::array<TTagFormat, 8> formats = MakeFormats();
    return formats;
}

const TTagFormat* FindTagFormat(TTagType tagType) {
    const std::span<const TTagFormat> rows = TagFormats();
    // The rows stand in the order of their types; every merge asks.
    const auto at = static_cast<std::size_t>(tagType) - static_cast<std::size_t>(ttAPEv2);
    if (at < rows.size() && rows[at].Type == tagType) return &rows[at];
    for (const TTagFormat& row : rows)
        if (row.Type == tagType) return &row;
    return nullptr;
}
