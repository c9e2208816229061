/*
 * Keeps a file's tag items and pictures in memory beside the codec objects they are merged from,
 * and lets callers look up, add, change, copy and delete them. Items and pictures belong to their
 * container and find their own index through `Parent`, so their `Delete` ends in the container's.
 * Work that concerns the formats runs over the rows of `TagFormats()`: clearing, copying, summing
 * sizes and removing an item's fields. Lookups by name go through `Exists`, which decides which of
 * several comments counts as the comment. An index or item pointer holds only until its item is
 * removed.
 */
#include "taglib/core/Tags.h"

#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/core/Pictures.h"
#include "taglib/core/TagFormats.h"
#include "taglib/core/TextTable.h"

#include <algorithm>

// Read by the `TTags` constructor, so a change here reaches only containers made afterwards.
TTagsDefaultSettings TagsDefaultSettings;
// The array has nine places for eight formats; `ttNone` fills the last.
TTagPriority DefaultTagLoadPriority = {ttFlac, ttOpusVorbis, ttMP4, ttWAV, ttID3v2, ttAPEv2, ttID3v1, ttWMA, ttNone};

namespace {
// Room for the items and pictures of a usual file, in blocks small enough
// for the allocator's quick per-thread lists.
constexpr std::size_t kItemCapacityStep = 64;
constexpr std::size_t kPictureCapacity = 16;

// Copies a whole stream from its start into the picture stream.
void CopyPictureBytes(TMemoryStream& target, TStream& source) {
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    if (size > 0) target.CopyFrom(source, size);
}
}  // namespace

// ---------------------------------------------------------------------------
// TTag

void TTag::Clear() {
    // `Parent`, `ExtTagType` and `AlreadyParsed` are left as they are.
    AssignedExtTagType = ettUnknown;
    FrameLanguage.clear();
    FrameDescription.clear();
    FromContentFrame = false;
    Name.clear();
    Value.clear();
    Language.clear();
    Description.clear();
}

// Clears first, so `tag` must not be this item itself. A null `tag` leaves the item empty and
// still gives true.
bool TTag::Assign(const TTag* tag) {
    Clear();
    if (tag) {
        Name = tag->Name;
        Value = tag->Value;
        Language = tag->Language;
        Description = tag->Description;
        // The source's type is handed on as the assigned one: an item with `ExtTagType` `ettTXXX`
        // gives a copy with `AssignedExtTagType` `ettTXXX`. Where the source has only an assigned
        // type, that is taken, so a copy of a copy keeps it.
        AssignedExtTagType = tag->ExtTagType != ettUnknown ? tag->ExtTagType : tag->AssignedExtTagType;
        FrameLanguage = tag->FrameLanguage;
        FrameDescription = tag->FrameDescription;
        FromContentFrame = tag->FromContentFrame;
    }
    return true;
}

// Stores each entry as two lines, name then value: "A=1" and "B=2" become the lines A, 1, B, 2.
// `GetList` relies on this pairing.
bool TTag::SetAsList(const TStringList& list) {
    Value.clear();
    for (int i = 0; i < list.Count(); ++i) {
        Value += list.Names(i);
        Value += u"\r\n";
        Value += list.ValueFromIndex(i);
        Value += u"\r\n";
    }
    return true;
}

bool TTag::GetList(TStringList& list) const {
    list.Clear();
    const auto lines = SplitLines(Value);
    // Joins the lines two by two; `i + 1 < lines.size()` drops an odd last line, so A, 1, B gives
    // only "A=1".
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) list.Add(lines[i] + u"=" + lines[i + 1]);
    return true;
}

// Searches by address, not by name, so items of equal names are told apart. The -1 for an item
// outside the list is turned down by the range checks of `Remove` and `Delete`.
int TTag::GetIndex() const {
    if (!Parent) return -1;
    const auto& list = Parent->Tags;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return -1;
}

// Drops the item from the list only; the codec objects keep its fields. On true this object has
// been destroyed and must not be touched again.
bool TTag::Remove() { return Parent && Parent->Remove(GetIndex()); }

// Also takes the item's fields out of the codec objects. As with `Remove`, this object is gone on
// true.
bool TTag::Delete() { return Parent && Parent->Delete(GetIndex()); }

// ---------------------------------------------------------------------------
// TCoverArt

void TCoverArt::Clear() {
    Name.clear();
    Description.clear();
    MIMEType.clear();
    Stream.Clear();
    CoverType = 0;
    PictureFormat = tpfUnknown;
    Width = Height = ColorDepth = NoOfColors = 0;
}

