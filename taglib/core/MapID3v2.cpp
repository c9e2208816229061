// Between the generic items and the ID3v2 codec object: frame identifiers
// map to item names, user-defined texts and links travel under their
// descriptions, pictures are APIC frames.
#include "taglib/core/Tags.h"

#include "taglib/core/MappingHelpers.h"
#include "taglib/core/TextTable.h"

#include "platform/rtl/Text.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace std::string_view_literals;

namespace {

struct TFrameName {
    std::u16string_view FrameID;
    std::u16string_view Name;
};

// The pairs used in both directions.
constexpr TFrameName kFrameNames[] = {
    {u"TPE1", u"ARTIST"},           {u"TIT2", u"TITLE"},
    {u"TPE2", u"ALBUMARTIST"},      {u"TCOM", u"COMPOSER"},
    {u"TIT3", u"SUBTITLE"},         {u"TPE4", u"MIXARTIST"},
    {u"TALB", u"ALBUM"},            {u"TCOP", u"COPYRIGHT"},
    {u"TIT1", u"GROUPING"},         {u"TCON", u"GENRE"},
    {u"TDRL", u"RELEASEDATE"},      {u"TDRC", u"RECORDINGDATE"},
    {u"TYER", u"YEAR"},             {u"TRCK", u"TRACKNUMBER"},
    {u"TPOS", u"DISCNUMBER"},       {u"TBPM", u"BPM"},
    {u"TKEY", u"KEY"},              {u"TPE3", u"CONDUCTOR"},
    {u"TEXT", u"LYRICIST"},         {u"TPRO", u"PRODUCED"},
    {u"TSTU", u"STUDIO"},           {u"TPUB", u"PUBLISHER"},
    {u"TENC", u"ENCODEDBY"},        {u"TOWN", u"FILEOWNER"},
    {u"TRSN", u"RADIOSTATIONNAME"}, {u"TRSO", u"RADIOSTATIONOWNER"},
    {u"TSSE", u"SOFTWARESETTINGS"}, {u"TSRC", u"ISRC"},
    {u"TSST", u"DISCSUBTITLE"},     {u"TLAN", u"LANGUAGE"},
    {u"TMED", u"MEDIA"},            {u"TIPL", u"TIPL"},
    {u"TMCL", u"TMCL"},             {u"TMOO", u"MOOD"},
    {u"COMM", u"COMMENT"},          {u"USLT", u"LYRICS"},
    {u"TSOP", u"ARTISTSORT"},       {u"TSOT", u"TITLESORT"},
    {u"TSO2", u"ALBUMARTISTSORT"},  {u"TSOA", u"ALBUMSORT"},
    {u"TOPE", u"ORIGINALARTIST"},   {u"TOAL", u"ORIGINALTITLE"},
    {u"TOLY", u"ORIGINALLYRICIST"}, {u"TOFN", u"ORIGINALFILENAME"},
    {u"TDOR", u"ORIGINALRELEASEDATE"}, {u"WOAR", u"ARTISTURL"},
    {u"WOAF", u"AUDIOFILEURL"},     {u"WCOM", u"BUYCDURL"},
    {u"WPUB", u"PUBLISHERURL"},     {u"WORS", u"RADIOSTATIONURL"},
    {u"WCOP", u"COPYRIGHTURL"},     {u"WOAS", u"OFFICIALAUDIOSOURCEURL"},
    {u"WPAY", u"PAYMENTURL"},
};

constexpr bool AllFourCharacters() {
    for (const auto& pair : kFrameNames)
        if (pair.FrameID.size() != 4) return false;
    return true;
}
static_assert(AllFourCharacters(), "frame names are looked up by four identifier bytes");

// Names that lead to a frame but are never made from one.
constexpr TFrameName kExtraNames[] = {{u"TYER", u"DATE"}, {u"TRCK", u"TRACK"}, {u"TPOS", u"DISC"}};

}  // namespace

std::u16string ID3v2FrameIDToTagName(std::u16string_view frameID) {
    for (const auto& pair : kFrameNames)
        if (pair.FrameID == frameID) return std::u16string(pair.Name);
    return {};
}

namespace {

// The identifiers of kFrameNames as frame identifiers, for a quick scan.
constexpr auto kFrameCodes = [] {
    std::array<TFrameID, std::size(kFrameNames)> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i)
        for (std::size_t k = 0; k < 4; ++k) codes[i][k] = static_cast<std::uint8_t>(kFrameNames[i].FrameID[k]);
    return codes;
}();

constexpr std::uint32_t CodeWord(const TFrameID& id) {
    return std::uint32_t(id[0]) << 24 | std::uint32_t(id[1]) << 16 | std::uint32_t(id[2]) << 8 | id[3];
}

constexpr std::size_t SlotOf(std::uint32_t word) { return (word * 2654435761u) >> 24; }
static_assert(std::size(kFrameNames) < 128);

constexpr TEntryIndex<256> kFrameIndex(
    kFrameCodes.size(), [](std::size_t i) { return SlotOf(CodeWord(kFrameCodes[i])); },
    [](std::size_t i, std::size_t j) { return CodeWord(kFrameCodes[i]) == CodeWord(kFrameCodes[j]); });

// The entry of kFrameNames for the identifier, -1 when there is none.
int FrameCodeEntry(const TFrameID& frameID) {
    const std::uint32_t word = CodeWord(frameID);
    return kFrameIndex.Find(SlotOf(word), [&](std::size_t e) { return CodeWord(kFrameCodes[e]) == word; });
}

// The item name of the identifier, empty when there is none.
std::u16string_view FrameCodeName(const TFrameID& frameID) {
    const int i = FrameCodeEntry(frameID);
    return i < 0 ? std::u16string_view{} : kFrameNames[static_cast<std::size_t>(i)].Name;
}

// The kind of each entry's frame, looked up once.
const auto kFrameKinds = [] {
    std::array<TID3v2FrameKind, std::size(kFrameNames)> kinds{};
    for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i] = GetID3v2FrameKind(kFrameCodes[i]);
    return kinds;
}();

}  // namespace

