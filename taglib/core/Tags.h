// The format-independent view of one file's metadata: generic items, cover
// pictures and the codec objects they were merged from.
#pragma once

#include "platform/rtl/BlockCache.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "taglib/containers/Flac.h"
#include "taglib/containers/MP4.h"
#include "taglib/containers/Ogg.h"
#include "taglib/containers/WAV.h"
#include "taglib/containers/WMA.h"
#include "taglib/core/AudioAttributes.h"
#include "taglib/core/TagTypes.h"
#include "taglib/id3ape/APEv2.h"
#include "taglib/id3ape/ID3v1.h"
#include "taglib/id3ape/ID3v2.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

class TTags;

// Hashing and comparing item names with the ASCII letters' case ignored, as
// item names compare.
struct TNameHash {
    std::size_t operator()(std::u16string_view name) const {
        // 64 bits wide for 32-bit builds too.
        std::uint64_t h = 14695981039346656037ull;
        for (char16_t c : name) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
            h = (h ^ c) * 1099511628211ull;
        }
        return static_cast<std::size_t>(h);
    }
};
struct TNameEqual {
    bool operator()(std::u16string_view a, std::u16string_view b) const;
};
using TNameSet = std::unordered_set<std::u16string, TNameHash, TNameEqual>;

// Base of the objects a caller parks in TTags::User1 / User2.
class TObject {
public:
    virtual ~TObject() = default;
};

// One generic item.
class TTag {
public:
    explicit TTag(TTags* parent) : Parent(parent) {}
    // Every load makes and frees many: their memory is kept per thread.
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TTag)>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { TBlockCache<sizeof(TTag)>::Give(block, size); }

    void Clear();
    // Copies Name, Value, Language and Description only.
    bool Assign(const TTag* tag);
    // Value := for each entry "name CR LF value CR LF".
    bool SetAsList(const TStringList& list);
    // Pairs of lines of Value as name=value entries (an odd last line is dropped).
    bool GetList(TStringList& list) const;
    int GetIndex() const;
    int Index() const { return GetIndex(); }
    // Out of the parent's list only; no codec object is touched.
    bool Remove();
    // Out of the list and out of every codec object that holds it.
    bool Delete();

    std::u16string Name;
    std::u16string Value;
    std::u16string SortWith;
    std::u16string Language;
    std::u16string Description;
    TExtTagType ExtTagType = TExtTagType::ettUnknown;
    // The kind of the item this one was copied from: Assign copies no
    // kind, yet deleting the copy must still find the frames it came from.
    TExtTagType AssignedExtTagType = TExtTagType::ettUnknown;
    // The language and description of the ID3v2 comment or lyrics frame the
    // item was loaded from (FromContentFrame), so that a save replaces that
    // frame when either was changed.
    std::u16string FrameLanguage;
    std::u16string FrameDescription;
    bool FromContentFrame = false;
    TTags* Parent;
    bool AlreadyParsed = false;
};

// One picture; its bytes are held in memory.
class TCoverArt {
public:
    explicit TCoverArt(TTags* parent) : Parent(parent) {}

    void Clear();
    bool Assign(const TCoverArt* coverArt);
    int GetIndex() const;
    int Index() const { return GetIndex(); }
    bool Delete();

    std::u16string Name;
    TMemoryStream Stream;
    std::u16string Description;
    std::uint32_t CoverType = 0;
    std::u16string MIMEType;
    TTagPictureFormat PictureFormat = TTagPictureFormat::tpfUnknown;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t ColorDepth = 0;
    std::uint32_t NoOfColors = 0;
    TTags* Parent;
    bool AlreadyParsed = false;
};

// The library-wide defaults that every new container copies.
struct TTagsDefaultSettings {
    bool UpperCaseFieldNamesToWrite = true;
    std::uint32_t PaddingToWrite = 4096;
    bool ParseOggPlayTime = false;
    bool ParseWavPackAudioAttributes = false;
    bool ParseMusePackAudioAttributes = false;
    bool ParseMonkeyAudioAttributes = false;
    bool ParseAudioAttributes = true;
    bool ParseCoverArts = true;
    bool MP4KeepPadding = true;
    bool ID3v2WriteUTF8Text = false;
    bool PreserveFileDateTime = false;
};
extern TTagsDefaultSettings TagsDefaultSettings;
extern TTagPriority DefaultTagLoadPriority;

class TTags {
public:
    TTags();
    ~TTags();
    TTags(const TTags&) = delete;
    TTags& operator=(const TTags&) = delete;

    // Empties items, pictures and codec objects; keeps settings, priority, User1/User2.
    void Clear();
    // Clear without the codecs that LoadFromFile's readers clear themselves
    // as their load begins; all of them when no file reaches them.
    void ClearBeforeLoad(bool codecsClearThemselves);
    bool Assign(TTags& source, bool coverArtsToo = true);
    void ReSetAlreadyParsedState();
    // Sum of the tag sizes of the formats that loaded.
    std::int64_t GetSize() const;
    std::int64_t Size() const { return GetSize(); }

