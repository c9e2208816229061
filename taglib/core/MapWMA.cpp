// Between the generic items and the WMA codec object.
#include "taglib/core/Tags.h"

#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {
using TPair = std::pair<std::u16string_view, std::u16string_view>;

// Attributes the runtime computes from the file; they never become items.
constexpr std::array<std::u16string_view, 31> kTechnical = {
    u"Duration",          u"Bitrate",          u"Seekable",
    u"Stridable",         u"Broadcast",        u"Is_Protected",
    u"Is_Trusted",        u"Signature_Name",   u"HasAudio",
    u"HasImage",          u"HasScript",        u"HasVideo",
    u"CurrentBitrate",    u"OptimalBitrate",   u"HasAttachedImages",
    u"Can_Skip_Backward", u"Can_Skip_Forward", u"NumberOfFrames",
    u"FileSize",          u"HasArbitraryDataStream", u"HasFileTransferStream",
    u"WM/ContainerFormat", u"WMFSDKVersion",   u"WMFSDKNeeded",
    u"IsVBR",             u"WM/ASFPacketCount", u"WM/ASFSecurityObjectsSize",
    u"WM/Picture",        u"WM/StreamTypeInfo", u"WM/PeakBitrate",
    u"ASFLeakyBucketPairs"};

// Attribute -> item name, both directions except where noted below.
constexpr std::array<TPair, 68> kAttributes = {{
    {u"Author", u"ARTIST"},
    {u"Title", u"TITLE"},
    {u"WM/AlbumArtist", u"ALBUMARTIST"},
    {u"WM/Composer", u"COMPOSER"},
    {u"WM/SubTitle", u"SUBTITLE"},
    {u"WM/ModifiedBy", u"MIXARTIST"},
    {u"WM/AlbumTitle", u"ALBUM"},
    {u"Copyright", u"COPYRIGHT"},
    {u"WM/ContentGroupDescription", u"GROUPING"},
    {u"WM/Genre", u"GENRE"},
    {u"WM/ReleaseYear", u"RELEASEDATE"},
    {u"WM/Year", u"RECORDINGDATE"},
    {u"WM/Track", u"TRACK"},
    {u"WM/TrackNumber", u"TRACKNUMBER"},
    {u"WM/PartOfSet", u"DISCNUMBER"},
    {u"WM/BeatsPerMinute", u"BPM"},
    {u"WM/InitialKey", u"KEY"},
    {u"WM/Conductor", u"CONDUCTOR"},
    {u"WM/Writer", u"LYRICIST"},
    {u"WM/Produced", u"PRODUCED"},
    {u"WM/Studio", u"STUDIO"},
    {u"WM/Publisher", u"PUBLISHER"},
    {u"WM/EncodedBy", u"ENCODEDBY"},
    {u"WM/EncodingSettings", u"SOFTWARESETTINGS"},
    {u"WM/ISRC", u"ISRC"},
    {u"WM/CatalogNo", u"CATALOGNUMBER"},
    {u"WM/SetSubTitle", u"DISCSUBTITLE"},
    {u"WM/PartOfSeries", u"PARTOFSERIES"},
    {u"WM/Language", u"LANGUAGE"},
    {u"WM/Media", u"MEDIA"},
    {u"WM/Producer", u"PRODUCER"},
    {u"WM/Arranger", u"ARRANGER"},
    {u"WM/Engineer", u"ENGINEER"},
    {u"WM/DJMixer", u"DJMIXER"},
    {u"WM/Mixer", u"MIXER"},
    {u"WM/TIPL", u"TIPL"},
    {u"WM/TMCL", u"TMCL"},
    {u"WM/SharedUserRating", u"RATING"},
    {u"WM/Popularity", u"POPULARITY"},
    {u"WM/Quality", u"QUALITY"},
    {u"WM/Mood", u"MOOD"},
    {u"WM/Situation", u"SITUATION"},
    {u"WM/Preference", u"PREFERENCE"},
    {u"Description", u"COMMENT"},
    {u"WM/Lyrics", u"LYRICS"},
    {u"WM/Tempo", u"TEMPO"},
    {u"WM/ArtistSortOrder", u"ARTISTSORT"},
    {u"WM/TitleSortOrder", u"TITLESORT"},
    {u"WM/AlbumArtistSortOrder", u"ALBUMARTISTSORT"},
    {u"WM/AlbumSortOrder", u"ALBUMSORT"},
    {u"WM/OriginalArtist", u"ORIGINALARTIST"},
    {u"WM/OriginalTitle", u"ORIGINALTITLE"},
    {u"WM/OriginalLyricist", u"ORIGINALLYRICIST"},
    {u"WM/OriginalFilename", u"ORIGINALFILENAME"},
    {u"WM/OriginalReleaseYear", u"ORIGINALRELEASEDATE"},
    {u"WM/PromotionURL", u"URL"},
    {u"WM/AuthorURL", u"ARTISTURL"},
    {u"WM/AudioFileURL", u"AUDIOFILEURL"},
    {u"WM/BuyCDURL", u"BUYCDURL"},
    {u"WM/PublisherURL", u"PUBLISHERURL"},
    {u"WM/RadioURL", u"RADIOSTATIONURL"},
    {u"CopyrightURL", u"COPYRIGHTURL"},
    {u"WM/AudioSourceURL", u"OFFICIALAUDIOSOURCEURL"},
    {u"WM/PaymentURL", u"PAYMENTURL"},
    {u"WM/FileOwner", u"FILEOWNER"},
    {u"WM/RadioStationName", u"RADIOSTATIONNAME"},
    {u"WM/RadioStationOwner", u"RADIOSTATIONOWNER"},
    {u"WM/Playcount", u"PLAYCOUNT"},
}};