std::u16string ID3v2FrameCodeToTagName(const TFrameID& frameID) { return std::u16string(FrameCodeName(frameID)); }

std::u16string TagNameToID3v2FrameID(std::u16string_view name) {
    const std::u16string upper = AnsiUpperCase(name);
    for (const auto& pair : kFrameNames)
        if (pair.Name == upper) return std::u16string(pair.FrameID);
    for (const auto& pair : kExtraNames)
        if (pair.Name == upper) return std::u16string(pair.FrameID);
    return {};
}

namespace {

bool IsName(std::u16string_view name, std::u16string_view a, std::u16string_view b) {
    return SameTextAscii(name, a) || SameTextAscii(name, b);
}

bool IsFrame(const TID3v2Frame& frame, std::u16string_view id) { return SameFrameID(frame.ID, id); }
// The same for an identifier of four 8-bit characters.
bool IsFrameCode(const TID3v2Frame& frame, const char (&id)[5]) { return std::memcmp(frame.ID.data(), id, 4) == 0; }

// Comments and lyrics without a language of their own are written in English.
std::u16string LanguageToWrite(const TTag& item) { return item.Language.size() == 3 ? item.Language : u"eng"; }

// Day and month of an ID3v2.3 date frame ("DDMM"), when it holds a real one.
std::optional<std::pair<int, int>> DayAndMonth(std::u16string_view ddmm) {
    if (ddmm.size() != 4 || !std::all_of(ddmm.begin(), ddmm.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int day = (ddmm[0] - u'0') * 10 + (ddmm[1] - u'0');
    const int month = (ddmm[2] - u'0') * 10 + (ddmm[3] - u'0');
    if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
    return std::pair{day, month};
}

// The "DDMM" of a date value "YYYY-MM-DD" (behind its year); empty when the
// value is no such date.
std::u16string DayMonthOfDate(std::u16string_view value, std::u16string_view year) {
    const std::size_t at = value.find(year);
    if (at == std::u16string_view::npos) return {};
    const std::u16string_view rest = value.substr(at + year.size());
    if (rest.size() < 6 || rest[0] != u'-' || rest[3] != u'-' || (rest.size() > 6 && rest[6] >= u'0' && rest[6] <= u'9'))
        return {};
    std::u16string ddmm{rest[4], rest[5], rest[1], rest[2]};
    return DayAndMonth(ddmm) ? ddmm : std::u16string();
}

// Appends a picture for the APIC frame at the index; false when it cannot be read.
bool AddPictureFromFrame(TTags& tags, TID3v2Tag& from, int index) {
    // The description is the frame's: the default one is not made first.
    TCoverArt* picture = AddNumberedCoverArtToDescribe(tags, static_cast<unsigned>(tags.CoverArtCount()) + 1u);
    if (!picture) return false;
    std::u16string mimeType;
    std::u16string description;
    int coverType = 0;
    if (!from.GetCoverPictureStream(index, picture->Stream, mimeType, description, coverType)) {
        tags.DeleteCoverArt(picture->Index());
        return false;
    }
    picture->MIMEType = std::move(mimeType);
    picture->Description = std::move(description);
    picture->CoverType = static_cast<std::uint32_t>(coverType);
    picture->PictureFormat = TTags::PictureStreamType(&picture->Stream);
    return true;
}

// The frame at the index is a COMM or USLT frame (frameID) with that
// language (case ignored) and description (exact).
bool ContentFrameMatches(TID3v2Tag& tag, int index, std::u16string_view frameID, std::u16string_view language,
                         std::u16string_view description) {
    if (!IsFrame(*tag.Frame(index), frameID)) return false;
    TLanguageID frameLanguage{};
    std::u16string frameDescription;
    tag.GetContent(index, frameLanguage, frameDescription);
    return SameTextAscii(LanguageIDToString(frameLanguage), language) && frameDescription == description;
}

// The COMM or USLT frame (frameID) an item stands for: the one it was loaded
// from, else the one with the item's language as it was loaded (zero bytes,
// "XXX" and all), else the one with the language the item is written with;
// -1 when none.
int FindContentFrame(TID3v2Tag& tag, std::u16string_view frameID, const TTag& item) {
    auto find = [&](std::u16string_view language, std::u16string_view description) {
        for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i)
            if (ContentFrameMatches(tag, i, frameID, language, description)) return i;
        return -1;
    };
    if (item.FromContentFrame)
        if (const int i = find(item.FrameLanguage, item.FrameDescription); i >= 0) return i;
    for (const std::u16string& language : {item.Language, LanguageToWrite(item)})
        if (const int i = find(language, item.Description); i >= 0) return i;
    return -1;
}

// Pictures that a load without cover arts left unread are read again from
// the source before a save, so that the save writes them back unchanged. The
// source is the file loaded, or the stream about to be written, which holds
// the tag that was loaded from it.
void RefillSkippedPictures(TID3v2Tag& tag, TStream* stream) {
    std::vector<TID3v2Frame*> skipped;
    for (const auto& frame : tag.Frames)
        if (frame->DataSkipped()) skipped.push_back(frame.get());
    if (skipped.empty()) return;

    TID3v2Tag source;
    source.ParseCoverArts = true;
    source.ParseAudioAttributes = false;
    if (stream) {
        stream->SetPosition(0);
        source.LoadFromStream(*stream, false);
    } else if (!tag.SourceFileName.empty()) {
        source.LoadFromFile(tag.SourceFileName, true);
    }
    if (!source.Loaded || source.PartlyRead()) return;
    source.DeCompressAllFrames();
    std::vector<const TID3v2Frame*> pictures;
    for (const auto& frame : source.Frames)
        if (IsFrame(*frame, u"APIC")) pictures.push_back(frame.get());
    // Only the same pictures in the same order; otherwise the frames stay
    // unread and the codec refuses the save.
    if (pictures.size() != skipped.size()) return;
    for (std::size_t i = 0; i < skipped.size(); ++i)
        if (skipped[i]->ID != pictures[i]->ID) return;
    for (std::size_t i = 0; i < skipped.size(); ++i) skipped[i]->Assign(pictures[i]);
}

// True when the frame at the index may give an item (name: its mapped item
// name); ReadField may still find nothing in a link.
bool GivesItem(const TID3v2Frame& f, std::u16string_view name) {
    return !name.empty() || IsFrameCode(f, "TXXX") || IsFrameCode(f, "WXXX") || IsFrameCode(f, "PCNT") ||
           IsFrameCode(f, "POPM");
}

// Fills the (empty) item the frame at the index stands for (name: its
// mapped item name); false for frames that give no item.
bool ReadField(TID3v2Tag& tag, int i, const TID3v2Frame& f, std::u16string_view name, TID3v2FrameKind kind,
               TTag& field) {
    field.Name = std::u16string(name);
    // The genre's name is the table's for TCON alone.
    if (IsFrameCode(f, "TCON")) {
        tag.GetTextInto(i, false, field.Value);
        DecodeTCONGenreInPlace(field.Value);
    } else if (!name.empty()) {
        field.Language = std::u16string(3, u' ');
        switch (kind) {
            case id3v2fkText:
                tag.GetTextInto(i, false, field.Value);
                break;
            case id3v2fkList:
                // Role and person on lines of their own: the list form of an item.
                for (const char16_t c : tag.GetListFrameText(i)) {
                    if (c == u'=') field.Value += u"\r\n";
                    else field.Value += c;
                }
                break;
            case id3v2fkContent: {
                TLanguageID language{};
                field.Value = tag.GetContent(i, language, field.Description);
                field.Language = LanguageIDToString(language);
                field.FrameLanguage = field.Language;
                field.FrameDescription = field.Description;
                field.FromContentFrame = true;
                break;
            }
            case id3v2fkURL:
                field.Value = tag.GetURL(i);
                break;
            default:
                break;
        }
    } else if (IsFrameCode(f, "TXXX")) {
        field.Value = tag.GetUserDefinedTextInformation(i, field.Description);
        field.Name = field.Description;
        field.ExtTagType = ettTXXX;
    } else if (IsFrameCode(f, "WXXX")) {
        field.Value = tag.GetUserDefinedURLLink(i, field.Description);
        // A link without a description has no name to travel under.
        if (field.Value.empty() || field.Description.empty()) return false;
        field.Name = field.Description;
        field.ExtTagType = ettWXXX;
    } else if (IsFrameCode(f, "PCNT")) {
        field.Name = u"PLAYCOUNT";
        field.Value = IntToStr(tag.GetPlayCount(i));
    } else if (IsFrameCode(f, "POPM")) {
        std::u16string email;
        std::uint8_t rating = 0;
        std::uint32_t counter = 0;
        tag.GetPopularimeter(i, email, rating, counter);
        field.Name = u"RATING";
        field.Value = IntToStr(rating);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void TTags::LoadID3v2Tags() {
    TID3v2Tag& tag = ID3v2Tag;
    if (!OnlyParseCoverArts) {
        // Sample caches, counts and bit rates describe audio that an edit
        // may not keep; they are not carried further.
        std::erase_if(tag.Frames, [](const auto& f) {
            return IsFrameCode(*f, "SESC") || IsFrameCode(*f, "SEFC") || IsFrameCode(*f, "SEBR");
        });
    }
    if (!OnlyParseCoverArts && !Tags.empty()) {
        // Make room: this tag's names replace those merged before.
        TNameSet names;
        names.reserve(tag.Frames.size());
        for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i) {
            const TID3v2Frame& f = *tag.Frame(i);
            const std::u16string_view name = FrameCodeName(f.ID);
            std::u16string description;
            if (IsFrameCode(f, "COMM")) {
                // A comment with a description (iTunNORM and the like) is not
                // the comment another format holds: that one stays.
                TLanguageID language{};
                tag.GetContent(i, language, description);
                if (description.empty()) names.insert(std::u16string(name));
            } else if (!name.empty()) {
                names.insert(std::u16string(name));
            } else if (IsFrameCode(f, "TXXX")) {
                tag.GetUserDefinedTextInformation(i, description);
                names.insert(std::move(description));
            } else if (IsFrameCode(f, "WXXX")) {
                tag.GetUserDefinedURLLink(i, description);
                names.insert(std::move(description));
            }
        }
        RemoveItemsNamed(*this, names);
    }
    if (std::any_of(tag.Frames.begin(), tag.Frames.end(), [](const auto& f) { return IsFrameCode(*f, "APIC"); }))
        DeleteAllCoverArts();

    // The items are appended in frame order as they are read; earlier totals
    // are deleted once every frame was read: that deletes their frames, which
    // may be frames of this tag.
    static constexpr std::u16string_view kTotalNames[2] = {u"TOTALTRACKS"sv, u"TOTALDISCS"sv};
    // An ID3v2.3 date frame gives the year its day and month, as other
    // readers show them ("2021-05-06").
    std::u16string dayMonth;
    if (!OnlyParseCoverArts) {
        for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i) {
            if (!IsFrameCode(*tag.Frame(i), "TDAT")) continue;
            tag.GetTextInto(i, false, dayMonth);
            if (!DayAndMonth(dayMonth)) dayMonth.clear();
            break;
        }
    }
    TNumberPairMerge pairs(*this, true);
    const std::size_t firstNew = Tags.size();
    std::unique_ptr<TTag> spare;
    try {
        for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i) {
            const TID3v2Frame& f = *tag.Frames[static_cast<std::size_t>(i)];
            // Bytes still compressed (over the inflation limit) or encrypted
            // are not the frame's content; the frame is kept as it is.
            if (f.Compressed || f.Encrypted) continue;
            const int entry = FrameCodeEntry(f.ID);
            const auto at = static_cast<std::size_t>(entry);
            const std::u16string_view name = entry < 0 ? std::u16string_view{} : kFrameNames[at].Name;
            if (!OnlyParseCoverArts && GivesItem(f, name)) {
                // An item a link left empty is filled afresh.
                if (spare) *spare = TTag(this);
                else spare = std::make_unique<TTag>(this);
                if (ReadField(tag, i, f, name, entry < 0 ? id3v2fkUnknown : kFrameKinds[at], *spare)) {
                    TTag& item = *spare;
                    if (!dayMonth.empty() && IsFrameCode(f, "TYER") && item.Value.size() == 4 &&
                        std::all_of(item.Value.begin(), item.Value.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
                        item.Value += u"-" + dayMonth.substr(2, 2) + u"-" + dayMonth.substr(0, 2);
                    // Names of no user text are the table's, in capitals, and
                    // "TRACK" or "DISC" is none of them. Only numbers are
                    // searched for a slash.
                    const std::u16string_view itemName = item.Name;
                    const bool named = item.ExtTagType == ettUnknown;
                    const bool track =
                        named ? itemName == u"TRACKNUMBER"sv : IsName(itemName, u"TRACKNUMBER"sv, u"TRACK"sv);
                    const bool disc = !track && (named ? itemName == u"DISCNUMBER"sv
                                                       : IsName(itemName, u"DISCNUMBER"sv, u"DISC"sv));
                    const std::size_t slash = track || disc ? item.Value.find(u'/') : std::u16string::npos;
                    if (slash == std::u16string::npos) {
                        Tags.push_back(std::move(spare));
                    } else {
                        // The number keeps the item, plain: the total follows it.
                        const int kind = track ? 0 : 1;
                        std::u16string total = item.Value.substr(slash + 1);
                        item.Value.resize(slash);
                        const std::u16string_view numberName = track ? u"TRACKNUMBER"sv : u"DISCNUMBER"sv;
                        if (item.Name != numberName) item.Name = std::u16string(numberName);
                        item.Language.clear();
                        item.Description.clear();
                        item.ExtTagType = ettUnknown;
                        Tags.push_back(std::move(spare));
                        pairs.AddTotal(kTotalNames[kind], std::move(total));
                    }
                }
            }
            if ((name.empty() || OnlyParseCoverArts) && ParseCoverArts && IsFrameCode(f, "APIC"))
                AddPictureFromFrame(*this, tag, i);
        }
    } catch (...) {
        // A frame that could not be read leaves no item of this tag behind,
        // and no earlier total deleted.
        pairs.Cancel();
        Tags.erase(Tags.begin() + static_cast<std::ptrdiff_t>(std::min(firstNew, Tags.size())), Tags.end());
        throw;
    }
    pairs.Finish();
    Loaded = true;
}

bool TTags::LoadID3v2CoverArts(TID3v2Tag& fromID3v2Tag) {
    bool added = false;
    for (int i = 0; i < static_cast<int>(fromID3v2Tag.FrameCount()); ++i) {
        const TID3v2Frame& f = *fromID3v2Tag.Frame(i);
        if (IsFrame(f, u"APIC") && !f.Compressed && !f.Encrypted && AddPictureFromFrame(*this, fromID3v2Tag, i))
            added = true;
    }
    return added;
}

void TTags::DeleteID3v2Fields(const TTag& item) {
    TID3v2Tag& tag = ID3v2Tag;
    const TExtTagType kind = item.ExtTagType != ettUnknown ? item.ExtTagType : item.AssignedExtTagType;
    if (kind == ettTXXX || kind == ettWXXX) {
        const bool text = kind == ettTXXX;
        for (int i = static_cast<int>(tag.FrameCount()) - 1; i >= 0; --i) {
            if (!IsFrame(*tag.Frame(i), text ? u"TXXX" : u"WXXX")) continue;
            std::u16string description;
            const std::u16string value =
                text ? tag.GetUserDefinedTextInformation(i, description) : tag.GetUserDefinedURLLink(i, description);
            if (SameTextAscii(description, item.Name) && SameTextAscii(value, item.Value)) tag.DeleteFrame(i);
        }
        return;
    }
    const std::u16string frameID = TagNameToID3v2FrameID(item.Name);
    if (frameID.empty()) return;
    if (GetID3v2FrameKind(StringToFrameID(frameID)) == id3v2fkContent) {
        // Of several comments or lyrics, the one this item was loaded from
        // (or would be saved to).
        tag.DeleteFrame(FindContentFrame(tag, frameID, item));
        return;
    }
    tag.DeleteFrame(std::u16string_view(frameID));
}

namespace {

// Removes the frames whose index is marked, in one pass; the rest keep their order.
void RemoveMarkedFrames(TID3v2Frames& list, const std::vector<bool>& marked) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.Frames.size(); ++i)
        if (i >= marked.size() || !marked[i]) list.Frames[kept++] = std::move(list.Frames[i]);
    list.Frames.resize(kept);
}

// The edits that preparing a save makes to the frame list, at a constant
// cost per item however many frames there are. While it runs frames are only
// appended and deletions are marked, so that indices stay valid; the marked
// frames go in one pass at the end (the others keep their order). Frames are
// found through indices by identifier and by the texts that tell frames of
// one identifier apart (the same comparisons the by-description accessors
// make): the frames of one key form a list in frame order.
class TFrameEdits {
public:
    explicit TFrameEdits(TID3v2Tag& tag) : FTag(tag), FKeys(static_cast<std::size_t>(tag.FrameCount())) {
        for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i) {
            Register(i);
            const int key = KeyOf(i);
            if (key >= 0) Link(i, key);
        }
    }

    // The first frame with the identifier; -1 when none.
    int First(const TFrameID& id) {
        auto& bucket = FByID[id];
        std::size_t stale = 0;
        while (stale < bucket.size() && FDeleted[static_cast<std::size_t>(bucket[stale])]) ++stale;
        bucket.erase(bucket.begin(), bucket.begin() + static_cast<std::ptrdiff_t>(stale));
        return bucket.empty() ? -1 : bucket.front();
    }
    // The first frame with the key; -1 when none.
    int FirstKeyed(int key) const { return key < static_cast<int>(FHeads.size()) ? FHeads[static_cast<std::size_t>(key)] : -1; }
    // Appends an empty frame, without a key until SetKey or Rewritten gives it one.
    int Append(std::u16string_view frameID) {
        const int index = FTag.AddFrame(frameID);
        Register(index);
        return index;
    }
    void DeleteAll(std::u16string_view frameID) {
        auto& bucket = FByID[StringToFrameID(frameID)];
        for (const int i : bucket) MarkDeleted(i);
        bucket.clear();
    }
    // Every frame with the key after the index `after` (all by default).
    void DeleteKeyed(int key, int after = -1) {
        if (key >= static_cast<int>(FTails.size())) return;
        for (int i = FTails[static_cast<std::size_t>(key)]; i > after; i = FTails[static_cast<std::size_t>(key)])
            MarkDeleted(i);
    }
    // The frame at the index now holds the texts of this key.
    void SetKey(int index, int key) {
        if (FKeyOf[static_cast<std::size_t>(index)] == key) return;
        Unlink(index);
        Link(index, key);
    }
    // A frame's payload was rewritten: its key is read again.
    void Rewritten(int index) {
        const int key = KeyOf(index);
        if (key < 0) Unlink(index);
        else SetKey(index, key);
    }
    // Removes the marked frames.
    void Finish() {
        RemoveMarkedFrames(FTag, FDeleted);
        FDeleted.assign(FTag.Frames.size(), false);
    }

    int Key(std::u16string_view text) { return FKeys.Intern(text); }
    int TXXXKey(std::u16string_view description) {
        FScratch = u"TXXX";
        AppendUpper(description);
        return FKeys.Intern(FScratch);
    }
    int WXXXKey(std::u16string_view description) {
        FScratch = u"WXXX";
        FScratch += description;
        return FKeys.Intern(FScratch);
    }
    int ContentKey(std::u16string_view frameID, std::u16string_view language, std::u16string_view description) {
        FScratch = frameID;
        FScratch += static_cast<char16_t>(language.size());
        for (const char16_t c : language) FScratch += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        FScratch += description;
        return FKeys.Intern(FScratch);
    }

private:
    TID3v2Frame& Frame(int index) { return *FTag.Frames[static_cast<std::size_t>(index)]; }

    // Upper-cased as AnsiUpperCase does, without its copy for ASCII text.
    void AppendUpper(std::u16string_view text) {
        if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x80; })) {
            FScratch += AnsiUpperCase(text);
            return;
        }
        for (const char16_t c : text) FScratch += c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    }

    // The key by which frames of a kind are told apart: the upper-cased
    // description of a TXXX frame, the description of a WXXX frame, language
    // and description of a comment or lyrics frame. -1 for other frames.
    int KeyOf(int index) {
        const TID3v2Frame& f = Frame(index);
        std::u16string description;
        if (IsFrame(f, u"TXXX")) {
            FTag.GetUserDefinedTextInformation(index, description);
            return TXXXKey(description);
        }
        if (IsFrame(f, u"WXXX")) {
            FTag.GetUserDefinedURLLink(index, description);
            return WXXXKey(description);
        }
        if (GetID3v2FrameKind(f.ID) == id3v2fkContent) {
            TLanguageID language{};
            FTag.GetContent(index, language, description);
            return ContentKey(FrameIDToString(f.ID), LanguageIDToString(language), description);
        }
        return -1;
    }

    void Register(int index) {
        FDeleted.push_back(false);
        FKeyOf.push_back(-1);
        FPrev.push_back(-1);
        FNext.push_back(-1);
        FByID[Frame(index).ID].push_back(index);
    }

    // Puts the frame into its key's list, in frame order (almost always at
    // the end: keys are read in order, and frames keyed later are new ones).
    void Link(int index, int key) {
        if (FHeads.size() < FKeys.Count()) {
            FHeads.resize(FKeys.Count(), -1);
            FTails.resize(FKeys.Count(), -1);
        }
        const auto k = static_cast<std::size_t>(key);
        const auto at = static_cast<std::size_t>(index);
        int before = FTails[k];
        while (before > index) before = FPrev[static_cast<std::size_t>(before)];
        const int after = before < 0 ? FHeads[k] : FNext[static_cast<std::size_t>(before)];
        FPrev[at] = before;
        FNext[at] = after;
        (before < 0 ? FHeads[k] : FNext[static_cast<std::size_t>(before)]) = index;
        (after < 0 ? FTails[k] : FPrev[static_cast<std::size_t>(after)]) = index;
        FKeyOf[at] = key;
    }
    void Unlink(int index) {
        const auto at = static_cast<std::size_t>(index);
        const int key = FKeyOf[at];
        if (key < 0) return;
        const auto k = static_cast<std::size_t>(key);
        (FPrev[at] < 0 ? FHeads[k] : FNext[static_cast<std::size_t>(FPrev[at])]) = FNext[at];
        (FNext[at] < 0 ? FTails[k] : FPrev[static_cast<std::size_t>(FNext[at])]) = FPrev[at];
        FPrev[at] = FNext[at] = FKeyOf[at] = -1;
    }
    // Entries of deleted frames in FByID are dropped as they are met.
    void MarkDeleted(int index) {
        FDeleted[static_cast<std::size_t>(index)] = true;
        Unlink(index);
    }

    TID3v2Tag& FTag;
    TTextTable FKeys;
    std::u16string FScratch;
    // Per frame.
    std::vector<bool> FDeleted;
    std::vector<int> FKeyOf, FPrev, FNext;
    // Per key: its first and last frame.
    std::vector<int> FHeads, FTails;
    std::map<TFrameID, std::vector<int>> FByID;
};

