// Between the generic items and the APEv2 codec object: item names are used
// as they stand; binary items that hold pictures become pictures.
#include "taglib/core/Tags.h"

#include "taglib/core/MappingHelpers.h"
#include "taglib/core/Pictures.h"

#include "platform/rtl/Text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {
bool IsTrackName(std::u16string_view name) {
    return SameTextAscii(name, u"TRACKNUMBER") || SameTextAscii(name, u"TRACK");
}

bool IsPairListName(std::u16string_view name) { return SameTextAscii(name, u"TIPL") || SameTextAscii(name, u"TMCL"); }

bool StartsWithBinary(std::u16string_view value) { return value.substr(0, 6) == u"BINARY"; }

// The values of a text item: APEv2 keeps several of one key in one item,
// separated by zero characters. Empty ones are none.
std::vector<std::u16string> ItemValues(std::u16string_view text) {
    std::vector<std::u16string> values;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(u'\0', begin);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > begin) values.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return values;
}

std::u16string JoinedValues(const std::vector<std::u16string>& values) {
    std::u16string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += u'\0';
        text += values[i];
    }
    return text;
}

// The picture type an item's key stands for: the keys this library writes
// ("Cover Art (Back)") map back to the type they were written for.
std::uint32_t CoverTypeOfKey(std::u16string_view key) {
    const auto type = APEv2CoverArtKeyType(key);
    return type ? static_cast<std::uint32_t>(*type) : static_cast<std::uint32_t>(PictureTypeFromText(key));
}

// The keys of pictures of each type: the type's key, then the same with " 2",
// " 3" and so on, each one that no item of the tag uses yet.
class TPictureKeys {
public:
    explicit TPictureKeys(const TAPEv2Tag& tag) : FTag(tag) {}
    std::u16string Next(std::uint32_t coverType) {
        if (!FFilled) {
            FTaken.reserve(FTag.Frames.size());
            for (const auto& f : FTag.Frames) FTaken.insert(f->Name);
            FFilled = true;
        }
        const std::uint32_t type = coverType < APEv2CoverArtKeys.size() ? coverType : 0;
        int& next = FNext[type];
        FNumber = std::max(next, 1);
        std::u16string key = Candidate(type, FNumber);
        while (FTaken.contains(key)) key = Candidate(type, ++FNumber);
        return key;
    }
    // The key Next gave is now used by an item.
    void Taken(std::uint32_t coverType, const std::u16string& key) {
        FTaken.insert(key);
        FNext[coverType < APEv2CoverArtKeys.size() ? coverType : 0] = FNumber + 1;
    }

private:
    static std::u16string Candidate(std::uint32_t type, int number) {
        const std::u16string base(APEv2CoverArtKeys[type]);
        return number < 2 ? base : base + u" " + IntToStr(number);
    }
    const TAPEv2Tag& FTag;
    bool FFilled = false;
    TNameSet FTaken;
    std::unordered_map<std::uint32_t, int> FNext;
    int FNumber = 1;
};

// Appends the picture of item `index`; false when the item holds none.
bool AddPictureFromItem(TTags& tags, TAPEv2Tag& from, int index) {
    TCoverArt* picture = tags.AddCoverArt(from.Frames[static_cast<std::size_t>(index)]->Name);
    if (!picture) return false;
    TAPEv2PictureFormat format = TAPEv2PictureFormat::pfUnknown;
    std::u16string description;
    if (!from.GetCoverArtFromFrame(index, picture->Stream, format, description)) {
        tags.DeleteCoverArt(picture->Index());
        return false;
    }
    picture->Description = description;
    picture->PictureFormat = ToTagPictureFormat(format);
    picture->MIMEType = PictureFormatMIMEType(picture->PictureFormat);
    picture->CoverType = CoverTypeOfKey(picture->Name);
    return true;
}
}  // namespace