bool TCoverArt::Assign(const TCoverArt* coverArt) {
    Clear();
    if (coverArt) {
        Name = coverArt->Name;
        // A picture in a shared buffer is shared, not copied.
        Stream = coverArt->Stream;
        // Reading the copy starts at the first byte, wherever the source's stream stood.
        Stream.SetPosition(0);
        CoverType = coverArt->CoverType;
        Description = coverArt->Description;
        MIMEType = coverArt->MIMEType;
        PictureFormat = coverArt->PictureFormat;
        Width = coverArt->Width;
        Height = coverArt->Height;
        ColorDepth = coverArt->ColorDepth;
        NoOfColors = coverArt->NoOfColors;
    }
    return true;
}

int TCoverArt::GetIndex() const {
    if (!Parent) return -1;
    const auto& list = Parent->CoverArts;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return -1;
}

// Destroys this picture on true; the caller's pointer to it is then dead.
bool TCoverArt::Delete() { return Parent && Parent->DeleteCoverArt(GetIndex()); }

// ---------------------------------------------------------------------------
// TTags: lifecycle

TTags::TTags() : SourceAudioAttributes(std::make_unique<TSourceAudioAttributes>(this)) {
    // The codec objects start empty; only the item list gets its room, the
    // picture list when the first picture comes.
    Tags.reserve(kItemCapacityStep);
    const TTagsDefaultSettings& d = TagsDefaultSettings;
    UpperCaseFieldNamesToWrite = d.UpperCaseFieldNamesToWrite;
    FlacTag.PaddingSizeToWrite = d.PaddingToWrite;
    ID3v2Tag.PaddingToWrite = d.PaddingToWrite;
    MP4Tag.PaddingToWrite = d.PaddingToWrite;
    OggVorbisAndOpusTag.PaddingSizeToWrite = d.PaddingToWrite;
    OggVorbisAndOpusTag.ParsePlayTime = d.ParseOggPlayTime;
    ParseWavPackAudioAttributes = d.ParseWavPackAudioAttributes;
    ParseMusePackAudioAttributes = d.ParseMusePackAudioAttributes;
    ParseMonkeyAudioAttributes = d.ParseMonkeyAudioAttributes;
    ParseAudioAttributes = d.ParseAudioAttributes;
    ParseCoverArts = d.ParseCoverArts;
    MP4KeepPadding = d.MP4KeepPadding;
    ID3v2WriteUTF8Text = d.ID3v2WriteUTF8Text;
    PreserveFileDateTime = d.PreserveFileDateTime;
    TagLoadPriority = DefaultTagLoadPriority;
    // Points into this very object, so it holds only while the container stays at its address.
    ID3v2FramesContext = &ID3v2Tag;
}

TTags::~TTags() {
    // Items and pictures go first, while the container's other members still exist.
    DeleteAllTags();
    DeleteAllCoverArts();
}

void TTags::Clear() { ClearBeforeLoad(false); }

// With true, most codec objects keep their old content here and the load that follows must clear
// them; with false every format's row is cleared. The container's settings, such as
// `ParseCoverArts`, survive both ways.
void TTags::ClearBeforeLoad(bool codecsClearThemselves) {
    DeleteAllTags();
    DeleteAllCoverArts();
    Tags.reserve(kItemCapacityStep);
    if (codecsClearThemselves) {
        // These two may stop before their own clear, or not be asked at all.
        ID3v2Tag.Clear();
        WMATag.Clear();
    } else {
        for (const TTagFormat& format : TagFormats()) format.Clear(*this);
    }
    if (SourceAudioAttributes) SourceAudioAttributes->FreeReaders();
    ClearFileName(FileName);
    Loaded = false;
    FLoadReadError = tagsSuccess;
}

// `source` must be another container, since this one is emptied first. An exception while copying
// gives false and leaves what was copied so far. The container's own settings are not taken over.
bool TTags::Assign(TTags& source, bool coverArtsToo) {
    Clear();
    try {
        FileName = source.FileName;
        Loaded = source.Loaded;
        FLoadReadError = source.FLoadReadError;
        // `Loaded` is the row's test, not always the codec's flag: a WAVE file without INFO, bext
        // or cart chunks does not get its WAV object copied.
        for (const TTagFormat& format : TagFormats())
            if (format.Loaded(source)) format.Assign(*this, source);
        for (const auto& item : source.Tags) {
            auto copy = std::make_unique<TTag>(this);
            copy->Assign(item.get());
            Tags.push_back(std::move(copy));
        }
        if (coverArtsToo) AssignCoverArts(source, false);
    } catch (...) {
        return false;
    }
    return true;
}