// The tag holds one genre frame, and it reads as the values.
bool SameGenreFrame(TID3v2Tag& tag, const TStringList& values) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i) {
        if (!IsFrameCode(*tag.Frame(i), "TCON")) continue;
        if (found >= 0) return false;
        found = i;
    }
    if (found < 0 || values.Count() == 0) return false;
    std::u16string text;
    tag.GetTextInto(found, false, text);
    DecodeTCONGenreInPlace(text);
    std::u16string joined;
    for (int i = 0; i < values.Count(); ++i) joined += (i ? u"\r\n" : u"") + values[i];
    return text == joined;
}

// The written text reads back as it was given: no zero character ends it
// early, no byte-order mark character is taken for one, and no lone
// surrogate is replaced in UTF-8.
bool ReadsBackAsWritten(std::u16string_view text, TID3v2TextEncoding encoding) {
    return std::none_of(text.begin(), text.end(), [&](char16_t c) {
        return c == 0 || c == 0xFEFF || c == 0xFFFE || (encoding == teUTF8 && c >= 0xD800 && c <= 0xDFFF);
    });
}

}  // namespace

void TTags::PrepareID3v2Tag() {
    TID3v2Tag& tag = ID3v2Tag;
    const TID3v2TextEncoding encoding = ID3v2WriteUTF8Text ? teUTF8 : teUnicode;
    const bool hasTrackNumber = Exists(u"TRACKNUMBER") >= 0 || Exists(u"TRACK") >= 0;
    const bool hasDiscNumber = Exists(u"DISCNUMBER") >= 0 || Exists(u"DISC") >= 0;
    TFrameEdits edits(tag);

    // The items of each name (ASCII case ignored), whose values a frame
    // gathers: the first of each name, and each item's next of that name.
    // A user text item goes back into its own kind of frame, whatever frame
    // its name stands for elsewhere (ffmpeg's TXXX "comment" is no COMM
    // frame): its values are gathered apart from those of that frame.
    auto ownUserText = [](const TTag& item) { return item.ExtTagType == ettTXXX; };
    TTextTable names(Tags.size());
    std::vector<int> nameOf;
    nameOf.reserve(Tags.size());
    std::vector<std::u16string> frameIDs;
    frameIDs.reserve(Tags.size());
    {
        // The frame identifier each name maps to, looked up once a name.
        TTextTable upperNames(Tags.size());
        std::vector<std::u16string> frameIDOfName;
        for (const auto& item : Tags) {
            std::u16string upper = UpperCaseAscii(item->Name);
            const auto u = static_cast<std::size_t>(upperNames.Intern(upper));
            if (u == frameIDOfName.size()) frameIDOfName.push_back(TagNameToID3v2FrameID(item->Name));
            const bool apart = ownUserText(*item) && !frameIDOfName[u].empty();
            if (apart) upper.insert(upper.begin(), u'\x01');
            nameOf.push_back(names.Intern(upper));
            frameIDs.push_back(apart ? std::u16string() : frameIDOfName[u]);
        }
    }
    // A rating read from a popularimeter goes back into it; a copy as user
    // text would say the same twice.
    const int popularimeter = [&] {
        for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i)
            if (IsFrameCode(*tag.Frame(i), "POPM")) return i;
        return -1;
    }();
    auto popularimeterRating = [&](const TTag& item) -> std::optional<std::uint8_t> {
        if (popularimeter < 0 || ownUserText(item) || !SameTextAscii(item.Name, u"RATING")) return std::nullopt;
        const auto rating = TryStrToInt64(Trim(item.Value));
        if (!rating || *rating < 0 || *rating > 255) return std::nullopt;
        return static_cast<std::uint8_t>(*rating);
    };

    std::vector<std::size_t> firstNamed(names.Count(), Tags.size());
    std::vector<std::size_t> nextNamed(Tags.size(), Tags.size());
    for (std::size_t i = Tags.size(); i-- > 0;) {
        std::size_t& first = firstNamed[static_cast<std::size_t>(nameOf[i])];
        nextNamed[i] = first;
        first = i;
    }
    auto valuesOf = [&](std::size_t n, TStringList& values) {
        const std::size_t first = firstNamed[static_cast<std::size_t>(nameOf[n])];
        if (nextNamed[first] == Tags.size()) {
            // The one item of its name.
            values.SetText(Tags[first]->Value);
            return;
        }
        std::vector<const TTag*> items;
        for (std::size_t i = firstNamed[static_cast<std::size_t>(nameOf[n])]; i < Tags.size(); i = nextNamed[i])
            items.push_back(Tags[i].get());
        GetMultipleList(items, values);
    };

    // An item that deletes every frame of its kind and writes a new one is
    // skipped when a later item does the same to the same frames: only the
    // last one's frame would stay. The key names those frames; none for
    // items that change frames in place (-1).
    auto rewriteKey = [&](const TTag& item, const std::u16string& frameID) -> int {
        if (frameID == u"TYER") return -1;
        if (IsName(item.Name, u"TRACKNUMBER", u"TRACK")) return edits.Key(u"TRCK");
        if (IsName(item.Name, u"DISCNUMBER", u"DISC")) return edits.Key(u"TPOS");
        if (!frameID.empty()) {
            const auto kind = GetID3v2FrameKind(StringToFrameID(frameID));
            return kind == id3v2fkText || kind == id3v2fkList || kind == id3v2fkURL ? edits.Key(frameID) : -1;
        }
        if (!ownUserText(item) && SameTextAscii(item.Name, u"PLAYCOUNT")) return edits.Key(u"PCNT");
        if (popularimeterRating(item)) return -1;
        if (item.ExtTagType == ettWXXX) return -1;
        if ((hasTrackNumber && IsName(item.Name, u"TOTALTRACKS", u"TRACKTOTAL")) ||
            (hasDiscNumber && IsName(item.Name, u"TOTALDISCS", u"DISCTOTAL")))
            return -1;
        return edits.TXXXKey(item.Name);
    };
    std::vector<int> rewriteKeys;
    rewriteKeys.reserve(Tags.size());
    for (std::size_t i = 0; i < Tags.size(); ++i) rewriteKeys.push_back(rewriteKey(*Tags[i], frameIDs[i]));
    std::vector<bool> superseded(Tags.size(), false);
    {
        std::vector<bool> later;
        for (std::size_t i = Tags.size(); i-- > 0;) {
            const int key = rewriteKeys[i];
            if (key < 0) continue;
            if (static_cast<std::size_t>(key) >= later.size()) later.resize(static_cast<std::size_t>(key) + 1, false);
            superseded[i] = later[static_cast<std::size_t>(key)];
            later[static_cast<std::size_t>(key)] = true;
        }
    }

    // A number with its total as "n/m"; a number that holds one already
    // stays as it is. Copies of the total in user texts would go stale.
    auto writeNumber = [&](const TTag& item, std::u16string_view frameID, std::u16string_view totalName,
                           std::u16string_view altTotalName) {
        std::u16string text = item.Value;
        if (text.find(u'/') == std::u16string::npos) {
            std::u16string total = GetText(totalName);
            if (total.empty()) total = GetText(altTotalName);
            if (!total.empty()) text += u"/" + total;
        }
        edits.DeleteAll(frameID);
        if (!text.empty()) tag.SetText(edits.Append(frameID), text, encoding);
        edits.DeleteKeyed(edits.TXXXKey(totalName));
        edits.DeleteKeyed(edits.TXXXKey(altTotalName));
    };

    for (std::size_t n = 0; n < Tags.size(); ++n) {
        if (superseded[n]) continue;
        const TTag& item = *Tags[n];
        const std::u16string& frameID = frameIDs[n];
        if (frameID == u"TYER") {
            // A value without a year leaves the year frame alone.
            const std::u16string year = ExtractYear(item.Value);
            if (!year.empty()) {
                int index = edits.First(StringToFrameID(u"TYER"));
                if (index < 0) index = edits.Append(u"TYER");
                tag.SetText(index, year, teUnicode);
                // Day and month of a full date go into the date frame beside
                // the year (ID3v2.3); a year alone takes an old one away.
                const std::u16string ddmm = DayMonthOfDate(item.Value, year);
                const int tdat = edits.First(StringToFrameID(u"TDAT"));
                if (!ddmm.empty()) {
                    std::u16string old;
                    if (tdat >= 0) tag.GetTextInto(tdat, false, old);
                    if (old != ddmm) tag.SetText(tdat >= 0 ? tdat : edits.Append(u"TDAT"), ddmm, teUnicode);
                } else if (tdat >= 0) {
                    edits.DeleteAll(u"TDAT");
                }
            }
        } else if (IsName(item.Name, u"TRACKNUMBER", u"TRACK")) {
            writeNumber(item, u"TRCK", u"TOTALTRACKS", u"TRACKTOTAL");
        } else if (IsName(item.Name, u"DISCNUMBER", u"DISC")) {
            writeNumber(item, u"TPOS", u"TOTALDISCS", u"DISCTOTAL");
        } else if (!frameID.empty()) {
            switch (GetID3v2FrameKind(StringToFrameID(frameID))) {
                case id3v2fkText: {
                    TStringList values;
                    valuesOf(n, values);
                    // A genre frame that reads as the values stays as it was
                    // written ("35" is House).
                    if (frameID == u"TCON" && SameGenreFrame(tag, values)) break;
                    edits.DeleteAll(frameID);
                    if (!values.Text().empty()) tag.SetTextMultiple(edits.Append(frameID), values, encoding);
                    break;
                }
                case id3v2fkList: {
                    TStringList pairs;
                    item.GetList(pairs);
                    edits.DeleteAll(frameID);
                    tag.SetListFrame(edits.Append(frameID), pairs, encoding);
                    break;
                }
                case id3v2fkContent: {
                    // Each comment or lyric is its own frame, told apart by
                    // language and description; the others stay. The frame
                    // an item was loaded from is found by its language as
                    // loaded, else by the language it is written with; a
                    // frame replaced keeps its own language bytes.
                    TLanguageID language{};
                    StringToLanguageID(LanguageToWrite(item), language);
                    // The frame the item was loaded from, even when its
                    // language or description was changed since: it is
                    // replaced, not kept beside a new one.
                    int key = -1;
                    int index = -1;
                    bool moved = false;
                    if (item.FromContentFrame) {
                        key = edits.ContentKey(frameID, item.FrameLanguage, item.FrameDescription);
                        index = edits.FirstKeyed(key);
                        moved = index >= 0 && (!SameTextAscii(item.FrameLanguage, item.Language) ||
                                               item.FrameDescription != item.Description);
                    }
                    // A frame found keeps its key; a new one takes the key
                    // of the language it is written with.
                    if (index < 0) {
                        key = edits.ContentKey(frameID, item.Language, item.Description);
                        index = edits.FirstKeyed(key);
                    }
                    if (index < 0) {
                        key = edits.ContentKey(frameID, LanguageToWrite(item), item.Description);
                        index = edits.FirstKeyed(key);
                    }
                    if (index >= 0 && !moved) {
                        std::u16string description;
                        tag.GetContent(index, language, description);
                    } else {
                        if (index < 0) index = edits.Append(frameID);
                        key = edits.ContentKey(frameID, LanguageIDToString(language), item.Description);
                    }
                    const bool set = tag.SetContent(index, item.Value, language, item.Description, encoding);
                    if (set && ReadsBackAsWritten(item.Description, encoding)) edits.SetKey(index, key);
                    else edits.Rewritten(index);
                    edits.DeleteKeyed(key, index);
                    break;
                }
                case id3v2fkURL:
                    edits.DeleteAll(frameID);
                    tag.SetURL(edits.Append(frameID), item.Value);
                    break;
                default:
                    break;
            }
        } else if (const auto rating = popularimeterRating(item)) {
            // The rating alone changes: e-mail and counter stay as read.
            std::u16string email;
            std::uint8_t old = 0;
            std::uint32_t counter = 0;
            tag.GetPopularimeter(popularimeter, email, old, counter);
            if (old != *rating) tag.SetPopularimeter(popularimeter, email, *rating, counter);
        } else if (!ownUserText(item) && SameTextAscii(item.Name, u"PLAYCOUNT")) {
            edits.DeleteAll(u"PCNT");
            const std::int64_t count = StrToInt64Def(item.Value, 0);
            tag.SetPlayCount(edits.Append(u"PCNT"),
                             count < 0 || count > 0xFFFFFFFF ? 0u : static_cast<std::uint32_t>(count));
        } else if (item.ExtTagType == ettWXXX) {
            const int key = edits.WXXXKey(item.Description);
            int index = edits.FirstKeyed(key);
            if (index < 0) index = edits.Append(u"WXXX");
            const bool set = tag.SetUserDefinedURLLink(index, item.Value, item.Description, encoding);
            if (set && ReadsBackAsWritten(item.Description, encoding)) edits.SetKey(index, key);
            else edits.Rewritten(index);
        } else if ((hasTrackNumber && IsName(item.Name, u"TOTALTRACKS", u"TRACKTOTAL")) ||
                   (hasDiscNumber && IsName(item.Name, u"TOTALDISCS", u"DISCTOTAL"))) {
            // Written with the number above.
        } else {
            TStringList values;
            valuesOf(n, values);
            edits.DeleteKeyed(rewriteKeys[n]);
            const int index = edits.Append(u"TXXX");
            const bool set = tag.SetUserDefinedTextInformationMultiple(index, item.Name, values, encoding);
            if (set && ReadsBackAsWritten(item.Name, encoding)) edits.SetKey(index, rewriteKeys[n]);
            else edits.Rewritten(index);
        }
    }

    // Without cover arts parsed the container does not know the file's
    // pictures: unless it holds pictures to write, they stay as they are.
    const bool writePictures = ParseCoverArts || !CoverArts.empty();
    if (writePictures) edits.DeleteAll(u"APIC");
    edits.Finish();
    if (!writePictures) return;
    for (const auto& picture : CoverArts) {
        FillPictureMIMEType(*picture);
        picture->Stream.SetPosition(0);
        const int index = tag.AddFrame(u"APIC");
        tag.SetCoverPictureFromStream(index, picture->Description, picture->Stream, picture->MIMEType,
                                      static_cast<int>(picture->CoverType));
    }
}

