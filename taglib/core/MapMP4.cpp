// Between the generic items and the MP4 codec object: the atom-name maps,
// freeform "----" items, the Xtra "WM/" entries, the atoms with their own
// value encoding, and the pictures of "covr".
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"

#include "taglib/core/TextTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::u16string_view kITunesMean = u"com.apple.iTunes";

struct TAtomPair {
    std::u16string_view Atom;
    std::u16string_view Item;
};

// Both directions.
constexpr TAtomPair kAtomPairs[] = {
    {u"\u00A9ART", u"ARTIST"},          {u"\u00A9cmt", u"COMMENT"},          {u"\u00A9nam", u"TITLE"},
    {u"stdo", u"STUDIO"},               {u"aART", u"ALBUMARTIST"},           {u"\u00A9enc", u"ENCODEDBY"},
    {u"\u00A9wrt", u"COMPOSER"},        {u"\u00A9too", u"ENCODERTOOL"},      {u"\u00A9alb", u"ALBUM"},
    {u"TIPL", u"TIPL"},                 {u"cprt", u"COPYRIGHT"},             {u"TMCL", u"TMCL"},
    {u"\u00A9grp", u"GROUPING"},        {u"\u00A9lyr", u"LYRICS"},           {u"\u00A9day", u"RELEASEDATE"},
    {u"soar", u"ARTISTSORT"},           {u"pgap", u"GAPLESSPLAYBACK"},       {u"sonm", u"TITLESORT"},
    {u"cpil", u"PARTOFCOMPILATION"},    {u"soaa", u"ALBUMARTISTSORT"},       {u"tmpo", u"BPM"},
    {u"soal", u"ALBUMSORT"},            {u"tvnn", u"TVNETWORK"},             {u"soco", u"COMPOSERSORT"},
    {u"tvsh", u"SHOW"},                 {u"sosn", u"SHOWSORT"},              {u"tven", u"EPISODE"},
    {u"pcst", u"PODCAST"},              {u"tvsn", u"SEASONNUMBER"},          {u"purl", u"PODCASTURL"},
    {u"tves", u"EPISODENUMBER"},        {u"keyw", u"PODCASTKEYWORDS"},       {u"hdvd", u"HDVIDEO"},
    {u"catg", u"PODCASTCATEGORY"},      {u"desc", u"DESCRIPTION"},           {u"apID", u"PURCHASEACCOUNT"},
    {u"ldes", u"LONGDESCRIPTION"},      {u"akID", u"PURCHASEACCOUNTTYPE"},   {u"plID", u"ITUNESALBUMID"},
    {u"purd", u"PURCHASEDATE"},         {u"atID", u"ITUNESARTISTID"},        {u"sfID", u"ITUNESCOUNTRYID"},
    {u"cmID", u"ITUNESCOMPOSERID"},     {u"geID", u"ITUNESGENREID"},         {u"xid ", u"XID"},
};
constexpr TAtomPair kLoadOnly[] = {{u"SErg", u"RATING"}, {u"SEpc", u"PLAYCOUNT"}, {u"TPUB", u"PUBLISHER"}};
constexpr TAtomPair kSaveOnly[] = {{u"aART", u"ALBUM ARTIST"},
                                   {u"\u00A9day", u"RELEASE DATE"},
                                   {u"\u00A9day", u"DATE_RELEASED"},
                                   {u"\u00A9day", u"YEAR"},
                                   {u"cpil", u"PART OF COMPILATION"}};