void TTags::LoadAPEv2Tags() {
    TAPEv2Tag& ape = APEv2Tag;
    if (!OnlyParseCoverArts && !Tags.empty()) {
        TNameSet names;
        names.reserve(ape.Frames.size());
        for (const auto& f : ape.Frames) {
            if (f->Format != TAPEv2FrameFormat::ffText) continue;
            // A track item stands for TRACKNUMBER, whatever a format merged
            // before called it, so that this tag's number wins.
            if (IsTrackName(f->Name)) {
                names.insert(u"TRACKNUMBER");
                names.insert(u"TRACK");
            }
            names.insert(f->Name);
        }
        RemoveItemsNamed(*this, names);
    }
    if (std::any_of(ape.Frames.begin(), ape.Frames.end(), [](const auto& f) { return f->IsCoverArt(); }))
        DeleteAllCoverArts();

    // The items are read first and merged afterwards: splitting a track
    // pair deletes an earlier TOTALTRACKS, which may delete items of this tag.
    struct TField {
        std::u16string Name;
        std::u16string Value;
        bool Track;
    };
    std::vector<TField> fields;
    for (int i = 0; i < ape.Count(); ++i) {
        TAPEv2Frame* f = ape.Frames[static_cast<std::size_t>(i)].get();
        if (!OnlyParseCoverArts && f->Format == TAPEv2FrameFormat::ffText) {
            if (IsPairListName(f->Name)) {
                TStringList list;
                f->GetList(list);
                std::u16string value;
                for (const auto& line : list.Items()) value += line + u"\r\n";
                fields.push_back({f->Name, value, false});
            } else {
                std::u16string text = f->GetText();
                // Each of several values is an item of its own, as several
                // comments of one name are in the other formats.
                if (text.find(u'\0') != std::u16string::npos) {
                    for (auto& value : ItemValues(text)) fields.push_back({f->Name, std::move(value), IsTrackName(f->Name)});
                } else {
                    fields.push_back({f->Name, std::move(text), IsTrackName(f->Name)});
                }
            }
        }
        if (ParseCoverArts && f->IsCoverArt()) AddPictureFromItem(*this, ape, i);
    }
    TNumberPairMerge pairs(*this);
    for (const TField& field : fields) {
        if (field.Track) pairs.Add(u"TRACKNUMBER", u"TOTALTRACKS", field.Value);
        else AddItem(*this, field.Name, field.Value);
    }
    pairs.Finish();
}

bool TTags::LoadAPEv2CoverArts(TAPEv2Tag& fromAPEv2Tag) {
    bool added = false;
    for (int i = 0; i < fromAPEv2Tag.Count(); ++i)
        if (fromAPEv2Tag.Frames[static_cast<std::size_t>(i)]->IsCoverArt() && AddPictureFromItem(*this, fromAPEv2Tag, i))
            added = true;
    return added;
}

void TTags::DeleteAPEv2Fields(const TTag& item) {
    TAPEv2Tag& ape = APEv2Tag;
    const bool trackNumber = SameTextAscii(item.Name, u"TRACKNUMBER");
    for (int i = ape.Count() - 1; i >= 0; --i) {
        TAPEv2Frame& f = *ape.Frames[static_cast<std::size_t>(i)];
        const std::u16string text = f.GetText();
        if (f.Format == TAPEv2FrameFormat::ffText && text.find(u'\0') != std::u16string::npos &&
            SameTextAscii(f.Name, item.Name)) {
            // One of several values goes; the others stay in the item.
            std::vector<std::u16string> values = ItemValues(text);
            std::erase_if(values, [&](const std::u16string& v) { return SameTextAscii(v, item.Value); });
            if (values.empty()) ape.DeleteFrame(i);
            else f.SetText(JoinedValues(values));
            continue;
        }
        bool match = SameTextAscii(f.Name, item.Name) && SameTextAscii(text, item.Value);
        // The track number was loaded from a "TRACK" item that may also hold
        // the total ("5/9"); without this the cleared number would come back.
        if (!match && trackNumber && f.Format == TAPEv2FrameFormat::ffText && SameTextAscii(f.Name, u"TRACK"))
            match = SameTextAscii(std::u16string_view(text).substr(0, text.find(u'/')), item.Value);
        if (match) ape.DeleteFrame(i);
    }
}

