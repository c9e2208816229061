// Pendrax: the flat, C-callable face of the tag library. Every function takes
// the instance handle that Vantrel_Create returned (except the few that work
// on a file name alone). Texts are zero-terminated UTF-16; a nil text counts as
// empty. Booleans are 32 bits, non-zero meaning success. Texts and buffers that
// a function hands out belong to the instance and stay valid until the next
// call on that instance that hands out texts or buffers, or until Vantrel_Free.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// On 32-bit Windows the called function removes its arguments from the stack under this
// convention, so a foreign binding must declare the same one or the stack pointer ends up wrong.
// On 64-bit Windows the keyword changes nothing.
#define PENDRAX_CALL __stdcall
#if defined(PENDRAX_BUILDING)
// Only the build that defines PENDRAX_BUILDING exports the functions. A program that includes the
// header without it gets plain declarations, which still link through an import library.
#define PENDRAX_EXPORT __declspec(dllexport)
#else
#define PENDRAX_EXPORT
#endif
#else
#define PENDRAX_CALL
// Keeps the functions in the dynamic symbol table even when the library is compiled with hidden
// visibility as the default.
#define PENDRAX_EXPORT __attribute__((visibility("default")))
#endif

using VantrelHandle = void*;
using VantrelBool = std::int32_t;
using VantrelText = const char16_t*;

#pragma pack(push, 1)

// Tag types 2, 3, 4, 7, 8, 9.
struct TTagItemRec {
    // Packing at 1 removes padding between fields, so callers in other languages must declare
    // their records packed too. On 32-bit the fields of this one lie at 0, 4, 8 and 12.
    VantrelText Name;
    VantrelText Value;
    // A value of two UTF-16 units counts as 6 bytes: 4 for the units and 2 for the zero. For the
    // length in units, halve it and take off one.
    std::uint32_t ValueSize;  // bytes of Value with its terminating zero
    std::uint32_t Reserved;
};

// Tag types 1 and 5.
struct TTagItemExRec {
    // GetTagEx, SetTagEx and AddTagEx take their record as a void pointer, so the compiler cannot
    // check that it matches the tag type passed beside it. The caller must pair the two by the
    // type numbers given above each record.
    VantrelText Name;
    VantrelText Value;
    // A 4-byte field between pointers: with 8-byte pointers Language falls at 20, which is not a
    // multiple of 8. Code that takes the address of such a field must allow for unaligned access.
    std::uint32_t ValueSize;
    VantrelText Language;     // nil when empty
    VantrelText Description;  // nil when empty
    std::uint32_t ExtTagType;
    std::uint32_t Reserved;
};

// Tag types 6 and 10.
struct TMP4TagItemRec {
    VantrelText Name;
    VantrelText Value;
    std::uint32_t ValueSize;
    VantrelText NameValue;  // the freeform item's name
    VantrelText MeanValue;  // the freeform item's mean
    std::uint32_t ExtTagType;
    std::int32_t DataType;
    std::uint32_t Reserved;
};

// One picture, used in both directions: GetCoverArt fills the record, while SetCoverArt and
// AddCoverArt read it through a const pointer. The pointers in a filled record lead to memory of
// the instance, so a caller that goes through several pictures must copy each one before asking
// for the next.
struct TCoverArtRec {
    VantrelText Name;
    const void* Data;
    std::int64_t DataSize;
    VantrelText Description;
    std::uint32_t CoverType;
    VantrelText MIMEType;
    std::uint32_t PictureFormat;
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t ColorDepth;
    std::uint32_t NoOfColors;
    // These bytes count in the size: four pointers, 32 bytes of other fields and these 8 give 56
    // on 32-bit.
    std::uint8_t Reserved[8];
};

// The value of one item as a block of bytes. The length is explicit, so the end of the data does
// not depend on a closing zero. GetTagData and SetTagData both pick the item by their index
// argument.
struct TTagDataRec {
    VantrelText Name;
    const void* Data;
    std::int64_t DataSize;
    std::int32_t DataType;
};