// The Xtra entries read on loading, in this order.
struct TXtraItem {
    std::u16string_view Xtra;
    std::u16string_view Item;
};
constexpr TXtraItem kXtraItems[] = {
    {u"WM/SharedUserRating", u"SharedUserRating"},
    {u"WM/AuthorURL", u"AuthorURL"},
    {u"WM/PromotionURL", u"PromotionURL"},
    {u"WM/SubTitle", u"SubTitle"},
    {u"WM/Category", u"Category"},
    {u"WM/Producer", u"Producer"},
    {u"WM/EncodedBy", u"EncodedBy"},
    {u"WM/Conductor", u"Conductor"},
    {u"WM/ParentalRating", u"ParentalRating"},
    {u"WM/Writer", u"Writer"},
    {u"WM/Director", u"Director"},
    {u"WM/Publisher", u"Publisher"},
    {u"WM/Mood", u"Mood"},
    {u"WM/ContentDistributor", u"ContentDistributor"},
    {u"WM/InitialKey", u"InitialKey"},
    {u"WM/Period", u"Period"},
    {u"WM/PartOfSet", u"PartOfSet"},
    {u"WM/MediaClassPrimaryID", u"MediaClassPrimaryID"},
    {u"WM/MediaClassSecondaryID", u"MediaClassSecondaryID"},
    {u"WM/WMContentID", u"WMContentID"},
    {u"WM/WMCollectionID", u"WMCollectionID"},
    {u"WM/WMCollectionGroupID", u"WMCollectionGroupID"},
};

// Picture formats and the data types of "covr" children, in one place.
std::u16string PictureMIMEType(TTagPictureFormat format) {
    switch (format) {
        case tpfJPEG: return u"image/jpeg";
        case tpfPNG: return u"image/png";
        case tpfGIF: return u"image/gif";
        case tpfBMP: return u"image/bmp";
        default: return {};
    }
}
std::uint32_t CoverDataType(TTagPictureFormat format) {
    switch (format) {
        case tpfPNG: return 14;
        case tpfBMP: return 27;
        case tpfGIF: return 12;
        default: return 13;  // JPEG, and what readers assume for the rest
    }
}

// "n/m" or "n": the number and, when there is a "/", the total.
void SplitPair(std::u16string_view value, std::u16string& number, std::u16string& total, bool& hasTotal) {
    const std::size_t slash = value.find(u'/');
    hasTotal = slash != value.npos;
    number = std::u16string(hasTotal ? value.substr(0, slash) : value);
    total = hasTotal ? std::u16string(value.substr(slash + 1)) : std::u16string();
}

std::uint16_t Low16(std::u16string_view text) {
    return static_cast<std::uint16_t>(StrToInt64Def(Trim(text), 0) & 0xFFFF);
}

// The item name of an atom read on loading; empty for none. The table is
// kept by atom code in a small hash table, so that a load compares few
// codes, not texts.
std::u16string_view ItemNameOfAtom(const TAtomName& atomName) {
    struct TSlot {
        std::uint32_t Code = 0;
        std::u16string_view Item;  // empty: a free slot
    };
    constexpr std::uint32_t kSlotBits = 7;
    constexpr std::uint32_t kMask = (1u << kSlotBits) - 1;
    auto code = [](const TAtomName& name) {
        std::uint32_t c;
        std::memcpy(&c, name.data(), 4);
        return c;
    };
    auto first = [&](std::uint32_t c) { return (c * 2654435761u) >> (32 - kSlotBits); };
    static const std::array<TSlot, kMask + 1> table = [&] {
        std::array<TSlot, kMask + 1> t{};
        auto add = [&](std::u16string_view atom, std::u16string_view item) {
            const std::uint32_t c = code(AtomNameFromText(atom));
            std::uint32_t i = first(c);
            // Of two entries for one atom the first listed wins.
            while (!t[i].Item.empty() && t[i].Code != c) i = (i + 1) & kMask;
            if (t[i].Item.empty()) t[i] = {c, item};
        };
        for (const auto& p : kAtomPairs) add(p.Atom, p.Item);
        for (const auto& p : kLoadOnly) add(p.Atom, p.Item);
        return t;
    }();
    const std::uint32_t c = code(atomName);
    for (std::uint32_t i = first(c);; i = (i + 1) & kMask) {
        if (table[i].Item.empty()) return {};
        if (table[i].Code == c) return table[i].Item;
    }
}

}  // namespace

std::u16string MP4AtomIDToTagName(std::u16string_view atomID) {
    for (const auto& p : kAtomPairs)
        if (p.Atom == atomID) return std::u16string(p.Item);
    for (const auto& p : kLoadOnly)
        if (p.Atom == atomID) return std::u16string(p.Item);
    return {};
}