void TTags::PrepareAPEv2Tag() {
    TAPEv2Tag& ape = APEv2Tag;
    ape.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    if (!ape.Frames.empty()) {
        TNameSet rewritten;
        rewritten.reserve(Tags.size());
        for (const auto& item : Tags)
            if (!StartsWithBinary(item->Value)) rewritten.insert(item->Name);
        std::erase_if(ape.Frames, [&](const auto& f) { return rewritten.contains(f->Name); });
    }
    // Items of one name become the values of one APEv2 item (its keys are
    // unique), in their order.
    std::unordered_map<std::u16string, std::vector<std::u16string>> valuesOfName;
    TNameSet written;
    const TTakenByFormatsWithoutDescriptions taken(*this);
    for (const auto& item : Tags) {
        if (!taken(*item) || IsPairListName(item->Name) ||
            StartsWithBinary(item->Value))
            continue;
        valuesOfName[UpperCaseAscii(item->Name)].push_back(item->Value);
    }
    for (const auto& item : Tags) {
        const std::u16string& name = item->Name;
        if (!taken(*item)) continue;
        if (IsPairListName(name)) {
            // Loading turns the item's pairs into role=person lines; they go
            // back as pairs, or the next load would read the lines as pairs.
            TStringList list;
            list.SetText(item->Value);
            const bool roleLines = std::all_of(list.Items().begin(), list.Items().end(),
                                               [](const std::u16string& line) { return line.find(u'=') != line.npos; });
            if (roleLines && list.Count() > 0) ape.AddFrame(name)->SetList(list);
            else ape.AddFrame(name)->SetText(list.Text());
        } else if (StartsWithBinary(item->Value)) {
            // The binary item of that name keeps its content.
        } else if (SameTextAscii(name, u"TRACKNUMBER") || SameTextAscii(name, u"TOTALTRACKS") ||
                   SameTextAscii(name, u"DISCNUMBER") || SameTextAscii(name, u"TOTALDISCS")) {
            // Written as pairs below.
        } else if (written.insert(name).second) {
            const std::vector<std::u16string>& values = valuesOfName[UpperCaseAscii(name)];
            ape.AddFrame(name)->SetText(values.size() == 1 ? values.front() : JoinedValues(values));
        }
    }
    auto writePair = [&](std::u16string_view numberName, std::u16string_view totalName, std::u16string_view key) {
        if (Exists(numberName) < 0) return;
        std::u16string text = GetText(numberName);
        if (Exists(totalName) >= 0) text = (text.empty() ? u"0" : text) + u"/" + GetText(totalName);
        ape.SetText(key, text);
    };
    writePair(u"TRACKNUMBER", u"TOTALTRACKS", u"TRACK");
    writePair(u"DISCNUMBER", u"TOTALDISCS", u"DISCNUMBER");

    // Each picture gets a key of its own that names its type.
    ape.DeleteAllCoverArts();
    TPictureKeys keys(ape);
    for (const auto& picture : CoverArts) {
        picture->Stream.SetPosition(0);
        const std::u16string key = keys.Next(picture->CoverType);
        if (ape.AddCoverArtFrame(key, picture->Stream, picture->Description) >= 0) keys.Taken(picture->CoverType, key);
    }
}

int TTags::SaveAPEv2Tag(const std::filesystem::path& fileName, TStream* stream) {
    PrepareAPEv2Tag();
    if (stream) {
        stream->SetPosition(0);
        return APEv2Tag.SaveToStream(*stream);
    }
    return APEv2Tag.SaveToFile(fileName);
}