// TokenData and Bookmark are allocated with the system's page allocator and
// released by the caller (VirtualFree(p, 0, MEM_RELEASE) on Windows, munmap
// with the size given elsewhere).
struct TWaveEventRec {
    std::uint16_t EventID;
    std::uint16_t ParamType;
    std::uint32_t StreamNumber;
    std::uint64_t AudioStreamOffset;
    std::uint32_t wParam;
    std::uint32_t lParam;
    // The first pointer, at 24 in both builds. After it the offsets part: TokenDataSize is at 28
    // with 4-byte pointers and at 32 with 8-byte ones.
    void* TokenData;
    std::uint32_t TokenDataSize;
    // Takes the place of the padding that packing removes: with 8-byte pointers it moves Bookmark
    // from 36 to 40, a multiple of 8.
    std::uint32_t Unused1;
    // A separate block from TokenData: each of the two needs its own release call, or one of them
    // leaks.
    void* Bookmark;
    std::uint32_t BookmarkSize;
    std::uint32_t Unused2;
};

// Vantrel_GetAudioAttributes.
struct TAudioAttributesRec {
    // The record holds no pointers, so it is 32 bytes in every build: 8 for this field, 16 for the
    // four 32-bit ones and 8 for SampleCount.
    double PlayTime;  // seconds
    std::uint32_t BitRate;
    std::uint32_t SampleRate;
    std::uint32_t Channels;
    std::uint32_t BitsPerSample;
    // A 32-bit count could run out here: at 192000 samples a second, 4294967295 samples last only
    // about 6.2 hours.
    std::int64_t SampleCount;
};

// Vantrel_GetChapter.
struct TChapterRec {
    // With its two pointers the record takes 24 bytes on 32-bit and 32 on 64-bit. GetChapter goes
    // by index, while DeleteChapter, SetChapterElementID and the frame-bit calls go by an element
    // ID text.
    VantrelText ElementID;
    std::uint32_t StartTime;  // milliseconds
    std::uint32_t EndTime;
    std::uint32_t StartOffset;
    std::uint32_t EndOffset;
    VantrelText Title;  // the chapter's "TIT2" sub-frame, nil when it has none
};

#pragma pack(pop)

// Vantrel_GetAudioAttribute numbers.
enum TVantrelAudioAttribute : std::int32_t {
    // The numbers are part of the binary interface: foreign bindings pass them as plain integers,
    // so a new attribute needs a new number and the existing ones must stay.
    vaaPlayTime = 0,
    vaaBitRate = 1,
    vaaSampleRate = 2,
    vaaChannels = 3,
    vaaBitsPerSample = 4,
    // GetAudioAttribute returns a double whichever number is asked for, so a sample count comes
    // back as a double too. That is exact up to 2^53.
    vaaSampleCount = 5,
};

// Vantrel_GetConfig / Vantrel_SetConfig option numbers (each a Boolean).
enum TVantrelConfig : std::int32_t {
    // As fixed as the attribute numbers above. The underlying type is named, so the enum is 32
    // bits wide like the option parameter of GetConfig and SetConfig.
    vcParseAudioAttributes = 0,
    vcParseCoverArts = 1,
    vcUpperCaseFieldNamesToWrite = 2,
    vcPreserveFileDateTime = 3,
    vcID3v2WriteUTF8Text = 4,
    vcMP4KeepPadding = 5,
    vcParseWavPackAudioAttributes = 6,
    vcParseMusePackAudioAttributes = 7,
    vcParseMonkeyAudioAttributes = 8,
};

// Vantrel_Load's last argument: -1 keeps the instance's settings; otherwise
// bit 0 asks for the audio attributes and bit 1 for the cover pictures.
constexpr std::int32_t kVantrelLoadKeepSettings = -1;
// Vantrel_AddCoverArtFromFileAutomatic's last argument: with this bit a
// picture of the same cover type is replaced instead of a new one added.
constexpr std::int32_t kVantrelReplaceSameCoverType = 1;
// Vantrel_GetTagData / Vantrel_SetTagData: the item's value as UTF-16 bytes.
constexpr std::int32_t kVantrelDataTypeText = 1;