std::u16string MP4AtomCodeToTagName(const TAtomName& atomName) { return std::u16string(ItemNameOfAtom(atomName)); }

std::u16string TagNameToMP4AtomID(std::u16string_view name) {
    const std::u16string upper = AnsiUpperCase(name);
    for (const auto& p : kAtomPairs)
        if (p.Item == upper) return std::u16string(p.Atom);
    for (const auto& p : kSaveOnly)
        if (p.Item == upper) return std::u16string(p.Atom);
    return {};
}

bool TTags::LoadMP4CoverArts(TMP4Tag& fromMP4Tag) {
    if (!ParseCoverArts) return false;
    bool added = false;
    for (const auto& atom : fromMP4Tag.Atoms) {
        if (!SameAtomName(atom->ID, MakeAtomName("covr"))) continue;
        for (std::size_t j = 0; j < atom->Datas.size(); ++j) {
            TCoverArt* picture = AddCoverArt(u"Cover art " + IntToStr(static_cast<std::int64_t>(j + 1)));
            if (!picture) continue;
            // The picture shares the bytes the load read; a change on either
            // side copies them first.
            picture->Stream.ShareFrom(atom->Datas[j]->Data.Stream(), 0);
            picture->PictureFormat = PictureStreamType(&picture->Stream);
            picture->MIMEType = PictureMIMEType(picture->PictureFormat);
            picture->CoverType = 3;
            added = true;
        }
    }
    return added;
}

void TTags::LoadMP4Tags() {
    TMP4Tag& mp4 = MP4Tag;
    // Items of the formats merged before; without any nothing is replaced.
    const bool hadItems = !Tags.empty();
    if (!OnlyParseCoverArts && hadItems) {
        for (const auto& atom : mp4.Atoms) {
            const std::u16string_view item = ItemNameOfAtom(atom->ID);
            if (!item.empty()) RemoveItemsNamed(*this, item);
        }
    }
    if (mp4.FindAtom(MakeAtomName("covr"))) DeleteAllCoverArts();
    LoadMP4CoverArts(mp4);
    if (!OnlyParseCoverArts) {
        bool anyNamed = false;
        // An atom of several values (data children) gives an item per value,
        // as several atoms of one name do.
        auto addValues = [&](TMP4Atom& atom, std::u16string_view name) {
            if (atom.Datas.empty()) {
                AddItemTakingValue(*this, name, atom.GetText());
                return;
            }
            atom.AlreadyParsed = true;
            for (const auto& data : atom.Datas) AddItemTakingValue(*this, name, data->GetValueText());
        };
        for (const auto& atom : mp4.Atoms) {
            const std::u16string_view item = ItemNameOfAtom(atom->ID);
            if (!item.empty()) {
                if (SameAtomName(atom->ID, MakeAtomName("TIPL")) || SameAtomName(atom->ID, MakeAtomName("TMCL"))) {
                    TStringList list;
                    atom->GetList(list);
                    AddItem(*this, AtomNameToText(atom->ID), list.Text());
                } else {
                    addValues(*atom, item);
                }
            } else if (SameAtomName(atom->ID, MakeAtomName("----"))) {
                addValues(*atom, atom->name.GetText());
                anyNamed = true;
            }
        }
        // The names replaced below are none of the atoms' own item names;
        // only earlier items and freeform ones can carry them.
        auto replace = [&](std::initializer_list<std::u16string_view> names, std::u16string&& value) {
            if (hadItems || anyNamed)
                for (auto n : names) RemoveItemsNamed(*this, n);
            AddItemTakingValue(*this, *names.begin(), std::move(value));
        };
        if (auto genre = mp4.GetGenre(); !genre.empty()) replace({u"GENRE"}, std::move(genre));
        if (auto media = mp4.GetMediaType(); !media.empty()) replace({u"MEDIA"}, std::move(media));
        if (const auto n = mp4.GetTrack()) replace({u"TRACKNUMBER", u"TRACK"}, IntToStr(n));
        if (const auto n = mp4.GetTotalTracks()) replace({u"TOTALTRACKS"}, IntToStr(n));
        if (const auto n = mp4.GetDisc()) replace({u"DISCNUMBER", u"DISC"}, IntToStr(n));
        if (const auto n = mp4.GetTotalDiscs()) replace({u"TOTALDISCS"}, IntToStr(n));
        if (auto c = mp4.GetPurchaseCountry(); !c.empty()) replace({u"PURCHASECOUNTRY"}, std::move(c));
        if (!mp4.Xtras.empty()) {
            for (const auto& x : kXtraItems) {
                std::u16string text = mp4.GetTextXtra(x.Xtra, x.Xtra == u"WM/Category");
                if (text.empty()) continue;
                if (x.Xtra == u"WM/SharedUserRating")
                    text = IntToStr(XtraRatingToItemRating(TryStrToInt64(text).value_or(0)));
                AddItemTakingValue(*this, x.Item, std::move(text));
            }
        }
    }
    Loaded = true;
}

