// Between the generic items and the WMA codec object.
#include "taglib/core/Tags.h"

#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"

#include "taglib/core/TextTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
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

namespace {

constexpr std::u16string_view kTrackAttribute = u"WM/Track", kTrackNumberAttribute = u"WM/TrackNumber",
                              kPartOfSetAttribute = u"WM/PartOfSet", kTIPLAttribute = u"WM/TIPL",
                              kTMCLAttribute = u"WM/TMCL";

// A frame's contribution to the items: the item name it loads under (empty
// for none) and its value as loading gives it.
std::u16string_view LoadNameOf(const TWMATagFrame& f, bool hasTrackNumber) {
    if (Same(f.Name, kTrackAttribute)) return hasTrackNumber ? std::u16string_view() : u"TRACKNUMBER";
    if (Same(f.Name, kTIPLAttribute)) return u"TIPL";
    if (Same(f.Name, kTMCLAttribute)) return u"TMCL";
    if (f.IsCoverArt()) return {};
    return TagNameOf(f.Name);
}

std::u16string ListText(const TWMATagFrame& f) {
    TStringList list;
    f.GetList(list);
    std::u16string value;
    for (const auto& line : list.Items()) value += line + u"\r\n";
    return value;
}

// A WM/TrackNumber stands for the track number; WM/Track (zero-based) only
// where the file has none, so that a load shows one number.
bool HasTrackNumber(const TWMATag& wma) {
    return std::any_of(wma.Frames.begin(), wma.Frames.end(),
                       [](const auto& f) { return Same(f->Name, kTrackNumberAttribute); });
}

}  // namespace