// All sixty functions, in binding order: X(name, result, parameters).
#define PENDRAX_FUNCTIONS(X)                                                                                       \
    X(Create, VantrelHandle, (void))                                                                               \
    X(Free, VantrelBool, (VantrelHandle h))                                                                        \
    X(Load, std::int32_t, (VantrelHandle h, VantrelText fileName, std::int32_t tagType, std::int32_t parse))       \
    X(LoadFromMemory, std::int32_t,                                                                                \
      (VantrelHandle h, const void* data, std::int64_t dataSize, std::int32_t tagType, std::int32_t parse))        \
    X(LoadFromBASS, std::int32_t, (VantrelHandle h, std::uint32_t channel))                                        \
    X(Save, std::int32_t, (VantrelHandle h, VantrelText fileName, std::int32_t tagType))                           \
    X(SaveEx, std::int32_t, (VantrelHandle h, VantrelText fileName, std::int32_t tagType))                         \
    X(SaveToMemory, void*,                                                                                         \
      (VantrelHandle h, const void* data, std::int64_t dataSize, std::int32_t tagType, const void** out,           \
       std::int64_t* outSize))                                                                                     \
    X(SaveToMemoryEx, void*,                                                                                       \
      (VantrelHandle h, const void* data, std::int64_t dataSize, std::int32_t tagType, const void** out,           \
       std::int64_t* outSize, std::int32_t* result))                                                               \
    X(FreeSaveHandle, VantrelBool, (void* saveHandle))                                                             \
    X(RemoveTag, std::int32_t, (VantrelText fileName, std::int32_t tagType))                                       \
    X(RemoveTagFromMemory, void*,                                                                                  \
      (const void* data, std::int64_t dataSize, std::int32_t tagType, const void** out, std::int64_t* outSize,     \
       std::int32_t* result))                                                                                      \
    X(Loaded, VantrelBool, (VantrelHandle h))                                                                      \
    X(GetTag, VantrelText, (VantrelHandle h, VantrelText name, std::int32_t tagType))                              \
    X(GetTagEx, VantrelBool, (VantrelHandle h, std::int32_t tagType, void* record))                                \
    X(GetTagByIndexEx, VantrelBool, (VantrelHandle h, std::int32_t index, std::int32_t tagType, void* record))     \
    X(SetTag, VantrelBool, (VantrelHandle h, VantrelText name, VantrelText value, std::int32_t tagType))           \
    X(SetTagEx, VantrelBool, (VantrelHandle h, std::int32_t tagType, const void* record))                          \
    X(AddTag, std::int32_t, (VantrelHandle h, VantrelText name, VantrelText value, std::int32_t tagType))          \
    X(AddTagEx, std::int32_t, (VantrelHandle h, std::int32_t tagType, const void* record))                         \
    X(TagCount, std::int32_t, (VantrelHandle h, std::int32_t tagType))                                             \
    X(DeleteTag, VantrelBool, (VantrelHandle h, VantrelText name, std::int32_t tagType))                           \
    X(DeleteTagByIndex, VantrelBool, (VantrelHandle h, std::int32_t index, std::int32_t tagType))                  \
    X(CoverArtCount, std::int32_t, (VantrelHandle h, std::int32_t tagType))                                        \
    X(GetCoverArt, VantrelBool, (VantrelHandle h, std::int32_t tagType, std::int32_t index, TCoverArtRec* rec))   \
    X(GetCoverArtToFile, VantrelBool,                                                                              \
      (VantrelHandle h, std::int32_t tagType, std::int32_t index, VantrelText fileName))                           \
    X(GetCoverArtToFileEx, VantrelBool,                                                                            \
      (VantrelHandle h, std::int32_t tagType, std::int32_t index, VantrelText fileName, VantrelBool overwrite))    \
    X(DeleteCoverArt, VantrelBool, (VantrelHandle h, std::int32_t tagType, std::int32_t index))                    \
    X(SetCoverArt, VantrelBool,                                                                                    \
      (VantrelHandle h, std::int32_t tagType, std::int32_t index, const TCoverArtRec* rec))                        \
    X(SetCoverArtFromFile, VantrelBool,                                                                            \
      (VantrelHandle h, std::int32_t tagType, std::int32_t index, VantrelText fileName))                           \
    X(AddCoverArtFromFile, std::int32_t,                                                                           \
      (VantrelHandle h, std::int32_t tagType, VantrelText fileName, VantrelText name, VantrelText description,     \
       std::uint32_t coverType, VantrelText mimeType, std::uint32_t pictureFormat))                                \
    X(AddCoverArt, std::int32_t, (VantrelHandle h, std::int32_t tagType, const TCoverArtRec* rec))                \
    X(SetTagLoadPriority, VantrelBool, (VantrelHandle h, const std::int32_t* priority, std::int32_t count))        \
    X(GetTagData, VantrelBool, (VantrelHandle h, std::int32_t index, std::int32_t tagType, TTagDataRec* rec))     \
    X(SetTagData, VantrelBool,                                                                                     \
      (VantrelHandle h, std::int32_t index, std::int32_t tagType, const TTagDataRec* rec))                         \
    X(GetCARTPostTimer, VantrelBool,                                                                               \
      (VantrelHandle h, std::int32_t index, std::uint32_t* usage, std::uint32_t* value))                           \
    X(SetCARTPostTimer, VantrelBool,                                                                               \
      (VantrelHandle h, std::int32_t index, std::uint32_t usage, std::uint32_t value))                             \
    X(ClearCARTPostTimer, VantrelBool, (VantrelHandle h))                                                          \
    X(GetConfig, std::int32_t, (VantrelHandle h, std::int32_t option))                                             \
    X(SetConfig, VantrelBool, (VantrelHandle h, std::int32_t option, std::int32_t value))                          \
    X(GetVendor, VantrelText, (VantrelHandle h, std::int32_t tagType))                                             \
    X(SetVendor, VantrelBool, (VantrelHandle h, std::int32_t tagType, VantrelText vendor))                         \
    X(GetAudioAttributes, VantrelBool, (VantrelHandle h, TAudioAttributesRec* rec))                                \
    X(GetAudioAttribute, double, (VantrelHandle h, std::int32_t attribute))                                        \
    X(GetTagSize, std::int64_t, (VantrelHandle h))                                                                 \
    X(GetAudioFormat, std::int32_t, (VantrelText fileName))                                                        \
    X(GetAudioFormatMemory, std::int32_t, (const void* data, std::int64_t dataSize))                               \
    X(GetCoverArtBitmapHandle, void*, (VantrelHandle h, std::int32_t tagType, std::int32_t index))                \
    X(AddCoverArtFromFileAutomatic, std::int32_t,                                                                  \
      (VantrelHandle h, std::int32_t tagType, VantrelText fileName, VantrelText name, VantrelText description,     \
       std::uint32_t coverType, std::int32_t flags))                                                               \
    X(FixWAVEFile, std::int32_t, (VantrelText fileName))                                                           \
    X(GetWAVEVNT, std::int32_t, (VantrelHandle h, std::int32_t index, TWaveEventRec* rec))                         \
    X(GetChapter, VantrelBool, (VantrelHandle h, std::int32_t index, TChapterRec* rec))                            \
    X(FindChapterElementID, std::int32_t, (VantrelHandle h, VantrelText elementID))                                \
    X(SetFramesContext, VantrelBool, (VantrelHandle h, VantrelText elementID))                                     \
    X(AddChapter, std::int32_t,                                                                                    \
      (VantrelHandle h, VantrelText elementID, std::uint32_t startTime, std::uint32_t endTime, VantrelText title))  \
    X(DeleteChapter, VantrelBool, (VantrelHandle h, VantrelText elementID))                                        \
    X(SetChapterElementID, VantrelBool, (VantrelHandle h, VantrelText elementID, VantrelText newElementID))        \
    X(SetChapterFrameBits, VantrelBool, (VantrelHandle h, VantrelText elementID, VantrelBool topLevel,            \
                                         VantrelBool ordered))                                                     \
    X(GetChapterFrameBits, VantrelBool,                                                                            \
      (VantrelHandle h, VantrelText elementID, VantrelBool* topLevel, VantrelBool* ordered))                       \
    X(FindFrame, std::int32_t, (VantrelHandle h, VantrelText frameID))

// Turns one row of the list into a prototype. The Free row, for example, becomes VantrelBool
// Vantrel_Free(VantrelHandle h), with the export mark before the result and the calling convention
// before the name. The params column brings its own parentheses, which let its commas pass through
// as one macro argument.
#define PENDRAX_DECLARE(name, result, params) PENDRAX_EXPORT result PENDRAX_CALL Vantrel_##name params;
extern "C" {
// C linkage keeps the names free of C++ mangling for lookup by name, though 32-bit Windows still
// decorates __stdcall names unless a module definition file renames them. The list itself stays
// defined after this point, so other code can expand the same rows, for instance into a table of
// function pointers, and stay in step with these declarations.
PENDRAX_FUNCTIONS(PENDRAX_DECLARE)
}
#undef PENDRAX_DECLARE