namespace {

// The item atoms a save addresses, by four-character name and, for freeform
// atoms of the iTunes mean, by their name: built once, so that a save of
// many items finds each at a constant cost. Atoms dropped here leave the
// list in one pass (Flush); before the codec's own setters run, which walk
// the list themselves, the index is flushed and built again on its next use.
class TAtomIndex {
public:
    explicit TAtomIndex(TMP4Tag& tag) : FTag(tag) {}
    ~TAtomIndex() { Flush(); }

    std::vector<TMP4Atom*>& ByID(const TAtomName& id) {
        Build();
        return FByID[Code(id)];
    }
    std::vector<TMP4Atom*>& Freeform(std::u16string_view name) {
        Build();
        return FFreeform[std::u16string(name)];
    }
    // Appends an atom; the caller files it under a freeform name itself.
    TMP4Atom* Add(const TAtomName& id) {
        TMP4Atom* atom = FTag.AddAtom(id);
        if (atom && FBuilt) FByID[Code(id)].push_back(atom);
        return atom;
    }
    // The atom leaves the list; the caller takes it out of what it looked up.
    void Drop(TMP4Atom* atom) { FDropped.insert(atom); }
    void Flush() {
        if (!FDropped.empty())
            std::erase_if(FTag.Atoms, [&](const auto& a) { return FDropped.contains(a.get()); });
        FDropped.clear();
        FByID.clear();
        FFreeform.clear();
        FBuilt = false;
    }

private:
    static std::uint32_t Code(const TAtomName& id) {
        std::uint32_t c;
        std::memcpy(&c, id.data(), 4);
        return c;
    }
    void Build() {
        if (FBuilt) return;
        FBuilt = true;
        for (const auto& a : FTag.Atoms) {
            FByID[Code(a->ID)].push_back(a.get());
            if (SameAtomName(a->ID, MakeAtomName("----")) && SameTextAscii(a->mean.GetText(), kITunesMean))
                FFreeform[a->name.GetText()].push_back(a.get());
        }
    }

    TMP4Tag& FTag;
    bool FBuilt = false;
    std::unordered_map<std::uint32_t, std::vector<TMP4Atom*>> FByID;
    std::unordered_map<std::u16string, std::vector<TMP4Atom*>, TNameHash, TNameEqual> FFreeform;
    std::unordered_set<TMP4Atom*> FDropped;
};

// The values the atoms hold, one per data child, as loading shows them.
std::vector<std::u16string> ValuesOf(const std::vector<TMP4Atom*>& atoms) {
    std::vector<std::u16string> values;
    for (TMP4Atom* atom : atoms) {
        if (atom->Datas.empty()) values.emplace_back();
        for (const auto& data : atom->Datas) values.push_back(data->GetValueText());
    }
    return values;
}

bool SameValues(const std::vector<std::u16string>& held, std::span<const TTag* const> items) {
    if (held.size() != items.size()) return false;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i] != items[i]->Value) return false;
    return true;
}