// Item names that save under another attribute than the reverse of the table.
constexpr std::array<TPair, 3> kExtraSaving = {{
    {u"YEAR", u"WM/Year"},
    {u"TRACK", u"WM/TrackNumber"},
    {u"DISC", u"WM/PartOfSet"},
}};

bool IsTypedValue(WMT_ATTR_DATATYPE type) {
    return type == WMT_TYPE_DWORD || type == WMT_TYPE_QWORD || type == WMT_TYPE_WORD || type == WMT_TYPE_BOOL ||
           type == WMT_TYPE_GUID;
}

// Writes the item's text back in the attribute's former type when the text
// still reads as one; false leaves the frame for a string.
bool SetTyped(TWMATagFrame& frame, WMT_ATTR_DATATYPE type, std::u16string_view text) {
    if (type == WMT_TYPE_GUID) {
        try {
            const std::string ascii = U8(text);
            if (ascii.size() != 38 || ascii.front() != '{' || ascii.back() != '}') return false;
            return frame.SetAsGUID(TAsfGuid::FromText(ascii).Bytes);
        } catch (const std::exception&) {
            return false;
        }
    }
    const auto number = TryStrToInt64(text);
    return number && frame.SetInteger(*number, type);
}

std::u16string Text(std::u16string_view s) { return std::u16string(s); }

// Both tables in one, technical attributes first: among equal attributes
// the earlier entry wins, as a walk through the tables in order finds them.
struct TNameEntry {
    std::u16string_view Attribute;
    std::u16string_view Name;  // empty for a technical attribute
    std::uint64_t Key = 0;     // see KeyOf
};

// Three units of a name of at least one unit in one number: names of one
// length rarely share them, so most entries are passed over without
// comparing their names.
constexpr std::uint64_t KeyOf(std::u16string_view a) {
    return std::uint64_t{a.front()} | std::uint64_t{a[a.size() / 2]} << 16 | std::uint64_t{a.back()} << 32;
}

constexpr std::size_t kNameEntries = kTechnical.size() + kAttributes.size();
constexpr std::size_t kLongestAttribute = 32;
static_assert(kNameEntries < 128);

constexpr std::array<TNameEntry, kNameEntries> kNameEntryList = [] {
    std::array<TNameEntry, kNameEntries> entries{};
    std::size_t n = 0;
    for (const auto& a : kTechnical) entries[n++] = {a, {}, KeyOf(a)};
    for (const auto& [a, name] : kAttributes) entries[n++] = {a, name, KeyOf(a)};
    for (const auto& e : entries)
        if (e.Attribute.size() > kLongestAttribute) throw "an attribute longer than the lookup takes";
    return entries;
}();

constexpr std::size_t SlotOf(std::uint64_t key, std::size_t length) {
    return static_cast<std::size_t>(((key ^ std::uint64_t{length} << 48) * 0x9E3779B97F4A7C15ull) >> 56);
}

