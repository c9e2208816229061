// Between the generic items and the WAV codec object: INFO identifiers through
// a pair of name maps, the bext and cart fields as "BEXT ..." and "CART ..."
// pseudo items.
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

namespace {

struct TInfoName {
    std::u16string_view ID;
    std::u16string_view Name;
    // Written from that name on saving (some identifiers are read only).
    bool Written;
};

constexpr TInfoName kInfoNames[] = {
    {u"IART", u"ARTIST", true},        {u"INAM", u"TITLE", true},
    {u"ICOM", u"COMPOSER", true},      {u"IURL", u"URL", true},
    {u"IALB", u"ALBUM", false},        {u"IPRD", u"ALBUM", true},
    {u"ICOP", u"COPYRIGHT", true},     {u"BCPR", u"COPYRIGHT", false},
    {u"IGNR", u"GENRE", true},         {u"ICRD", u"RECORDINGDATE", true},
    {u"IYER", u"YEAR", true},          {u"ITRK", u"TRACKNUMBER", true},
    {u"itrk", u"TRACKNUMBER", false},  {u"IBPM", u"BPM", true},
    {u"BKEY", u"KEY", true},           {u"BTPO", u"TEMPO", true},
    {u"IENG", u"PRODUCED", true},      {u"STDO", u"STUDIO", true},
    {u"IPUB", u"PUBLISHER", true},     {u"ITCH", u"ENCODEDBY", true},
    {u"ISFT", u"ENCODERTOOL", true},   {u"IKEY", u"KEYWORDS", true},
    {u"ISRF", u"MEDIA", true},         {u"TIPL", u"TIPL", true},
    {u"TMCL", u"TMCL", true},          {u"BEND", u"MUSICEND", true},
    {u"BERG", u"MUSICENERGY", true},   {u"BTXR", u"MUSICTEXTURE", true},
    {u"HKST", u"HOOKSTART", true},     {u"HKEN", u"HOOKEND", true},
    {u"ICMT", u"COMMENT", true},       {u"ILYR", u"LYRICS", true},
    {u"ISBJ", u"SUBJECT", true},       {u"IARL", u"ARCHIVAL LOCATION", true},
    // ffmpeg writes the track number as IPRT.
    {u"IPRT", u"TRACKNUMBER", false},
};

bool IsPairList(std::u16string_view infoID) { return infoID == u"TIPL" || infoID == u"TMCL"; }

// The broadcast extension pseudo items in the order they are merged.
struct TBextItem {
    std::u16string_view Name;
    std::function<std::u16string(const TBEXT&)> Get;
    std::function<void(TBEXT&, std::u16string_view)> Set;
};

std::uint16_t Low16(std::u16string_view v) { return static_cast<std::uint16_t>(StrToInt64Def(v, 0) & 0xFFFF); }

std::uint32_t Unsigned32(std::u16string_view v) {
    const auto n = TryStrToInt64(Trim(v));
    return n && *n >= 0 && *n <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(*n) : 0;
}

// The decimal text of an unsigned 64-bit number.
std::u16string UIntToStr(std::uint64_t v) {
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v);
    return out;
}