void TTags::ReSetAlreadyParsedState() {
    for (auto& t : Tags) t->AlreadyParsed = false;
    for (auto& c : CoverArts) c->AlreadyParsed = false;
}

std::int64_t TTags::GetSize() const {
    std::int64_t size = 0;
    for (const TTagFormat& format : TagFormats())
        if (format.Loaded(*this)) size += format.Size(*this);
    return size;
}

// ---------------------------------------------------------------------------
// TTags: items

TTag* TTags::Add(std::u16string_view name) {
    // Appends without looking for the name, so several items may share one. The pointer outlives
    // growth of the list, which moves only the owning pointers; null means the item could not be
    // made.
    try {
        auto item = std::make_unique<TTag>(this);
        item->Name = std::u16string(name);
        Tags.push_back(std::move(item));
        return Tags.back().get();
    } catch (...) {
        return nullptr;
    }
}

namespace {

bool IsCommentName(std::u16string_view name) { return SameTextAscii(name, u"COMMENT"); }

// The comment shown among those from `first` on: ID3v2 files hold comments
// with a description beside the one the user wrote (iTunNORM, iTunSMPB and
// the like), which are not it.
std::size_t ShownComment(const std::vector<std::unique_ptr<TTag>>& tags, std::size_t first) {
    // The value `tags.size()` stands for "none found yet". For a described comment at 0, an
    // undescribed "deu" one at 1 and an undescribed "eng" one at 2 the result is 2; without the
    // last it is 1; with only described ones it stays `first`.
    std::size_t undescribed = tags.size();
    for (std::size_t i = first; i < tags.size(); ++i) {
        const TTag& t = *tags[i];
        if (!IsCommentName(t.Name) || !t.Description.empty()) continue;
        // English is the language comments are written in.
        if (SameTextAscii(t.Language, u"eng")) return i;
        if (undescribed == tags.size()) undescribed = i;
    }
    return undescribed < tags.size() ? undescribed : first;
}

}  // namespace

// Gives an index, not a yes or no: 0 is a hit and -1 a miss. It is the first item of that name,
// except for COMMENT, where `ShownComment` chooses from the first one on.
int TTags::Exists(std::u16string_view name) const {
    for (std::size_t i = 0; i < Tags.size(); ++i)
        if (SameTextAscii(Tags[i]->Name, name))
            return static_cast<int>(IsCommentName(name) ? ShownComment(Tags, i) : i);
    return -1;
}

// Turns away only comments that have a description and are not the shown one; items of other names
// pass, described or not.
bool TTakenByFormatsWithoutDescriptions::operator()(const TTag& item) const {
    return item.Description.empty() || !IsCommentName(item.Name) || FShown == &item;
}

TTag* TTags::Tag(std::u16string_view name) const {
    const int i = Exists(name);
    return i < 0 ? nullptr : Tags[static_cast<std::size_t>(i)].get();
}

// Counts described comments too, so for COMMENT it can exceed the number of items
// `GetMultipleList` takes.
int TTags::TypeCount(std::u16string_view name) const {
    return static_cast<int>(
        std::count_if(Tags.begin(), Tags.end(), [&](const auto& t) { return SameTextAscii(t->Name, name); }));
}

// A missing item and one with an empty value both give an empty text; `Exists` tells them apart.
std::u16string TTags::GetText(std::u16string_view name) const {
    const TTag* t = Tag(name);
    return t ? t->Value : std::u16string();
}

// Changes only the one item `Exists` picks; others of the same name stay. Empty text deletes that
// item, its codec fields included. The result is the item's index, or -1 when it was deleted,
// there was nothing to set or no item could be added.
int TTags::SetText(std::u16string_view name, std::u16string_view text) {
    const int i = Exists(name);
    if (i >= 0) {
        if (text.empty()) {
            Delete(i);
            return -1;
        }
        Tags[static_cast<std::size_t>(i)]->Value = std::u16string(text);
        return i;
    }
    if (text.empty()) return -1;
    TTag* t = Add(name);
    if (!t) return -1;
    t->Value = std::u16string(text);
    // `Add` appends, so the new item is the last.
    return Count() - 1;
}

int TTags::SetList(std::u16string_view name, const TStringList& list) {
    const int i = Exists(name);
    const bool empty = list.Text().empty();
    if (i >= 0) {
        if (empty) {
            Delete(i);
            return -1;
        }
        Tags[static_cast<std::size_t>(i)]->SetAsList(list);
        return i;
    }
    if (empty) return -1;
    TTag* t = Add(name);
    if (!t) return -1;
    t->SetAsList(list);
    return Count() - 1;
}