void TTags::LoadWMATags() {
    TWMATag& wma = WMATag;
    // Views made once: a literal turned into a view at each use is measured anew.
    constexpr std::u16string_view kTrackNumber = u"TRACKNUMBER", kTotalTracks = u"TOTALTRACKS",
                                  kDiscNumber = u"DISCNUMBER", kTotalDiscs = u"TOTALDISCS";
    const bool hasTrackNumber = HasTrackNumber(wma);
    // Items of these names from formats loaded before give way.
    if (!OnlyParseCoverArts && !Tags.empty()) {
        TNameSet set;
        for (const auto& f : wma.Frames) {
            const std::u16string_view name = LoadNameOf(*f, hasTrackNumber);
            if (!name.empty()) set.emplace(name);
        }
        RemoveItemsNamed(*this, set);
    }
    if (std::any_of(wma.Frames.begin(), wma.Frames.end(), [](const auto& f) { return f->IsCoverArt(); }))
        DeleteAllCoverArts();

    // One value stored twice under one name (ffmpeg writes the title as
    // "Title" and "title", the artist in two objects) is one item.
    TTextTable seen;
    std::u16string key;
    auto firstTime = [&](std::u16string_view name, std::u16string_view value) {
        key = UpperCaseAscii(name);
        key += u'\0';
        key += value;
        const std::size_t before = seen.Count();
        seen.Intern(key);
        return seen.Count() > before;
    };
    // Deletions of earlier totals wait for the end: they may reach the
    // frames walked here.
    TNumberPairMerge pairs(*this, true);
    for (int i = 0; i < wma.Count(); ++i) {
        const TWMATagFrame& f = *wma.Frames[static_cast<std::size_t>(i)];
        if (!OnlyParseCoverArts) {
            const std::u16string_view name = LoadNameOf(f, hasTrackNumber);
            if (Same(f.Name, kTrackAttribute)) {
                if (!name.empty() && Exists(kTrackNumber) < 0)
                    AddItem(*this, kTrackNumber, IntToStr(StrToInt64Def(f.GetText(), 0) + 1));
            } else if (Same(f.Name, kTIPLAttribute) || Same(f.Name, kTMCLAttribute)) {
                AddItem(*this, name, ListText(f));
            } else if (!name.empty()) {
                std::u16string value = f.GetText();
                if (Same(name, kTrackNumber)) pairs.Add(kTrackNumber, kTotalTracks, value);
                else if (Same(name, kDiscNumber)) pairs.Add(kDiscNumber, kTotalDiscs, value);
                else if (firstTime(name, value)) AddItemTakingValue(*this, name, std::move(value));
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
    // Every attribute that loads under the name goes (WM/Track too for a
    // track number), and every one of the name a save would write.
    const std::u16string attribute = TagNameToWMAAttribute(item.Name);
    TWMATag& wma = WMATag;
    // WM/Track counts even beside a WM/TrackNumber, which a load prefers.
    std::erase_if(wma.Frames, [&](const auto& f) {
        return SameTextAscii(f->Name, attribute) || SameTextAscii(LoadNameOf(*f, false), item.Name);
    });
}

namespace {

// The text into the frame, in its own type where the text reads as one (a
// number, a GUID); otherwise it becomes a string.
void SetKeepingType(TWMATagFrame& frame, std::u16string_view text) {
    if (IsTypedValue(frame.Format) && SetTyped(frame, frame.Format, text)) return;
    frame.SetText(text);
}

}  // namespace

void TTags::PrepareWMATag() {
    TWMATag& wma = WMATag;
    const bool hasTrackNumber = HasTrackNumber(wma);
    std::unordered_set<const TWMATagFrame*> dropped;

    // What the frames give now, by item name: the frames each name loads
    // from (in order) and the values a load shows for it.
    struct TLoaded {
        std::vector<TWMATagFrame*> Frames;
        std::vector<std::u16string> Values;  // one per distinct value
    };
    std::unordered_map<std::u16string, TLoaded, TNameHash, TNameEqual> loaded;
    for (const auto& f : wma.Frames) {
        const std::u16string_view name = LoadNameOf(*f, hasTrackNumber);
        if (name.empty()) continue;
        TLoaded& l = loaded[std::u16string(name)];
        l.Frames.push_back(f.get());
        std::u16string value = Same(f->Name, kTIPLAttribute) || Same(f->Name, kTMCLAttribute) ? ListText(*f) : f->GetText();
        if (Same(f->Name, kTrackAttribute)) value = IntToStr(StrToInt64Def(value, 0) + 1);
        // A track or disc "n/m" shows n, and m under the total's name.
        const bool pair = Same(name, u"TRACKNUMBER") || Same(name, u"DISCNUMBER");
        if (pair && value.find(u'/') != std::u16string::npos) {
            const std::size_t slash = value.find(u'/');
            loaded[Same(name, u"TRACKNUMBER") ? u"TOTALTRACKS" : u"TOTALDISCS"].Values.push_back(value.substr(slash + 1));
            value.resize(slash);
        }
        if (std::find(l.Values.begin(), l.Values.end(), value) == l.Values.end()) l.Values.push_back(std::move(value));
    }
    auto loadedValues = [&](std::u16string_view name) -> const std::vector<std::u16string>& {
        static const std::vector<std::u16string> none;
        const auto it = loaded.find(std::u16string(name));
        return it == loaded.end() ? none : it->second.Values;
    };

    // The items by name (TRACK with TRACKNUMBER, DISC with DISCNUMBER), each
    // name written once where its last item stands.
    auto keyOf = [](const std::u16string& name) {
        const std::u16string upper = UpperCaseAscii(name);
        if (upper == u"TRACK") return std::u16string(u"TRACKNUMBER");
        if (upper == u"DISC") return std::u16string(u"DISCNUMBER");
        return upper;
    };
    std::unordered_map<std::u16string, std::vector<const TTag*>> groups;
    std::unordered_map<std::u16string, std::size_t> lastOf;
    const TTakenByFormatsWithoutDescriptions taken(*this);
    for (std::size_t i = 0; i < Tags.size(); ++i) {
        if (!taken(*Tags[i])) continue;
        const std::u16string key = keyOf(Tags[i]->Name);
        groups[key].push_back(Tags[i].get());
        lastOf[key] = i;
    }
    auto sameAsLoaded = [&](const std::vector<const TTag*>& items, std::u16string_view name) {
        const auto& values = loadedValues(name);
        if (values.size() != items.size()) return false;
        for (std::size_t k = 0; k < items.size(); ++k)
            if (items[k]->Value != values[k]) return false;
        return true;
    };
    // The first frame of that name takes the text (added when missing);
    // further frames of the name go.
    auto setFirst = [&](std::u16string_view attribute, std::u16string_view text) {
        TWMATagFrame* first = nullptr;
        for (const auto& f : wma.Frames) {
            if (!SameTextAscii(f->Name, attribute) || dropped.contains(f.get())) continue;
            if (first) dropped.insert(f.get());
            else first = f.get();
        }
        if (!first) {
            if (TWMATagFrame* f = wma.AddFrame(attribute)) f->SetText(text);
            return;
        }
        SetKeepingType(*first, text);
    };

    for (std::size_t i = 0; i < Tags.size(); ++i) {
        const std::u16string key = keyOf(Tags[i]->Name);
        if (const auto last = lastOf.find(key); last == lastOf.end() || last->second != i) continue;
        const std::vector<const TTag*>& items = groups[key];
        const std::u16string& value = Tags[i]->Value;
        if (key == u"TRACKNUMBER" || key == u"DISCNUMBER") {
            const bool track = key == u"TRACKNUMBER";
            const std::u16string total = GetText(track ? u"TOTALTRACKS" : u"TOTALDISCS");
            // Untouched: the number and the total read as they were loaded.
            if (items.size() == 1 && sameAsLoaded(items, key)) {
                const auto& totals = loadedValues(track ? u"TOTALTRACKS" : u"TOTALDISCS");
                if (total.empty() ? totals.empty() : (!totals.empty() && totals.front() == total)) continue;
            }
            if (track) setFirst(kTrackAttribute, IntToStr(StrToInt64Def(value, 1) - 1));
            setFirst(track ? kTrackNumberAttribute : kPartOfSetAttribute, total.empty() ? value : value + u"/" + total);
            continue;
        }
        if (sameAsLoaded(items, key)) continue;
        if (key == u"TIPL" || key == u"TMCL") {
            // The lists are written anew, one attribute per item.
            const auto it = loaded.find(key);
            if (it != loaded.end())
                for (TWMATagFrame* f : it->second.Frames) dropped.insert(f);
            for (const TTag* item : items) {
                TStringList list;
                list.SetText(item->Value);
                std::u16string text;
                for (const auto& line : list.Items()) text += line + u"\r\n";
                if (TWMATagFrame* f = wma.AddFrame(key == u"TIPL" ? kTIPLAttribute : kTMCLAttribute)) f->SetText(text);
            }
            continue;
        }
        // The frames of each distinct value take the item at its place, in
        // their own type and under their own name; values beyond them are
        // added, frames beyond the values go.
        std::vector<std::u16string> distinct;
        std::vector<std::vector<TWMATagFrame*>> framesOf;
        if (const auto it = loaded.find(key); it != loaded.end()) {
            for (TWMATagFrame* f : it->second.Frames) {
                if (Same(f->Name, kTrackNumberAttribute) || Same(f->Name, kPartOfSetAttribute) ||
                    Same(f->Name, kTrackAttribute))
                    continue;
                const std::u16string text = f->GetText();
                auto at = std::find(distinct.begin(), distinct.end(), text);
                if (at == distinct.end()) {
                    distinct.push_back(text);
                    framesOf.emplace_back();
                    at = distinct.end() - 1;
                }
                framesOf[static_cast<std::size_t>(at - distinct.begin())].push_back(f);
            }
        }
        for (std::size_t k = 0; k < framesOf.size(); ++k)
            for (TWMATagFrame* f : framesOf[k]) {
                if (k < items.size()) SetKeepingType(*f, items[k]->Value);
                else dropped.insert(f);
            }
        for (std::size_t k = framesOf.size(); k < items.size(); ++k)
            if (TWMATagFrame* f = wma.AddFrame(TagNameToWMAAttribute(items[k]->Name))) f->SetText(items[k]->Value);
    }
    if (!dropped.empty()) std::erase_if(wma.Frames, [&](const auto& f) { return dropped.contains(f.get()); });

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
