// ASF attributes of WMA, WMV and ASF files, read and written through the
// metadata editor of platform/asf (our stand-in for the Windows Media
// runtime).
#pragma once

#include "platform/asf/MetadataEditor.h"
#include "platform/rtl/BlockCache.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "taglib/id3ape/FileWriteSession.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TWMATag;

// Codec result numbers.
enum TWMAResult : int {
    wmaOK = 0,
    wmaNotFound = 1,           // no such file, or the runtime has no editor entry point
    wmaRuntimeMissing = 2,     // the runtime library cannot be loaded
    wmaEditorFailed = 3,       // the editor cannot be created
    wmaNoHeaderInfo = 4,       // the editor offers no header information
    wmaCountFailed = 5,        // the attribute count cannot be read
    wmaReadOnly = 6,           // the file is read-only and the hook refused
    wmaAddFailed = 7,          // an attribute was refused while saving
    wmaFileChanged = 8,        // another writer changed the file or keeps it locked
    wmaUnexpected = 0xFFFF,
};

// One attribute: name, runtime type and the value bytes in the runtime's form.
class TWMATagFrame {
public:
    explicit TWMATagFrame(TWMATag* parent) : Parent(parent) {}

    // Every load makes and drops a frame per attribute: a thread keeps the
    // memory of a few dropped frames for the next ones.
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TWMATagFrame)>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TWMATagFrame)>::Give(block, size);
    }

    // Strings without zero characters, GUIDs braced, other types in decimal.
    std::u16string GetText() const;
    bool SetText(std::u16string_view text);
    std::int64_t GetInteger() const;
    bool SetInteger(std::int64_t value, WMT_ATTR_DATATYPE format);
    bool GetAsGUID(std::array<std::uint8_t, 16>& value) const;
    bool SetAsGUID(const std::array<std::uint8_t, 16>& value);
    // Name CR LF value CR LF pairs of a string attribute.
    bool GetList(TStringList& list) const;
    bool SetList(const TStringList& list);
    bool IsCoverArt() const {
        constexpr std::u16string_view kPicture = u"WM/Picture";
        return Name.size() == kPicture.size() && std::memcmp(Name.data(), kPicture.data(), kPicture.size() * sizeof(char16_t)) == 0;
    }
    void Clear();
    bool Assign(const TWMATagFrame* source);
    void Delete();
    int Index() const;
    // The value in the runtime's form (a held file picture is turned into
    // its block here, once).
    std::span<const std::uint8_t> Value() const;
    // Its size, without building a held picture's block.
    std::size_t ValueSize() const;
    // Holds a picture value in the file's form where it lies (in a loaded
    // header's bytes, kept alive by `owner`) instead of a copy: its readers
    // take the parts from there, and Value() builds the block only when asked.
    void HoldFilePicture(std::shared_ptr<const std::uint8_t[]> owner, std::span<const std::uint8_t> value);
    bool HoldsFilePicture() const { return !FFilePicture.empty(); }
    std::span<const std::uint8_t> FilePicture() const { return FFilePicture; }
    // What keeps a held picture's bytes alive (null when none is held).
    const std::shared_ptr<const std::uint8_t[]>& FilePictureOwner() const { return FFileOwner; }

    std::u16string Name;
    WMT_ATTR_DATATYPE Format = WMT_TYPE_UNKNOWN;
    // The attribute's language index, kept so a save writes it back.
    std::uint16_t Language = 0;
    // The value's bytes; a held file picture fills it on the first Value().
    mutable TMemoryStream Stream;
    TWMATag* Parent;
    bool AlreadyParsed = false;

private:
    // Empties the value, a held picture included.
    void ResetValue();

    mutable std::shared_ptr<const std::uint8_t[]> FFileOwner;
    mutable std::span<const std::uint8_t> FFilePicture;
};

struct TWMADefaultSettings {
    bool NormalizeRatingTo255 = false;
    bool PreserveFileDateTime = false;
};
extern TWMADefaultSettings WMADefaultSettings;
extern TReadOnlyHookProc WMAReadOnlyHook;

// How the codec reaches the runtime. Tests replace these to make the
// runtime's failures happen; by default the library is always there and
// creates our ASF editor.
struct TWMARuntime {
    std::function<bool()> LoadLibrary;
    std::function<bool()> HasCreateEditor;
    std::function<std::unique_ptr<TAsfMetadataEditor>()> CreateEditor;
};
TWMARuntime& WMARuntime();
void ResetWMARuntime();

class TWMATag {
public:
    TWMATag();