// A 64-bit reference read as a whole unsigned number; beyond the signed
// range the decimal digits are taken as they stand.
std::uint64_t UInt64Of(std::u16string_view text) {
    const std::u16string v = Trim(text);
    if (v.empty()) return 0;
    std::uint64_t n = 0;
    for (char16_t c : v) {
        if (c < u'0' || c > u'9') return static_cast<std::uint64_t>(StrToInt64Def(v, 0));
        const std::uint64_t digit = static_cast<std::uint64_t>(c - u'0');
        if (n > (UINT64_MAX - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return n;
}

const std::vector<TBextItem>& BextItems() {
    using T = TBEXT;
    auto text = [](std::u16string (T::*get)() const, void (T::*set)(std::u16string_view)) {
        return std::pair{std::function<std::u16string(const T&)>([get](const T& b) { return (b.*get)(); }),
                         std::function<void(T&, std::u16string_view)>([set](T& b, std::u16string_view v) { (b.*set)(v); })};
    };
    auto u16 = [](std::uint16_t (T::*get)() const, void (T::*set)(std::uint16_t)) {
        return std::pair{std::function<std::u16string(const T&)>([get](const T& b) { return IntToStr((b.*get)()); }),
                         std::function<void(T&, std::u16string_view)>([set](T& b, std::u16string_view v) { (b.*set)(Low16(v)); })};
    };
    static const std::vector<TBextItem> items = [&] {
        std::vector<TBextItem> list;
        auto add = [&](std::u16string_view name, auto pair) { list.push_back({name, pair.first, pair.second}); };
        add(u"BEXT Description", text(&T::Description, &T::SetDescription));
        add(u"BEXT Originator", text(&T::Originator, &T::SetOriginator));
        add(u"BEXT OriginatorReference", text(&T::OriginatorReference, &T::SetOriginatorReference));
        add(u"BEXT OriginationDate", text(&T::OriginationDate, &T::SetOriginationDate));
        add(u"BEXT OriginationTime", text(&T::OriginationTime, &T::SetOriginationTime));
        add(u"BEXT TimeReference",
            std::pair{std::function<std::u16string(const T&)>([](const T& b) { return UIntToStr(b.TimeReference()); }),
                      std::function<void(T&, std::u16string_view)>(
                          [](T& b, std::u16string_view v) { b.SetTimeReference(UInt64Of(v)); })});
        add(u"BEXT Version", u16(&T::Version, &T::SetVersion));
        add(u"BEXT UMID", text(&T::UMID, &T::SetUMID));
        add(u"BEXT LoudnessValue", u16(&T::LoudnessValue, &T::SetLoudnessValue));
        add(u"BEXT LoudnessRange", u16(&T::LoudnessRange, &T::SetLoudnessRange));
        add(u"BEXT MaxTruePeakLevel", u16(&T::MaxTruePeakLevel, &T::SetMaxTruePeakLevel));
        add(u"BEXT MaxMomentaryLoudness", u16(&T::MaxMomentaryLoudness, &T::SetMaxMomentaryLoudness));
        add(u"BEXT MaxShortTermLoudness", u16(&T::MaxShortTermLoudness, &T::SetMaxShortTermLoudness));
        add(u"BEXT CodingHistory", text(&T::CodingHistory, &T::SetCodingHistory));
        return list;
    }();
    return items;
}

const TBextItem* FindBextItem(std::u16string_view name) {
    for (const TBextItem& item : BextItems())
        if (SameTextAscii(item.Name, name)) return &item;
    return nullptr;
}

// The cart text fields before the level reference, and those behind the
// post timers, in the order they are merged.
constexpr std::u16string_view kCartTextsFirst[] = {
    u"Version", u"Title",   u"Artist",    u"CutID",         u"ClientID",           u"Category", u"Classification",
    u"OutCue",  u"StartDate", u"StartTime", u"EndDate", u"EndTime", u"ProducerAppID", u"ProducerAppVersion",
    u"UserDef",
};
constexpr std::u16string_view kCartTextsLast[] = {u"URL", u"Reserved"};
constexpr std::u16string_view kCartPrefix = u"CART ";
constexpr std::u16string_view kPostTimer = u"PostTimer";

std::u16string PostTimerText(const TCART& cart, int index) {
    TCART_TIMER timer;
    cart.GetPostTimer(index, timer);
    return timer.Usage + u" " + UIntToStr(timer.Value);
}

// The field of a "CART ..." name: the part behind the prefix; empty for
// other names.
std::u16string_view CartField(std::u16string_view name) {
    if (name.size() <= kCartPrefix.size() || !SameTextAscii(name.substr(0, kCartPrefix.size()), kCartPrefix)) return {};
    return name.substr(kCartPrefix.size());
}

// The timer number of "PostTimerN" (0 to 7), -1 otherwise.
int PostTimerIndex(std::u16string_view field) {
    if (field.size() != kPostTimer.size() + 1 || !SameTextAscii(field.substr(0, kPostTimer.size()), kPostTimer)) return -1;
    const char16_t d = field.back();
    return d >= u'0' && d <= u'7' ? d - u'0' : -1;
}

// The text field's exact name ("TITLE" -> "Title"), empty when unknown.
std::u16string_view CartTextField(std::u16string_view field) {
    for (auto f : kCartTextsFirst)
        if (SameTextAscii(f, field)) return f;
    for (auto f : kCartTextsLast)
        if (SameTextAscii(f, field)) return f;
    return {};
}

// A field of a "CART ..." name that is one of the cart's items.
bool IsCartItemField(std::u16string_view field) {
    return SameTextAscii(field, u"LevelReference") || SameTextAscii(field, u"TagText") || PostTimerIndex(field) >= 0 ||
           !CartTextField(field).empty();
}

// Stores a "CART ..." item; false for a name that is none of them.
bool SetCartItem(TCART& cart, std::u16string_view field, std::u16string_view value) {
    if (SameTextAscii(field, u"LevelReference")) {
        cart.SetLevelReference(Unsigned32(value));
        return true;
    }
    if (SameTextAscii(field, u"TagText")) {
        cart.SetTagText(value);
        return true;
    }
    if (const int n = PostTimerIndex(field); n >= 0) {
        TCART_TIMER timer;
        // The number is the last word: a usage may end in a blank ("MRK ").
        value = value.substr(0, value.find_last_not_of(u' ') + 1);
        const auto blank = value.rfind(u' ');
        if (blank == std::u16string_view::npos) {
            timer.Value = Unsigned32(value);
        } else {
            timer.Usage = std::u16string(value.substr(0, blank));
            timer.Value = Unsigned32(value.substr(blank + 1));
        }
        cart.SetPostTimer(n, timer);
        return true;
    }
    const std::u16string_view exact = CartTextField(field);
    return !exact.empty() && cart.SetField(exact, value);
}

// The role=person lines of a list item's value: lines with "=" as they
// stand, otherwise name and value on alternating lines (TTag::SetAsList).
TStringList PairLines(const TTag& item) {
    TStringList lines;
    lines.SetText(item.Value);
    bool pairs = lines.Count() > 0;
    for (const auto& line : lines.Items())
        if (line.find(u'=') == std::u16string::npos) pairs = false;
    if (pairs) return lines;
    TStringList alternating;
    item.GetList(alternating);
    return alternating;
}

}  // namespace

namespace {
constexpr std::size_t kInfoNameCount = std::size(kInfoNames);

// A 4-character identifier as one number, for a quick look-up.
constexpr std::uint64_t InfoKey(std::u16string_view id) {
    std::uint64_t key = 0;
    for (char16_t c : id) key = key << 16 | c;
    return key;
}

constexpr auto kInfoKeys = [] {
    std::array<std::uint64_t, kInfoNameCount> keys{};
    for (std::size_t i = 0; i < kInfoNameCount; ++i) keys[i] = InfoKey(kInfoNames[i].ID);
    return keys;
}();

// The entry of an INFO identifier; kInfoNameCount when there is none.
std::size_t InfoIndex(std::u16string_view infoID) {
    if (infoID.size() != 4) return kInfoNameCount;
    const std::uint64_t key = InfoKey(infoID);
    for (std::size_t i = 0; i < kInfoNameCount; ++i)
        if (kInfoKeys[i] == key) return i;
    return kInfoNameCount;
}

std::u16string_view InfoName(std::u16string_view infoID) {
    const std::size_t i = InfoIndex(infoID);
    return i < kInfoNameCount ? kInfoNames[i].Name : std::u16string_view();
}
}  // namespace

std::u16string WAVInfoIDToTagName(std::u16string_view infoID) { return std::u16string(InfoName(infoID)); }

std::u16string TagNameToWAVInfoID(std::u16string_view name) {
    const std::u16string upper = AnsiUpperCase(name);
    if (upper == u"TRACK") return u"ITRK";
    for (const TInfoName& n : kInfoNames)
        if (n.Written && n.Name == upper) return std::u16string(n.ID);
    return {};
}

void TTags::LoadWAVTags() {
    TWAVTag& wav = WAVTag;
    // Items of the names the INFO list brings give way. Only formats merged
    // earlier can have put items there.
    if (!Tags.empty()) {
        TNameSet brought;
        for (const auto& f : wav.Frames) {
            const std::u16string_view name = InfoName(f->Name);
            if (!name.empty()) brought.emplace(name);
        }
        RemoveItemsNamed(*this, brought);
    }
    // Splitting a track pair may delete fields of the codecs (an earlier
    // TOTALTRACKS), so the list is checked on every step.
    for (int i = 0; i < wav.Count(); ++i) {
        TWAVTagFrame& f = *wav.Frames[static_cast<std::size_t>(i)];
        const std::u16string_view name = InfoName(f.Name);
        if (name.empty()) continue;
        if (IsPairList(f.Name)) {
            TStringList list;
            f.GetList(list);
            std::u16string value;
            for (const auto& line : list.Items()) value += line + u"\r\n";
            AddItemTakingValue(*this, name, std::move(value));
        } else if (name == u"TRACKNUMBER") {
            AddNumberPair(*this, u"TRACKNUMBER", u"TOTALTRACKS", f.GetText());
        } else {
            AddItemTakingValue(*this, name, f.GetText());
        }
    }
    if (wav.BEXT.Loaded)
        for (const TBextItem& item : BextItems()) AddItemTakingValue(*this, item.Name, item.Get(wav.BEXT));
    if (wav.CART.Loaded) {
        const TCART& cart = wav.CART;
        std::u16string value;
        for (auto field : kCartTextsFirst) {
            cart.GetField(field, value);
            AddItem(*this, std::u16string(kCartPrefix) + std::u16string(field), value);
        }
        AddItemTakingValue(*this, u"CART LevelReference", UIntToStr(cart.LevelReference()));
        for (int n = 0; n < TCART::kPostTimerCount; ++n)
            AddItemTakingValue(*this, u"CART PostTimer" + IntToStr(n), PostTimerText(cart, n));
        for (auto field : kCartTextsLast) {
            cart.GetField(field, value);
            AddItem(*this, std::u16string(kCartPrefix) + std::u16string(field), value);
        }
        AddItemTakingValue(*this, u"CART TagText", cart.TagText());
    }
    Loaded = true;
}

namespace {

// The identifier a track number is written under: ITRK, or IPRT in a file
// that holds the number there (as ffmpeg writes it) and no ITRK.
std::u16string TrackInfoID(const TWAVTag& wav) {
    return wav.FrameExists(u"ITRK") < 0 && wav.FrameExists(u"IPRT") >= 0 ? u"IPRT" : u"ITRK";
}

// Sets the text of the first item of that identifier; an item that reads as
// the text already keeps its bytes (their encoding, a terminator or what
// follows it), so that a save without edits writes it back as it was.
void SetInfoText(TWAVTag& wav, std::u16string_view infoID, std::u16string_view text) {
    const int i = wav.FrameExists(infoID);
    if (i >= 0 && !text.empty() && wav.Frames[static_cast<std::size_t>(i)]->GetText() == text) return;
    wav.SetText(infoID, text);
}

bool IsTrackNumberName(std::u16string_view name) {
    return SameTextAscii(name, u"TRACKNUMBER") || SameTextAscii(name, u"TRACK");
}

}  // namespace

bool IsWAVChunkItemName(std::u16string_view name) {
    if (FindBextItem(name)) return true;
    const std::u16string_view field = CartField(name);
    return !field.empty() && IsCartItemField(field);
}

bool WAVFileAlsoNeeds(const TTags& tags, TTagType tagType) {
    const TWAVTag& wav = tags.WAVTag;
    if (!wav.Loaded) return false;
    if (tagType == ttID3v2) return wav.CarriesTag() && !WAVChunksHoldEverything(tags);
    if (tagType == ttWAV && !wav.CarriesTag())
        return std::any_of(tags.Tags.begin(), tags.Tags.end(),
                           [](const auto& item) { return !item->Value.empty() && IsWAVChunkItemName(item->Name); });
    return false;
}

bool WAVChunksHoldEverything(const TTags& tags) {
    if (tags.CoverArtCount() > 0) return false;
    bool trackNumber = false;
    for (const auto& item : tags.Tags)
        if (!item->Value.empty() && IsTrackNumberName(item->Name)) trackNumber = true;
    for (const auto& item : tags.Tags) {
        if (item->Value.empty()) continue;
        if (IsWAVChunkItemName(item->Name)) continue;
        // The total goes into the track number's "n/m".
        if (trackNumber && SameTextAscii(item->Name, u"TOTALTRACKS")) continue;
        // INFO items have no descriptions.
        if (item->Description.empty() && !TagNameToWAVInfoID(item->Name).empty()) continue;
        return false;
    }
    return true;
}

void TTags::PrepareWAVTag() {
    TWAVTag& wav = WAVTag;
    const TTakenByFormatsWithoutDescriptions taken(*this);
    for (const auto& item : Tags) {
        if (!taken(*item)) continue;
        if (const TBextItem* bext = FindBextItem(item->Name)) {
            bext->Set(wav.BEXT, item->Value);
            continue;
        }
        if (const std::u16string_view field = CartField(item->Name); !field.empty()) {
            if (SetCartItem(wav.CART, field, item->Value)) continue;
        }
        std::u16string infoID = TagNameToWAVInfoID(item->Name);
        if (infoID.empty()) continue;
        if (infoID == u"ITRK") infoID = TrackInfoID(wav);
        // Identifiers read as this name but never written (IALB beside IPRD)
        // were merged into the items and go into infoID now; kept, they would
        // be merged again on every load and the joined value grow each save.
        const std::u16string loadedName = WAVInfoIDToTagName(infoID);
        for (const TInfoName& n : kInfoNames)
            if (!n.Written && n.Name == loadedName && n.ID != infoID)
                while (wav.DeleteFrameByName(n.ID)) {
                }
        if (TypeCount(item->Name) >= 2) {
            TStringList list;
            GetMultipleList(item->Name, list);
            std::u16string joined;
            for (int i = 0; i < list.Count(); ++i) joined += (i ? u", " : u"") + list[i];
            SetInfoText(wav, infoID, joined);
        } else if (IsPairList(infoID)) {
            // Written in the layout the loader reads back (name and value
            // lines); the first item of that identifier takes it, so that a
            // load and save keep one item.
            wav.SetList(infoID, PairLines(*item));
        } else if (IsTrackNumberName(item->Name) && item->Value.find(u'/') == std::u16string::npos) {
            // "n/m", as the number was read: a total is not lost on a save.
            const std::u16string total = GetText(u"TOTALTRACKS");
            SetInfoText(wav, infoID, total.empty() || item->Value.empty() ? item->Value : item->Value + u"/" + total);
        } else {
            SetInfoText(wav, infoID, item->Value);
        }
    }
}

int TTags::SaveWAVTag(const std::filesystem::path& fileName, TStream* stream) {
    PrepareWAVTag();
    if (stream) {
        stream->SetPosition(0);
        // A file's content is saved as the file save does it (no repair
        // unless asked through a stream).
        return fileName.empty() ? WAVTag.SaveToStream(*stream) : WAVTag.SaveToFileContent(*stream);
    }
    return WAVTag.SaveToFile(fileName);
}

void TTags::DeleteWAVFields(const TTag& item) {
    TWAVTag& wav = WAVTag;
    const std::u16string uname = AnsiUpperCase(item.Name);
    if (uname == u"TOTALTRACKS") {
        // A total loaded from "n/m" leaves "n" behind.
        for (const auto& f : wav.Frames) {
            if (WAVInfoIDToTagName(f->Name) != u"TRACKNUMBER") continue;
            const std::u16string text = f->GetText();
            const auto slash = text.find(u'/');
            if (slash != std::u16string::npos && SameTextAscii(std::u16string_view(text).substr(slash + 1), item.Value))
                f->SetText(text.substr(0, slash));
        }
    }
    if (const TBextItem* bext = FindBextItem(uname)) {
        bext->Set(wav.BEXT, u"");
        return;
    }
    if (const std::u16string_view field = CartField(uname); !field.empty()) {
        if (const int n = PostTimerIndex(field); n >= 0) {
            wav.CART.ClearPostTimer(n);
            return;
        }
        if (SetCartItem(wav.CART, field, u"")) return;
    }
    const std::u16string infoID = TagNameToWAVInfoID(uname);
    if (infoID.empty()) {
        // Names without a pair travel under their own identifier.
        wav.DeleteFrameByName(uname);
        return;
    }
    // Every identifier that loads as this name (IALB beside IPRD, BCPR
    // beside ICOP, itrk beside ITRK), whatever its text: one left behind
    // would bring the item back with the next load.
    const std::u16string loadedName = WAVInfoIDToTagName(infoID);
    for (int i = wav.Count() - 1; i >= 0; --i)
        if (WAVInfoIDToTagName(wav.Frames[static_cast<std::size_t>(i)]->Name) == loadedName) wav.DeleteFrame(i);
}