constexpr TEntryIndex<256> kNameIndex(
    kNameEntries,
    [](std::size_t i) { return SlotOf(kNameEntryList[i].Key, kNameEntryList[i].Attribute.size()); },
    [](std::size_t i, std::size_t j) { return kNameEntryList[i].Attribute == kNameEntryList[j].Attribute; });

// Equal names, compared as bytes.
bool Same(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// The item name as a view: into the table, or `attribute` itself.
std::u16string_view TagNameOf(std::u16string_view attribute) {
    const std::size_t length = attribute.size();
    if (length > kLongestAttribute) return attribute;
    if (length == 0) return attribute;
    const std::size_t bytes = length * sizeof(char16_t);
    const std::uint64_t key = KeyOf(attribute);
    const int i = kNameIndex.Find(SlotOf(key, length), [&](std::size_t e) {
        const TNameEntry& entry = kNameEntryList[e];
        return entry.Key == key && entry.Attribute.size() == length &&
               std::memcmp(entry.Attribute.data(), attribute.data(), bytes) == 0;
    });
    return i < 0 ? attribute : kNameEntryList[static_cast<std::size_t>(i)].Name;
}
}  // namespace

std::u16string WMAAttributeToTagName(std::u16string_view attribute) { return Text(TagNameOf(attribute)); }

std::u16string TagNameToWMAAttribute(std::u16string_view name) {
    const std::u16string upper = AnsiUpperCase(name);
    for (const auto& [n, a] : kExtraSaving)
        if (n == upper) return Text(a);
    for (const auto& [a, n] : kAttributes)
        if (n == upper && a != u"WM/Track") return Text(a);
    return Text(name);
}

void TTags::LoadWMATags() {
    TWMATag& wma = WMATag;
    constexpr std::u16string_view kTrack = u"WM/Track", kTIPL = u"WM/TIPL", kTMCL = u"WM/TMCL";
    // Views made once: a literal turned into a view at each use is measured anew.
    constexpr std::u16string_view kTrackNumber = u"TRACKNUMBER", kTotalTracks = u"TOTALTRACKS",
                                  kDiscNumber = u"DISCNUMBER", kTotalDiscs = u"TOTALDISCS";
    // Items of these names from formats loaded before give way.
    if (!OnlyParseCoverArts && !Tags.empty()) {
        TNameSet set;
        for (const auto& f : wma.Frames) {
            const std::u16string_view name = TagNameOf(f->Name);
            if (!name.empty()) set.emplace(name);
        }
        RemoveItemsNamed(*this, set);
    }
    if (std::any_of(wma.Frames.begin(), wma.Frames.end(), [](const auto& f) { return f->IsCoverArt(); }))
        DeleteAllCoverArts();

    TNumberPairMerge pairs(*this);
    for (int i = 0; i < wma.Count(); ++i) {
        const TWMATagFrame& f = *wma.Frames[static_cast<std::size_t>(i)];
        if (!OnlyParseCoverArts) {
            const std::u16string_view attribute = f.Name;
            if (Same(attribute, kTrack)) {
                // Zero-based; stands in only where no track number came yet.
                if (Exists(u"TRACKNUMBER") < 0)
                    AddItem(*this, u"TRACKNUMBER", IntToStr(StrToInt64Def(f.GetText(), 0) + 1));
            } else if (Same(attribute, kTIPL) || Same(attribute, kTMCL)) {
                TStringList list;
                f.GetList(list);
                std::u16string value;
                for (const auto& line : list.Items()) value += line + u"\r\n";
                AddItem(*this, Same(attribute, kTIPL) ? u"TIPL" : u"TMCL", value);
            } else {
                const std::u16string_view name = TagNameOf(attribute);
                if (!name.empty()) {
                    if (Same(name, kTrackNumber)) pairs.Add(kTrackNumber, kTotalTracks, f.GetText());
                    else if (Same(name, kDiscNumber)) pairs.Add(kDiscNumber, kTotalDiscs, f.GetText());
                    else AddItemTakingValue(*this, name, f.GetText());
                }
            }
        }
        if (ParseCoverArts && f.IsCoverArt()) {
            TCoverArt* picture = AddCoverArt(u"Cover art " + IntToStr(CoverArtCount() + 1));
            if (!picture) continue;
            std::uint8_t type = 0;
            if (!wma.GetCoverArtFromFrame(i, picture->Stream, picture->MIMEType, type, picture->Description)) {
                // An unreadable picture is dropped rather than kept empty.
                DeleteCoverArt(picture->Index());
                continue;
            }
            picture->CoverType = type;
            picture->PictureFormat = PictureStreamType(&picture->Stream);
        }
    }
    pairs.Finish();
    Loaded = true;
}

