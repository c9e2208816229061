#include "taglib/core/ResultCodes.h"

#include "platform/rtl/Text.h"
#include "taglib/core/TagTypes.h"
#include "taglib/core/Tags.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace {

// Entry k is the code for codec number k + 1; 0 marks a number the codec does
// not define.
using TResultTable = std::array<int, 14>;

constexpr TResultTable kWMA = {2, 15, 16, 17, 18, 0, 7};
constexpr TResultTable kID3v1 = {0, 0, 5, 6, 7};
// 13 and 14 are this codec's additions: a tag read only in part, which a save
// refuses (a damaged structure), and a tag too large for the format.
constexpr TResultTable kID3v2 = {1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 0, 8, 13};
constexpr TResultTable kWAV = {1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14};
constexpr TResultTable kMP4 = {1, 3, 4, 5, 6, 7, 13, 9, 10, 14, 19, 20};
constexpr TResultTable kAPEv2 = {1, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr TResultTable kOgg = {1, 3, 4, 5, 6, 7, 8, 9, 10, 14};
constexpr TResultTable kFlac = {1, 3, 4, 5, 6, 7, 9, 10, 14};

int MapResult(const TResultTable& table, int codecResult) {
    if (codecResult == 0) return tagsSuccess;
    if (codecResult < 1 || codecResult > static_cast<int>(table.size())) return tagsUnknownError;
    const int code = table[static_cast<std::size_t>(codecResult - 1)];
    return code != 0 ? code : tagsUnknownError;
}

constexpr std::uint16_t Set(std::initializer_list<TTagType> types) {
    std::uint32_t bits = 0;
    for (const TTagType t : types) bits |= TagTypeBit(t);
    return static_cast<std::uint16_t>(bits);
}

constexpr std::uint16_t kWAVGroup = Set({ttWAV, ttID3v2});
constexpr std::uint16_t kAPEGroup = Set({ttAPEv2});
constexpr std::uint16_t kMP4Group = Set({ttMP4});
constexpr std::uint16_t kWMAGroup = Set({ttWMA});
constexpr std::uint16_t kFlacGroup = Set({ttFlac});
constexpr std::uint16_t kOggGroup = Set({ttOpusVorbis});
constexpr std::uint16_t kID3v2Group = Set({ttID3v2});

struct TExtensionFormats {
    std::u16string_view Extension;
    std::uint16_t Formats;
};

// The extension groups, in the order they are tested.
constexpr TExtensionFormats kExtensions[] = {
    {u".WAV", kWAVGroup},   {u".WAVE", kWAVGroup},  {u".RF64", kWAVGroup},  {u".BWF", kWAVGroup},
    {u".APE", kAPEGroup},   {u".MPC", kAPEGroup},   {u".WV", kAPEGroup},    {u".OFR", kAPEGroup},
    {u".MP4", kMP4Group},   {u".M4A", kMP4Group},   {u".M4B", kMP4Group},   {u".ALAC", kMP4Group},
    {u".WMA", kWMAGroup},   {u".WMV", kWMAGroup},   {u".ASF", kWMAGroup},
    {u".FLAC", kFlacGroup}, {u".FLA", kFlacGroup},  {u".FLC", kFlacGroup},  {u".OGA", kFlacGroup},
    {u".OGG", kOggGroup},   {u".OPUS", kOggGroup},  {u".OGV", kOggGroup},
    {u".MPG", kID3v2Group}, {u".MP1", kID3v2Group}, {u".MP2", kID3v2Group}, {u".MP3", kID3v2Group},
    {u".MPA", kID3v2Group}, {u".AIFF", kID3v2Group}, {u".AIF", kID3v2Group}, {u".AIFC", kID3v2Group},
    {u".AFC", kID3v2Group}, {u".DSF", kID3v2Group}, {u".DFF", kID3v2Group},
};
constexpr std::uint16_t kOtherExtensions = TagTypeBit(ttAPEv2);

// The extension with its dot: from the last "." of the file name (not of the
// folders), empty when there is none. A name that is only an extension
// (".mp3") counts as one.
// File names are bytes here; ill-formed UTF-8 becomes U+FFFD rather than
// an exception.
std::u16string ExtensionOf(const std::filesystem::path& fileName) {
    const std::string name = fileName.filename().native();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::u16string() : Utf8ToUtf16(std::string_view(name).substr(dot));
}

}  // namespace

int WMAResultToTagsResult(int codecResult) { return MapResult(kWMA, codecResult); }
int ID3v1ResultToTagsResult(int codecResult) { return MapResult(kID3v1, codecResult); }
int ID3v2ResultToTagsResult(int codecResult) { return MapResult(kID3v2, codecResult); }
int WAVResultToTagsResult(int codecResult) { return MapResult(kWAV, codecResult); }
int MP4ResultToTagsResult(int codecResult) { return MapResult(kMP4, codecResult); }
int APEv2ResultToTagsResult(int codecResult) { return MapResult(kAPEv2, codecResult); }
int OggResultToTagsResult(int codecResult) { return MapResult(kOgg, codecResult); }
int FlacResultToTagsResult(int codecResult) { return MapResult(kFlac, codecResult); }

std::uint16_t TagTypesByExtension(const std::filesystem::path& fileName) {
    const std::u16string extension = AnsiUpperCase(ExtensionOf(fileName));
    for (const auto& entry : kExtensions) {
        if (extension == entry.Extension) return entry.Formats;
    }
    return kOtherExtensions;
}