// The atom takes these values as its data children: each existing child
// keeps its type where the new value fits it (a text stays text, a number
// its width), further values are UTF-8 texts, and children left over go.
void SetValues(TMP4Atom& atom, const std::vector<std::u16string>& values) {
    if (atom.Datas.size() > values.size()) atom.Datas.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i < atom.Datas.size()) atom.Datas[i]->SetValueKeepingType(values[i]);
        else atom.AddData()->SetText(values[i]);
    }
}

// The names that reach the codec through its own setters, and those that
// ride along with the track and disc numbers.
enum class TItemKind { Plain, Skipped, Genre, Media, Track, Disc, PurchaseCountry };

TItemKind KindOf(std::u16string_view name) {
    if (SameTextAscii(name, u"TOTALTRACKS") || SameTextAscii(name, u"TOTALDISCS")) return TItemKind::Skipped;
    if (SameTextAscii(name, u"GENRE")) return TItemKind::Genre;
    if (SameTextAscii(name, u"MEDIA")) return TItemKind::Media;
    if (SameTextAscii(name, u"TRACKNUMBER") || SameTextAscii(name, u"TRACK")) return TItemKind::Track;
    if (SameTextAscii(name, u"DISCNUMBER") || SameTextAscii(name, u"DISC")) return TItemKind::Disc;
    if (SameTextAscii(name, u"PURCHASECOUNTRY")) return TItemKind::PurchaseCountry;
    return TItemKind::Plain;
}

}  // namespace

