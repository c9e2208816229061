// Between the generic items and the MP4 codec object: the atom-name maps,
// freeform "----" items, the Xtra "WM/" entries, the atoms with their own
// value encoding, and the pictures of "covr".
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"

#include <algorithm>
#include <array>
#include <cstring>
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
        for (const auto& atom : mp4.Atoms) {
            const std::u16string_view item = ItemNameOfAtom(atom->ID);
            if (!item.empty()) {
                if (SameAtomName(atom->ID, MakeAtomName("TIPL")) || SameAtomName(atom->ID, MakeAtomName("TMCL"))) {
                    TStringList list;
                    atom->GetList(list);
                    AddItem(*this, AtomNameToText(atom->ID), list.Text());
                } else {
                    AddItemTakingValue(*this, item, atom->GetText());
                }
            } else if (SameAtomName(atom->ID, MakeAtomName("----"))) {
                AddItem(*this, atom->name.GetText(), atom->GetText());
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

void TTags::PrepareMP4Tag() {
    TMP4Tag& mp4 = MP4Tag;
    for (auto name : {u"SErg", u"SEpc", u"TIPL", u"TMCL"}) mp4.DeleteAtom(std::u16string_view(name));

    // The total of a track or disc number written without "/".
    auto total = [&](std::u16string_view first, std::u16string_view second) {
        std::u16string t = GetText(first);
        return t.empty() ? GetText(second) : t;
    };
    auto freeform = [&](const std::u16string& name) {
        TMP4Atom* atom = mp4.FindAtomCommon(u"----", name, kITunesMean);
        return atom ? atom : mp4.AddAtom(u"----");
    };

    for (const auto& item : Tags) {
        const std::u16string& name = item->Name;
        const std::u16string& value = item->Value;
        if (SameTextAscii(name, u"TOTALTRACKS") || SameTextAscii(name, u"TOTALDISCS")) continue;
        if (!TakenByFormatsWithoutDescriptions(*this, *item)) continue;
        if (SameTextAscii(name, u"GENRE")) {
            mp4.SetGenre(value);
        } else if (SameTextAscii(name, u"MEDIA")) {
            mp4.SetMediaType(value);
        } else if (SameTextAscii(name, u"TRACKNUMBER") || SameTextAscii(name, u"TRACK")) {
            std::u16string number, totalText;
            bool hasTotal = false;
            SplitPair(value, number, totalText, hasTotal);
            if (!hasTotal) totalText = total(u"TOTALTRACKS", u"TRACKTOTAL");
            mp4.SetTrack(Low16(number), Low16(totalText));
        } else if (SameTextAscii(name, u"DISCNUMBER") || SameTextAscii(name, u"DISC")) {
            std::u16string number, totalText;
            bool hasTotal = false;
            SplitPair(value, number, totalText, hasTotal);
            if (!hasTotal) totalText = total(u"TOTALDISCS", u"DISCTOTAL");
            mp4.SetDisc(Low16(number), Low16(totalText));
        } else if (SameTextAscii(name, u"PURCHASECOUNTRY")) {
            mp4.SetPurchaseCountry(value);
        } else {
            const std::u16string atomID = TagNameToMP4AtomID(name);
            const auto number = StrToInt64Def(Trim(value), 0);
            if (atomID.empty()) {
                if (TMP4Atom* atom = freeform(name)) atom->SetCommonText(name, kITunesMean, value);
            } else if (atomID == u"pgap" || atomID == u"cpil" || atomID == u"hdvd" || atomID == u"pcst") {
                mp4.SetBool(atomID, value != u"0");
            } else if (atomID == u"tmpo") {
                mp4.SetInteger16(atomID, static_cast<std::uint16_t>(number));
            } else if (atomID == u"tvsn" || atomID == u"tves") {
                mp4.SetInteger32(atomID, static_cast<std::uint32_t>(number));
            } else if (atomID == u"akID") {
                mp4.SetInteger8(atomID, static_cast<std::uint8_t>(number));
            } else if (atomID == u"TMCL" || atomID == u"TIPL") {
                if (TMP4Atom* atom = freeform(atomID)) atom->SetCommonText(atomID, kITunesMean, value);
            } else if (TypeCount(name) < 2) {
                mp4.SetText(atomID, value);
            } else {
                TStringList list;
                GetMultipleList(name, list);
                mp4.SetMultipleValuesMultipleAtoms(atomID, list);
            }
        }
    }

    // All pictures become children of one covr atom.
    if (TMP4Atom* covr = mp4.FindAtom(u"covr")) covr->Delete();
    for (const auto& picture : CoverArts) {
        TMP4Atom* covr = mp4.FindAtom(u"covr");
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