    int LoadFromFile(const std::filesystem::path& fileName);
    // The same from a file the caller opened (a whole load shares one open).
    int LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName);
    int LoadTags(const std::filesystem::path& fileName);
    // Replaces the file's stored attributes by the frames: one change of the
    // file under its lock.
    int SaveToFile(const std::filesystem::path& fileName);
    // The same into a stream that holds the whole file (a save's edit of
    // it); `fileName` names it for the runtime's editor. No read-only check.
    int SaveToStream(TStream& stream, const std::filesystem::path& fileName = {});

    int Count() const { return static_cast<int>(Frames.size()); }
    TWMATagFrame* AddFrame(std::u16string_view name);
    bool DeleteFrame(int index);
    bool DeleteFrameByName(std::u16string_view name);
    void DeleteAllFrames();
    void Clear();
    int FrameExists(std::u16string_view name) const;

    std::u16string GetText(std::u16string_view name) const;
    std::int64_t GetInteger(std::u16string_view name) const;
    bool GetList(std::u16string_view name, TStringList& list) const;
    bool SetText(std::u16string_view name, std::u16string_view text);
    bool SetInteger(std::u16string_view name, std::int64_t value, WMT_ATTR_DATATYPE format);
    bool SetList(std::u16string_view name, const TStringList& list);

    int CoverArtCount() const;
    int GetFrameIndexOfCoverArtIndex(int coverArtIndex) const;
    void DeleteAllCoverArts();
    bool GetCoverArtFromFrame(int index, TStream& pictureStream, std::u16string& mimeType, std::uint8_t& pictureType,
                              std::u16string& description) const;
    bool GetCoverArtInfo(int index, std::u16string& mimeType, std::uint8_t& pictureType, std::u16string& description,
                         std::uint32_t& coverArtSize) const;
    // Views of the texts and data inside the frame's value; valid until it changes.
    bool GetCoverArtInfoPointer(int index, std::uint8_t& pictureType, const std::uint8_t*& data, std::int32_t& dataSize,
                                const std::uint8_t*& description, const std::uint8_t*& mimeType) const;
    int AddCoverArtFrame(TStream* pictureStream, std::u16string_view mimeType, std::uint8_t pictureType,
                         std::u16string_view description);
    bool SetCoverArtFrame(int index, TStream* pictureStream, std::u16string_view mimeType, std::uint8_t pictureType,
                          std::u16string_view description);
    bool ValidatePictureFrame(int index);

    // While a load or save holds the editor: the first index of that name, else -1.
    int GetAttribIndex(std::u16string_view attrib) const;
    bool Assign(const TWMATag& source);
    std::int64_t CalculateTagSize() const;
    void ReSetAlreadyParsedState();

    // Technical attributes, read from the loaded frames.
    std::int64_t Duration() const { return GetInteger(u"Duration") / 10000; }
    int BitRate() const;
    std::int64_t CurrentBitrate() const { return GetInteger(u"CurrentBitrate"); }
    std::int64_t OptimalBitrate() const { return GetInteger(u"OptimalBitrate"); }
    std::int64_t NumberOfFrames() const { return GetInteger(u"NumberOfFrames"); }
    std::u16string SignatureName() const { return GetText(u"Signature_Name"); }
    bool Seekable() const { return GetInteger(u"Seekable") > 0; }
    bool Stridable() const { return GetInteger(u"Stridable") > 0; }
    bool Broadcast() const { return GetInteger(u"Broadcast") > 0; }
    bool IsProtected() const { return GetInteger(u"Is_Protected") > 0; }
    bool IsTrusted() const { return GetInteger(u"Is_Trusted") > 0; }
    bool HasAudio() const { return GetInteger(u"HasAudio") > 0; }
    bool HasImage() const { return GetInteger(u"HasImage") > 0; }
    bool HasScript() const { return GetInteger(u"HasScript") > 0; }
    bool HasVideo() const { return GetInteger(u"HasVideo") > 0; }
    bool HasAttachedImages() const { return GetInteger(u"HasAttachedImages") > 0; }
    bool HasArbitraryDataStream() const { return GetInteger(u"HasArbitraryDataStream") > 0; }
    bool HasFileTransferStream() const { return GetInteger(u"HasFileTransferStream") > 0; }
    bool CanSkipBackward() const { return GetInteger(u"Can_Skip_Backward") > 0; }
    bool CanSkipForward() const { return GetInteger(u"Can_Skip_Forward") > 0; }
    bool ContainerFormat() const { return GetInteger(u"WM/ContainerFormat") > 0; }
    std::int64_t GetReportedFileSize() const { return GetInteger(u"FileSize"); }
    std::int64_t FileSize() const { return FFileSize; }
    const std::u16string& CodecInfo() const { return FCodecInfo; }
    const std::u16string& CodecDescription() const { return FCodecDescription; }

    std::filesystem::path FileName;
    bool Loaded = false;
    std::vector<std::unique_ptr<TWMATagFrame>> Frames;
    bool NormalizeRatingTo255 = false;
    bool PreserveFileDateTime = false;

private:
    // Reads through the editor from `file`, or by name when there is none.
    int LoadTagsFrom(TStream* file, const std::filesystem::path& fileName);
    const TWMATagFrame* FirstNamed(std::u16string_view name) const;
    TWMATagFrame* FirstNamed(std::u16string_view name);

    std::int64_t FFileSize = -1;
    std::u16string FCodecInfo;
    std::u16string FCodecDescription;
    TAsfMetadataEditor* FEditor = nullptr;  // held only during a load or save
};

// Removes every stored attribute from a stream that holds a whole ASF file;
// the codec's result number.
int RemoveWMATagFromStream(TStream& stream, const std::filesystem::path& fileName = {});