// On -1 `list` keeps whatever the caller had in it; only a found item clears and fills it.
int TTags::GetList(std::u16string_view name, TStringList& list) const {
    const int i = Exists(name);
    if (i >= 0) Tags[static_cast<std::size_t>(i)]->GetList(list);
    return i;
}

bool TTags::GetMultipleList(std::u16string_view name, TStringList& list) const {
    std::vector<const TTag*> named;
    const TTakenByFormatsWithoutDescriptions taken(*this);
    for (const auto& t : Tags)
        if (SameTextAscii(t->Name, name) && taken(*t)) named.push_back(t.get());
    return GetMultipleList(named, list);
}

// One item gives all its lines as they are. Of several, a one-line value is dropped when it is
// already there, whatever the case of its ASCII letters: "Rock", "rock", "Pop" give Rock and Pop.
// False comes back only for no items, as the first value can't be on the list yet.
bool TTags::GetMultipleList(std::span<const TTag* const> items, TStringList& list) {
    list.Clear();
    if (items.size() == 1) {
        list.SetText(items[0]->Value);
        return true;
    }
    // The lines gathered so far (ASCII letters lower-cased), for
    // ItemAlreadyOnList in constant time.
    TTextTable onList(items.size());
    std::u16string lower;
    // The view points into `lower` and holds only until the next call. Only A to Z are changed,
    // 'A' (65) to 'a' (97); letters such as 'É' stay distinct from their small forms.
    auto lowerCased = [&](std::u16string_view text) -> std::u16string_view {
        lower.assign(text);
        for (auto& c : lower)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return lower;
    };
    bool appended = false;
    for (const TTag* t : items) {
        const std::u16string_view value = t->Value;
        if (!value.empty() && value.find_first_of(u"\r\n") == std::u16string_view::npos) {
            // The usual value, one line: it is the line looked for and added,
            // hashed once.
            const std::size_t known = onList.Count();
            onList.Intern(lowerCased(value));
            // An unchanged count means `Intern` found the text already in the table.
            if (onList.Count() == known) continue;
            list.Add(std::u16string(value));
            appended = true;
            continue;
        }
        // A value of several lines is never one line already on the list;
        // an empty one is when a value before had an empty line.
        if (value.empty() && onList.Find(value) >= 0) continue;
        // These lines are added without a check of their own: "Rock" followed by a value of the
        // lines Rock and Pop gives Rock, Rock, Pop.
        for (auto& line : SplitLines(value)) {
            onList.Intern(lowerCased(line));
            list.Add(std::move(line));
        }
        appended = true;
    }
    return appended;
}

bool TTags::ItemAlreadyOnList(const TStringList& list, std::u16string_view item) {
    for (const auto& entry : list.Items())
        if (SameTextAscii(entry, item)) return true;
    return false;
}

int TTags::Clear(std::u16string_view name) {
    int deleted = 0;
    // Runs backwards, as a deletion shifts only the items behind it. Unlike `Delete` by name this
    // takes every item of the name, described comments included.
    for (int i = Count() - 1; i >= 0; --i) {
        if (SameTextAscii(Tags[static_cast<std::size_t>(i)]->Name, name)) {
            Delete(i);
            ++deleted;
        }
    }
    return deleted;
}

bool TTags::Delete(int index) {
    if (index < 0 || index >= Count()) return false;
    const TTag& item = *Tags[static_cast<std::size_t>(index)];
    // Must come before the erase: `item` refers to the object that the erase destroys. Every
    // format is asked, loaded or not.
    for (const TTagFormat& format : TagFormats()) (this->*format.DeleteFields)(item);
    Tags.erase(Tags.begin() + index);
    return true;
}

// Deletes a single item, the one `Tag` picks.
bool TTags::Delete(std::u16string_view name) {
    TTag* t = Tag(name);
    return t && t->Delete();
}

bool TTags::Remove(int index) {
    if (index < 0 || index >= Count()) return false;
    Tags.erase(Tags.begin() + index);
    return true;
}

void TTags::RemoveEmptyTags() {
    // Goes through `Delete`, so the codec objects lose the fields of the empty items as well.
    for (int i = Count() - 1; i >= 0; --i)
        if (Tags[static_cast<std::size_t>(i)]->Value.empty()) Delete(i);
}

void TTags::DeleteAllTags() { Tags.clear(); }

bool TNameEqual::operator()(std::u16string_view a, std::u16string_view b) const { return SameTextAscii(a, b); }

// ---------------------------------------------------------------------------
// TTags: pictures

TCoverArt* TTags::CoverArt(std::u16string_view name) const {
    for (const auto& c : CoverArts)
        if (SameTextAscii(c->Name, name)) return c.get();
    return nullptr;
}