void TTags::PrepareMP4Tag() {
    TMP4Tag& mp4 = MP4Tag;
    for (auto name : {u"SErg", u"SEpc", u"TIPL", u"TMCL"}) mp4.DeleteAtom(std::u16string_view(name));

    // The items of one name (track and disc numbers under either of their
    // names) are written together, once, where the last of them stands:
    // every write replaces what an earlier one of those atoms got, so the
    // file ends as if each item had been written in turn.
    TTextTable names(Tags.size());
    std::vector<int> groupOf(Tags.size());
    std::vector<std::vector<const TTag*>> groups;
    std::vector<std::size_t> lastOf;
    const TTakenByFormatsWithoutDescriptions taken(*this);
    for (std::size_t i = 0; i < Tags.size(); ++i) {
        const TTag& item = *Tags[i];
        groupOf[i] = -1;
        if (!taken(item)) continue;
        const TItemKind kind = KindOf(item.Name);
        const std::u16string key = kind == TItemKind::Track  ? std::u16string(u"TRACKNUMBER")
                                   : kind == TItemKind::Disc ? std::u16string(u"DISCNUMBER")
                                                             : UpperCaseAscii(item.Name);
        const int id = names.Intern(key);
        if (static_cast<std::size_t>(id) == groups.size()) {
            groups.emplace_back();
            lastOf.push_back(0);
        }
        groupOf[i] = id;
        groups[static_cast<std::size_t>(id)].push_back(&item);
        lastOf[static_cast<std::size_t>(id)] = i;
    }

    // The total of a track or disc number written without "/".
    auto total = [&](std::u16string_view first, std::u16string_view second) {
        std::u16string t = GetText(first);
        return t.empty() ? GetText(second) : t;
    };
    auto numberPair = [&](std::u16string_view value, std::u16string_view totalName, std::u16string_view otherName,
                          std::uint16_t& number, std::uint16_t& totalNumber) {
        std::u16string n, t;
        bool hasTotal = false;
        SplitPair(value, n, t, hasTotal);
        if (!hasTotal) t = total(totalName, otherName);
        number = Low16(n);
        totalNumber = Low16(t);
    };

    TAtomIndex index(mp4);
    // A freeform atom of that name takes the values; one of them when the
    // values are the atom's own already.
    auto writeFreeform = [&](const std::u16string& name, std::span<const TTag* const> items) {
        std::vector<TMP4Atom*>& atoms = index.Freeform(name);
        if (SameValues(ValuesOf(atoms), items)) return;
        TMP4Atom* atom = atoms.empty() ? index.Add(MakeAtomName("----")) : atoms.front();
        if (!atom) return;
        if (atoms.empty()) atoms.push_back(atom);
        for (std::size_t k = 1; k < atoms.size(); ++k) index.Drop(atoms[k]);
        atoms.resize(1);
        std::vector<std::u16string> values;
        if (items.size() == 1) {
            values.push_back(items[0]->Value);
        } else {
            TStringList list;
            GetMultipleList(items, list);
            for (int k = 0; k < list.Count(); ++k) values.push_back(list[k]);
        }
        atom->name.SetText(name);
        atom->mean.SetText(kITunesMean);
        SetValues(*atom, values);
    };

    for (std::size_t i = 0; i < Tags.size(); ++i) {
        if (groupOf[i] < 0) continue;
        const std::size_t group = static_cast<std::size_t>(groupOf[i]);
        if (lastOf[group] != i) continue;
        const std::span<const TTag* const> items = groups[group];
        const std::u16string& name = Tags[i]->Name;
        const std::u16string& value = Tags[i]->Value;
        const TItemKind kind = KindOf(name);
        if (kind == TItemKind::Skipped) continue;
        if (kind != TItemKind::Plain) {
            // The codec's own setters walk the list.
            index.Flush();
            if (kind == TItemKind::Genre) {
                if (mp4.GetGenre() != value) mp4.SetGenre(value);
            } else if (kind == TItemKind::Media) {
                // The last item that names a media kind.
                if (mp4.GetMediaType() != value)
                    for (std::size_t k = items.size(); k-- > 0;)
                        if (mp4.SetMediaType(items[k]->Value)) break;
            } else if (kind == TItemKind::Track) {
                std::uint16_t number = 0, totalNumber = 0;
                numberPair(value, u"TOTALTRACKS", u"TRACKTOTAL", number, totalNumber);
                if (mp4.GetTrack() != number || mp4.GetTotalTracks() != totalNumber || !mp4.FindAtom(u"trkn"))
                    mp4.SetTrack(number, totalNumber);
            } else if (kind == TItemKind::Disc) {
                std::uint16_t number = 0, totalNumber = 0;
                numberPair(value, u"TOTALDISCS", u"DISCTOTAL", number, totalNumber);
                if (mp4.GetDisc() != number || mp4.GetTotalDiscs() != totalNumber || !mp4.FindAtom(u"disk"))
                    mp4.SetDisc(number, totalNumber);
            } else if (mp4.GetPurchaseCountry() != value) {
                mp4.SetPurchaseCountry(value);
            }
            continue;
        }

        const std::u16string atomID = TagNameToMP4AtomID(name);
        if (atomID.empty()) {
            writeFreeform(name, items);
            continue;
        }
        if (atomID == u"TMCL" || atomID == u"TIPL") {
            writeFreeform(atomID, std::span<const TTag* const>(&items.back(), 1));
            continue;
        }
        const TAtomName id = AtomNameFromText(atomID);
        std::vector<TMP4Atom*>& atoms = index.ByID(id);
        // Numbers and flags: the last value, in the form the atom takes.
        std::optional<std::u16string> shown;
        const auto number = StrToInt64Def(Trim(value), 0);
        if (atomID == u"pgap" || atomID == u"cpil" || atomID == u"hdvd" || atomID == u"pcst") {
            shown = value != u"0" ? u"1" : u"0";
        } else if (atomID == u"tmpo") {
            shown = IntToStr(static_cast<std::uint16_t>(number));
        } else if (atomID == u"tvsn" || atomID == u"tves") {
            shown = IntToStr(static_cast<std::uint32_t>(number));
        } else if (atomID == u"akID") {
            shown = IntToStr(static_cast<std::uint8_t>(number));
        }
        if (shown) {
            if (!atoms.empty() && atoms.front()->GetText() == *shown) continue;
            TMP4Atom* atom = atoms.empty() ? index.Add(id) : atoms.front();
            if (!atom) continue;
            if (atomID == u"tmpo") atom->SetInteger16(static_cast<std::uint16_t>(number));
            else if (atomID == u"tvsn" || atomID == u"tves") atom->SetInteger32(static_cast<std::uint32_t>(number));
            else if (atomID == u"akID") atom->SetInteger8(static_cast<std::uint8_t>(number));
            else atom->SetBool(*shown == u"1");
            continue;
        }
        // Text atoms: untouched when they hold these values already.
        if (SameValues(ValuesOf(atoms), items)) continue;
        if (items.size() == 1) {
            // The first atom of the name takes the value (goes, for none).
            if (value.empty()) {
                if (!atoms.empty()) {
                    index.Drop(atoms.front());
                    atoms.erase(atoms.begin());
                }
                continue;
            }
            TMP4Atom* atom = atoms.empty() ? index.Add(id) : atoms.front();
            if (atom) SetValues(*atom, {value});
            continue;
        }
        TStringList list;
        GetMultipleList(items, list);
        std::vector<std::u16string> values;
        for (int k = 0; k < list.Count(); ++k) values.push_back(list[k]);
        if (atoms.size() == 1 && atoms.front()->Datas.size() > 1) {
            // Values held as data children of one atom stay so.
            SetValues(*atoms.front(), values);
            continue;
        }
        // Otherwise an atom per value, behind the others.
        for (TMP4Atom* atom : atoms) index.Drop(atom);
        atoms.clear();
        for (const auto& v : values)
            if (TMP4Atom* atom = index.Add(id)) atom->SetText(v);
    }
    index.Flush();

    // All pictures become children of one covr atom.
    if (TMP4Atom* covr = mp4.FindAtom(u"covr")) covr->Delete();
    TMP4Atom* covr = CoverArts.empty() ? nullptr : mp4.FindAtom(u"covr");
    for (const auto& picture : CoverArts) {
        if (!covr) covr = mp4.AddAtom(u"covr");
        if (!covr) continue;
        picture->Stream.SetPosition(0);
        covr->AddData()->SetBytes(CoverDataType(PictureStreamType(&picture->Stream)), picture->Stream.Bytes());
    }
}