    // --- items ---
    TTag* Add(std::u16string_view name);
    // The item of that name: the first, except for COMMENT, where it is the
    // comment with an empty description (in English, else the first such),
    // else the first comment.
    int Exists(std::u16string_view name) const;
    TTag* Tag(std::u16string_view name) const;
    int TypeCount(std::u16string_view name) const;
    int Count() const { return static_cast<int>(Tags.size()); }
    std::u16string GetText(std::u16string_view name) const;
    // Sets the first item of that name; an empty text deletes it (result -1).
    int SetText(std::u16string_view name, std::u16string_view text);
    int SetList(std::u16string_view name, const TStringList& list);
    int GetList(std::u16string_view name, TStringList& list) const;
    // The lines of every item of that name, each line once (ASCII letters
    // compared without case). One pass over the items: a caller that needs
    // the lists of many names gathers the items per name once and asks the
    // overload below, in time linear in all of them.
    bool GetMultipleList(std::u16string_view name, TStringList& list) const;
    // The same over the given items (all of one name), in their order; time
    // linear in their values.
    static bool GetMultipleList(std::span<const TTag* const> items, TStringList& list);
    static bool ItemAlreadyOnList(const TStringList& list, std::u16string_view item);
    // Deletes every item of that name; returns how many.
    int Clear(std::u16string_view name);
    // Removes the item and the matching fields of every codec object.
    bool Delete(int index);
    bool Delete(std::u16string_view name);
    // Removes the item from the list only.
    bool Remove(int index);
    void RemoveEmptyTags();
    void DeleteAllTags();

    // --- pictures ---
    int CoverArtCount() const { return static_cast<int>(CoverArts.size()); }
    TCoverArt* CoverArt(std::u16string_view name) const;
    TCoverArt* AddCoverArt(std::u16string_view name);
    TCoverArt* AddCoverArt(std::u16string_view name, TStream& stream, std::u16string_view mimeType);
    TCoverArt* AddCoverArt(std::u16string_view name, const std::filesystem::path& fileName);
    bool DeleteCoverArt(int index);
    void DeleteAllCoverArts();
    bool AssignCoverArts(const TTags& source, bool append);
    // Picture format from the first bytes; the stream is left at 0.
    static TTagPictureFormat PictureStreamType(TStream* pictureStream);
    static TTagPictureFormat PicturePointerType(const void* picture, std::uint64_t dataSize);

    // --- loading and merging ---
    int LoadFromFile(const std::filesystem::path& fileName);
    int LoadFromStream(TStream& stream, bool buffered = true);
    int LoadFromMemory(const void* address, std::int64_t size);
    // Fills the container from the tag blocks that the audio playback
    // library, when the host process has loaded it, holds for a channel:
    // 0, 11 without the library, 12 without its tag function.
    int LoadFromBASS(std::uint32_t channel);
    // Entries name=value become items (METADATA_BLOCK_PICTURE: pictures);
    // entries without a name become items named tagType.
    void LoadNullTerminatedStrings(std::u16string_view tagType, const TStringList& tagList);
    // Entries name=value become INFO fields of the WAV codec object.
    void LoadNullTerminatedWAVRIFFINFOStrings(const TStringList& tagList);
    void LoadTags();

    // Per-format loaders: each merges its codec object into the lists.
    void LoadAPEv2Tags();
    void LoadFlacTags();
    void LoadID3v1Tags();
    void LoadID3v2Tags();
    void LoadMP4Tags();
    void LoadOggVorbisAndOpusTags();
    void LoadWAVTags();
    void LoadWMATags();
    bool LoadAPEv2CoverArts(TAPEv2Tag& fromAPEv2Tag);
    bool LoadFlacCoverArts(TFlacTag& fromFlacTag);
    bool LoadID3v2CoverArts(TID3v2Tag& fromID3v2Tag);
    bool LoadMP4CoverArts(TMP4Tag& fromMP4Tag);
    bool LoadOggVorbisAndOpusCoverArts(TOpusTag& fromOggTag);
    bool LoadWMACoverArts(TWMATag& fromWMATag);

    // --- saving and removal ---
    int SaveToFile(const std::filesystem::path& fileName, TTagType tagType = ttAutomatic);
    int SaveToStream(TStream& stream, bool buffered, TTagType tagType = ttAutomatic);