namespace {

// Appends a picture of that name; null without memory for it.
TCoverArt* AppendCoverArt(TTags& tags, std::u16string_view name, std::u16string_view description) {
    try {
        auto c = std::make_unique<TCoverArt>(&tags);
        c->Name = std::u16string(name);
        if (!description.empty()) c->Description = std::u16string(description);
        // Only a list that never had room gets it here; later growth is left to the vector.
        if (tags.CoverArts.capacity() == 0) tags.CoverArts.reserve(kPictureCapacity);
        tags.CoverArts.push_back(std::move(c));
        return tags.CoverArts.back().get();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

TCoverArt* TTags::AddCoverArt(std::u16string_view name) { return AppendCoverArt(*this, name, u"No description"); }

// Leaves the description empty for the caller to fill, where `AddCoverArt` puts a placeholder
// text.
TCoverArt* AddCoverArtToDescribe(TTags& tags, std::u16string_view name) { return AppendCoverArt(tags, name, {}); }

TCoverArt* AddNumberedCoverArtToDescribe(TTags& tags, unsigned number) {
    char16_t name[32] = u"Cover art ";
    constexpr std::size_t kPrefix = 10;
    char16_t digits[12];
    std::size_t count = 0;
    // Digits come out last first, 205 as 5, 0, 2, and the next loop turns them round to "Cover art
    // 205". The test `count == 0` lets the number 0 still produce one digit.
    for (unsigned n = number; n > 0 || count == 0; n /= 10) digits[count++] = static_cast<char16_t>(u'0' + n % 10);
    for (std::size_t i = 0; i < count; ++i) name[kPrefix + i] = digits[count - 1 - i];
    return AddCoverArtToDescribe(tags, std::u16string_view(name, kPrefix + count));
}

TCoverArt* TTags::AddCoverArt(std::u16string_view name, TStream& stream, std::u16string_view mimeType) {
    TCoverArt* c = AddCoverArt(name);
    if (c) {
        c->MIMEType = std::u16string(mimeType);
        // The format follows from the given MIME type alone; the stream's bytes are not looked at.
        c->PictureFormat = MIMETypeToPictureFormat(mimeType);
        CopyPictureBytes(c->Stream, stream);
    }
    return c;
}

TCoverArt* TTags::AddCoverArt(std::u16string_view name, const std::filesystem::path& fileName) {
    if (!FileExists(fileName)) return nullptr;
    TFileStream file(fileName, TFileMode::fmOpenRead);
    std::uint8_t head[4] = {};
    const std::int64_t got = file.Read(head, 4);
    // The type is told from the first four bytes at most; a failed read counts as none. Reading
    // them moved the file's position, which `CopyPictureBytes` sets back before it copies.
    const std::u16string_view mime =
        PictureMIMETypeFromHead(std::span<const std::uint8_t>(head, static_cast<std::size_t>(got < 0 ? 0 : got)));
    TCoverArt* c = AddCoverArt(name, file, mime);
    if (c) c->Description = FileNameText(fileName.filename());
    return c;
}

// Touches the picture list only; unlike `Delete` for items, no codec object is asked to drop
// anything.
bool TTags::DeleteCoverArt(int index) {
    if (index < 0 || index >= CoverArtCount()) return false;
    CoverArts.erase(CoverArts.begin() + index);
    return true;
}

void TTags::DeleteAllCoverArts() { CoverArts.clear(); }

// `source` must be another container: its list is walked while this one is emptied or grows. The
// result says whether the source had pictures, not whether this container now has some.
bool TTags::AssignCoverArts(const TTags& source, bool append) {
    if (!append) DeleteAllCoverArts();
    if (CoverArts.capacity() == 0 && !source.CoverArts.empty()) CoverArts.reserve(kPictureCapacity);
    for (const auto& c : source.CoverArts) {
        auto copy = std::make_unique<TCoverArt>(this);
        copy->Assign(c.get());
        CoverArts.push_back(std::move(copy));
    }
    return !source.CoverArts.empty();
}

// ---------------------------------------------------------------------------

std::u16string ExtractYear(std::u16string_view text) {
    // Takes the first four digits in a row, wherever they stand: "03.11.1998" gives "1998",
    // "12345" gives "1234". Writing the bound as `i + 4 <= size` keeps texts under four characters
    // from wrapping below zero; they give an empty result.
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        if (IsUnicodeDecimalDigit(text[i]) && IsUnicodeDecimalDigit(text[i + 1]) &&
            IsUnicodeDecimalDigit(text[i + 2]) && IsUnicodeDecimalDigit(text[i + 3]))
            return std::u16string(text.substr(i, 4));
    }
    return {};
}