void TTags::DeleteMP4Fields(const TTag& item) {
    TMP4Tag& mp4 = MP4Tag;
    // Items loaded from atoms of their own kind (numbers, pairs, codes) go
    // with their atoms, or the next load brings them back.
    const std::u16string upper = UpperCaseAscii(item.Name);
    auto dropAll = [&](std::u16string_view atom) {
        while (mp4.DeleteAtom(atom)) {
        }
    };
    if (upper == u"GENRE") {
        dropAll(u"gnre");
        dropAll(u"\u00A9gen");
    } else if (upper == u"MEDIA") {
        dropAll(u"stik");
    } else if (upper == u"PURCHASECOUNTRY") {
        dropAll(u"sfID");
    } else if (upper == u"TRACKNUMBER" || upper == u"TRACK") {
        // A total stays behind a track number of 0, which loads as no number.
        if (const auto total = mp4.GetTotalTracks()) mp4.SetTrack(0, total);
        else dropAll(u"trkn");
    } else if (upper == u"TOTALTRACKS") {
        if (const auto track = mp4.GetTrack()) mp4.SetTrack(track, 0);
        else dropAll(u"trkn");
    } else if (upper == u"DISCNUMBER" || upper == u"DISC") {
        if (const auto total = mp4.GetTotalDiscs()) mp4.SetDisc(0, total);
        else dropAll(u"disk");
    } else if (upper == u"TOTALDISCS") {
        if (const auto disc = mp4.GetDisc()) mp4.SetDisc(disc, 0);
        else dropAll(u"disk");
    }
    const std::u16string atomID = TagNameToMP4AtomID(item.Name);
    if (!atomID.empty()) mp4.DeleteAtom(atomID);
    mp4.DeleteAtomCommon(u"----", item.Name, kITunesMean);
}

int TTags::SaveMP4Tag(const std::filesystem::path& fileName, bool buffered, TStream* stream) {
    PrepareMP4Tag();
    if (stream) {
        stream->SetPosition(0);
        return MP4Tag.SaveToStream(*stream, buffered, MP4KeepPadding, {});
    }
    return MP4Tag.SaveToFile(fileName, MP4KeepPadding, TMP4Tag::kMemoryLimit);
}