bool TTags::LoadWMACoverArts(TWMATag& fromWMATag) {
    bool added = false;
    for (int i = 0; i < fromWMATag.Count(); ++i) {
        if (!fromWMATag.Frames[static_cast<std::size_t>(i)]->IsCoverArt()) continue;
        TCoverArt* picture = AddCoverArt(u"Cover art " + IntToStr(CoverArtCount() + 1));
        if (!picture) continue;
        std::uint8_t type = 0;
        if (!fromWMATag.GetCoverArtFromFrame(i, picture->Stream, picture->MIMEType, type, picture->Description)) {
            DeleteCoverArt(picture->Index());
            continue;
        }
        picture->CoverType = type;
        picture->PictureFormat = PictureStreamType(&picture->Stream);
        added = true;
    }
    return added;
}

void TTags::DeleteWMAFields(const TTag& item) {
    const std::u16string attribute = TagNameToWMAAttribute(item.Name);
    TWMATag& wma = WMATag;
    for (int i = wma.Count() - 1; i >= 0; --i)
        if (SameTextAscii(wma.Frames[static_cast<std::size_t>(i)]->Name, attribute)) wma.DeleteFrame(i);
}

void TTags::PrepareWMATag() {
    TWMATag& wma = WMATag;
    // A typed attribute (a rating, a counter, a GUID) keeps its type when its
    // item still reads as one, so other players go on reading it.
    std::vector<std::pair<std::u16string, WMT_ATTR_DATATYPE>> numberTypes;
    for (const auto& f : wma.Frames)
        if (IsTypedValue(f->Format)) numberTypes.emplace_back(UpperCaseAscii(f->Name), f->Format);
    auto numberTypeOf = [&](std::u16string_view attribute) -> std::optional<WMT_ATTR_DATATYPE> {
        const std::u16string upper = UpperCaseAscii(attribute);
        for (const auto& [name, type] : numberTypes)
            if (name == upper) return type;
        return std::nullopt;
    };
    for (const auto& item : Tags) {
        const std::u16string attribute = TagNameToWMAAttribute(item->Name);
        for (int i = wma.Count() - 1; i >= 0; --i)
            if (SameTextAscii(wma.Frames[static_cast<std::size_t>(i)]->Name, attribute)) wma.DeleteFrame(i);
    }
    for (const auto& item : Tags) {
        if (!TakenByFormatsWithoutDescriptions(*this, *item)) continue;
        const std::u16string upper = UpperCaseAscii(item->Name);
        if (upper == u"TRACKNUMBER" || upper == u"TRACK") {
            wma.SetText(u"WM/Track", IntToStr(StrToInt64Def(item->Value, 1) - 1));
            const std::u16string total = GetText(u"TOTALTRACKS");
            wma.SetText(u"WM/TrackNumber", total.empty() ? item->Value : item->Value + u"/" + total);
        } else if (upper == u"DISCNUMBER" || upper == u"DISC") {
            const std::u16string total = GetText(u"TOTALDISCS");
            wma.SetText(u"WM/PartOfSet", total.empty() ? item->Value : item->Value + u"/" + total);
        } else if (upper == u"TIPL" || upper == u"TMCL") {
            TStringList list;
            list.SetText(item->Value);
            std::u16string text;
            for (const auto& line : list.Items()) text += line + u"\r\n";
            if (TWMATagFrame* f = wma.AddFrame(upper == u"TIPL" ? u"WM/TIPL" : u"WM/TMCL")) f->SetText(text);
        } else {
            const std::u16string attribute = TagNameToWMAAttribute(item->Name);
            TWMATagFrame* f = wma.AddFrame(attribute);
            if (!f) continue;
            const auto type = numberTypeOf(attribute);
            if (!type || !SetTyped(*f, *type, item->Value)) f->SetText(item->Value);
        }
    }
    wma.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        FillPictureMIMEType(*picture);
        picture->Stream.SetPosition(0);
        wma.AddCoverArtFrame(&picture->Stream, picture->MIMEType, static_cast<std::uint8_t>(picture->CoverType & 0xFF),
                             picture->Description);
    }
}

int TTags::SaveWMATag(const std::filesystem::path& fileName) {
    PrepareWMATag();
    return WMATag.SaveToFile(fileName);
}