    // Per-format save routines: prepare the codec object from the items, then
    // write it to the file, or to the stream when one is given (file name
    // empty). Each returns its codec's own result number.
    int SaveAPEv2Tag(const std::filesystem::path& fileName, TStream* stream);
    int SaveFlacTag(const std::filesystem::path& fileName, bool buffered, TStream* stream);
    int SaveID3v1Tag(const std::filesystem::path& fileName, TStream* stream);
    int SaveID3v2Tag(const std::filesystem::path& fileName, bool buffered, TStream* stream);
    int SaveMP4Tag(const std::filesystem::path& fileName, bool buffered, TStream* stream);
    int SaveOggVorbisAndOpusTag(const std::filesystem::path& fileName, TStream* stream);
    int SaveWAVTag(const std::filesystem::path& fileName, TStream* stream);
    int SaveWMATag(const std::filesystem::path& fileName);
    // Write the items and pictures into the codec object (no file access).
    void PrepareAPEv2Tag();
    void PrepareFlacTag();
    void PrepareID3v1Tag();
    void PrepareID3v2Tag();
    void PrepareOggVorbisAndOpusTag();
    void PrepareMP4Tag();
    void PrepareWMATag();
    void PrepareWAVTag();

    // Delete, from the last frame to the first, every frame with that
    // identifier / every TXXX frame whose description is that text (case
    // ignored); true when one was deleted.
    bool ClearAllID3v2FramesByID(TID3v2Tag& id3v2Tag, std::u16string_view frameID);
    bool ClearAllID3v2FramesTXXXByDescription(TID3v2Tag& id3v2Tag, std::u16string_view description);

    TFileName FileName;
    bool Loaded = false;
    TTagPriority TagLoadPriority{};
    TAPEv2Tag APEv2Tag;
    TFlacTag FlacTag;
    TID3v1Tag ID3v1Tag;
    TID3v2Tag ID3v2Tag;
    TMP4Tag MP4Tag;
    TOpusTag OggVorbisAndOpusTag;
    TWAVTag WAVTag;
    TWMATag WMATag;
    std::vector<std::unique_ptr<TTag>> Tags;
    std::vector<std::unique_ptr<TCoverArt>> CoverArts;
    std::unique_ptr<TSourceAudioAttributes> SourceAudioAttributes;
    bool UpperCaseFieldNamesToWrite = true;
    bool MP4KeepPadding = true;
    bool ParseWavPackAudioAttributes = false;
    bool ParseMusePackAudioAttributes = false;
    bool ParseMonkeyAudioAttributes = false;
    bool ParseAudioAttributes = true;
    bool ParseCoverArts = true;
    std::unique_ptr<TObject> User1;
    std::unique_ptr<TObject> User2;
    bool PreserveFileDateTime = false;
    TID3v2Frames* ID3v2FramesContext = nullptr;
    bool ID3v2WriteUTF8Text = false;
    bool OnlyParseCoverArts = false;

    // Field deletion per codec object, run by Delete(index) for every format.
    void DeleteAPEv2Fields(const TTag& item);
    void DeleteFlacFields(const TTag& item);
    void DeleteOggFields(const TTag& item);
    void DeleteID3v1Fields(const TTag& item);
    void DeleteID3v2Fields(const TTag& item);
    void DeleteMP4Fields(const TTag& item);
    void DeleteWAVFields(const TTag& item);
    void DeleteWMAFields(const TTag& item);

    // The result a save over FileName refuses with when its load could not
    // open or read the file (the load itself answers as it always did);
    // tagsSuccess otherwise.
    int LoadReadError() const { return FLoadReadError; }

private:
    // Set by LoadFromFile; every load and Clear reset it.
    int FLoadReadError = 0;
};

// Removes the tags of one format (or all, ttAutomatic) from a file.
int RemoveTagFromFile(const std::filesystem::path& fileName, TTagType tagType);

// The first run of four decimal digits in the text (a year), or empty.
std::u16string ExtractYear(std::u16string_view text);

// Between ID3v2 frame identifiers and generic item names. The frame
// identifier is compared exactly; the item name is upper-cased first. Empty
// when there is no pair.
std::u16string ID3v2FrameIDToTagName(std::u16string_view frameID);
std::u16string ID3v2FrameCodeToTagName(const TFrameID& frameID);
std::u16string TagNameToID3v2FrameID(std::u16string_view name);

// Between MP4 atom names and generic item names. The atom name is compared
// exactly; the item name is upper-cased first. Empty when there is no pair.
std::u16string MP4AtomIDToTagName(std::u16string_view atomID);
std::u16string MP4AtomCodeToTagName(const TAtomName& atomName);
std::u16string TagNameToMP4AtomID(std::u16string_view name);

// Between RIFF INFO identifiers and generic item names. The identifier is
// compared exactly; the item name is upper-cased first. Empty when there is no
// pair.
std::u16string WAVInfoIDToTagName(std::u16string_view infoID);
std::u16string TagNameToWAVInfoID(std::u16string_view name);

// Between ASF attribute names and generic item names: a technical attribute
// gives an empty name; a name without a pair is returned as it is.
std::u16string WMAAttributeToTagName(std::u16string_view attribute);
std::u16string TagNameToWMAAttribute(std::u16string_view name);