bool TTags::ClearAllID3v2FramesByID(TID3v2Tag& id3v2Tag, std::u16string_view frameID) {
    // One pass: deleting frames one by one would move the rest each time.
    return std::erase_if(id3v2Tag.Frames, [&](const auto& f) { return SameFrameID(f->ID, frameID); }) > 0;
}

bool TTags::ClearAllID3v2FramesTXXXByDescription(TID3v2Tag& id3v2Tag, std::u16string_view description) {
    const std::u16string wanted = AnsiUpperCase(description);
    std::vector<bool> doomed(static_cast<std::size_t>(id3v2Tag.FrameCount()), false);
    bool deleted = false;
    for (int i = 0; i < static_cast<int>(id3v2Tag.FrameCount()); ++i) {
        if (!IsFrame(*id3v2Tag.Frame(i), u"TXXX")) continue;
        std::u16string frameDescription;
        id3v2Tag.GetUserDefinedTextInformation(i, frameDescription);
        if (AnsiUpperCase(frameDescription) == wanted) doomed[static_cast<std::size_t>(i)] = deleted = true;
    }
    RemoveMarkedFrames(id3v2Tag, doomed);
    return deleted;
}

namespace {

// The tag goes into a RIFF WAVE or RF64 file (behind a leading tag or in its
// chunk), whose bext and cart chunks the WAV codec writes.
bool IntoWaveFile(const std::filesystem::path& fileName, TStream* stream) {
    auto isWave = [](TStream& s) {
        s.SetPosition(0);
        const std::int64_t h = GetLeadingID3v2TagSize(s);
        char magic[4];
        return ReadExactAt(s, h, magic, 4) && (std::memcmp(magic, "RIFF", 4) == 0 || std::memcmp(magic, "RF64", 4) == 0);
    };
    try {
        if (stream) return isWave(*stream);
        if (!FileExists(fileName)) return false;
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return isWave(file);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int TTags::SaveID3v2Tag(const std::filesystem::path& fileName, bool buffered, TStream* stream) {
    PrepareID3v2Tag();
    if (IntoWaveFile(fileName, stream)) {
        // The broadcast extension and cart items belong to their chunks: a
        // copy as user text would say the same twice.
        std::vector<bool> copies(ID3v2Tag.Frames.size(), false);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (!IsFrameCode(*ID3v2Tag.Frames[i], "TXXX")) continue;
            std::u16string description;
            ID3v2Tag.GetUserDefinedTextInformation(static_cast<int>(i), description);
            copies[i] = IsWAVChunkItemName(description);
        }
        RemoveMarkedFrames(ID3v2Tag, copies);
    }
    if (ID3v2Tag.Loaded && ID3v2Tag.Frames.empty()) {
        // Every item of a tag that was read was deleted: the tag goes, as the
        // codec removes a tag whose frames hold nothing; kept, the next load
        // would bring every item back.
        if (!stream) return RemoveID3v2FromFile(fileName, ID3v2Tag.PreserveFileDateTime);
        const int removed = RemoveID3v2FromStream(*stream);
        stream->SetPosition(0);
        return removed;
    }
    RefillSkippedPictures(ID3v2Tag, stream);
    ID3v2Tag.SetAllFrameDataStreams();
    if (stream) {
        stream->SetPosition(0);
        return ID3v2Tag.SaveToStream(*stream, buffered);
    }
    return ID3v2Tag.SaveToFile(fileName, buffered);
}
