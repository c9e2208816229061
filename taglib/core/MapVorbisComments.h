// What the FLAC and Ogg mappings share: the rules for Vorbis comment names and
// the picture-format questions they ask (kept here, in one place, so that they
// can follow the picture helpers wherever those live).
#pragma once

#include "platform/rtl/Text.h"
#include "taglib/core/MappingHelpers.h"
#include "taglib/core/Tags.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorbismap {

// Asked for every comment of a load: the length rules most names out
// before the letters are compared.
// Only a last letter that matches (in either case) is worth comparing the
// rest for.
inline bool EndsWithLetter(std::u16string_view name, char16_t lower) { return (name.back() | 0x20) == lower; }
// SameTextAscii against a name in capitals, inline: asked for every comment.
inline bool SameAsCapitals(std::u16string_view name, std::u16string_view capitals) {
    if (name.size() != capitals.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t x = name[i], y = capitals[i];
        if (x != y && !(y >= u'A' && y <= u'Z' && x == y + 32)) return false;
    }
    return true;
}
inline bool IsTrackName(std::u16string_view name) {
    return (name.size() == 11 && EndsWithLetter(name, u'r') && SameAsCapitals(name, u"TRACKNUMBER")) ||
           (name.size() == 5 && EndsWithLetter(name, u'k') && SameAsCapitals(name, u"TRACK"));
}
inline bool IsTotalTracksName(std::u16string_view name) {
    return name.size() == 11 && EndsWithLetter(name, u's') && SameAsCapitals(name, u"TOTALTRACKS");
}
// Items whose value is a list of role=person lines.
inline bool IsPairListName(std::u16string_view name) {
    return name.size() == 4 && EndsWithLetter(name, u'l') && (SameAsCapitals(name, u"TIPL") || SameAsCapitals(name, u"TMCL"));
}
// The value of a list item as it is written: its lines, each ended by CR LF.
std::u16string PairListValue(std::u16string_view value);
// The lines of a list read from a comment, each ended by CR LF.
std::u16string LinesText(const TStringList& list);

// The picture's format taken from its bytes.
void TakePictureFormat(TCoverArt& picture);

// Deletes the comments of the codec's list (`codec.*List`) that `match`
// picks, in one pass however many they are.
template <auto List, typename TCodec, typename TMatch>
void DeleteComments(TCodec& codec, TMatch&& match) {
    std::erase_if(codec.*List, [&](const auto& c) { return match(*c); });
}

// The comments of that item: its name and its value. A track number or
// total was loaded from half of an "n/m" comment: deleting the number
// deletes that comment (the total item goes on by itself), deleting the
// total leaves "n", so that neither comes back with the next load.
template <auto List, typename TCodec>
void DeleteItemComments(TCodec& codec, const TTag& item) {
    const bool number = IsTrackName(item.Name);
    const bool total = SameTextAscii(item.Name, u"TOTALTRACKS");
    auto pairHalf = [](const std::u16string& text, bool first) -> std::optional<std::u16string_view> {
        const auto slash = text.find(u'/');
        if (slash == std::u16string::npos) return std::nullopt;
        return first ? std::u16string_view(text).substr(0, slash) : std::u16string_view(text).substr(slash + 1);
    };
    DeleteComments<List>(codec, [&](auto& c) {
        const std::u16string text = c.GetText();
        if (SameTextAscii(c.Name, item.Name) && SameTextAscii(text, item.Value)) return true;
        if (!number || !IsTrackName(c.Name)) return false;
        const auto half = pairHalf(text, true);
        return SameTextAscii(half ? *half : std::u16string_view(text), item.Value);
    });
    if (!total) return;
    // By index, from the last to the first: a "/m" comment left without its
    // number is deleted out of the list being walked.
    auto& comments = codec.*List;
    for (int i = static_cast<int>(comments.size()) - 1; i >= 0; --i) {
        auto& c = *comments[static_cast<std::size_t>(i)];
        if (!IsTrackName(c.Name)) continue;
        const std::u16string text = c.GetText();
        const auto half = pairHalf(text, false);
        if (!half || !SameTextAscii(*half, item.Value)) continue;
        const auto number = *pairHalf(text, true);
        if (number.empty())
            codec.DeleteFrame(i);
        else
            c.SetText(number);
    }
}

// Before a save: every comment named like one of the items, in one pass over
// the comments (a tag may hold hundreds of thousands of both).
template <auto List, typename TCodec>
void DeleteCommentsOfItems(TCodec& codec, const TTags& tags) {
    if (tags.Tags.empty()) return;
    TNameSet names;
    names.reserve(tags.Tags.size());
    for (const auto& item : tags.Tags) names.insert(item->Name);
    std::erase_if(codec.*List, [&](const auto& c) { return names.contains(c->Name); });
}

// The picture's fields as the FLAC and Ogg codecs take them (their info
// records have the same fields).
template <typename TInfo>
TInfo CoverArtInfoOf(TCoverArt& picture) {
    TInfo info;
    info.PictureType = picture.CoverType;
    info.MIMEType = picture.MIMEType;
    info.Description = picture.Description;
    info.Width = picture.Width;
    info.Height = picture.Height;
    info.ColorDepth = picture.ColorDepth;
    info.NoOfColors = picture.NoOfColors;
    info.SizeOfPictureData = static_cast<std::uint32_t>(picture.Stream.Size());
    return info;
}

// A loaded comment: track pairs are split, lists kept as lines.
struct TField {
    TField(const std::u16string& name, std::u16string&& value, bool trackPair)
        : Name(name), Value(std::move(value)), TrackPair(trackPair) {}
    std::u16string Name;
    std::u16string Value;
    bool TrackPair;
};
// Merges the fields of one format (make room, then add) into the container.
void MergeFields(TTags& tags, const std::vector<TField>& fields);
// The same, the items taking the fields' texts over.
void MergeFields(TTags& tags, std::vector<TField>&& fields);

// Comments of these names are pictures in text form, not items.
using TSkipName = bool (*)(std::u16string_view name);

// The text comments of a codec as fields: track pairs marked for splitting,
// pair lists as lines.
template <typename TComments, typename TFormat>
std::vector<TField> TextFields(const TComments& comments, TFormat textFormat, TSkipName skip = nullptr) {
    std::vector<TField> fields;
    fields.reserve(comments.size());
    for (auto& c : comments) {
        if (c->Format != textFormat || (skip && skip(c->Name))) continue;
        if (IsPairListName(c->Name)) {
            TStringList list;
            c->GetList(list);
            fields.emplace_back(c->Name, LinesText(list), false);
            continue;
        }
        std::u16string text = c->GetText();
        const bool trackPair = IsTrackName(c->Name) && text.find(u'/') != std::u16string::npos;
        // Made in place: short texts are copied on every move.
        fields.emplace_back(c->Name, std::move(text), trackPair);
    }
    return fields;
}

// When the text comments can become items as they are read, without fields
// first: no items yet, no TOTALTRACKS comment and at most one track comment,
// so that no track pair finds an earlier total to delete (with comments of the
// codec, which a read in progress would miss).
template <typename TComments>
bool CanMergeWhileReading(const TTags& tags, const TComments& comments) {
    if (!tags.Tags.empty()) return false;
    int tracks = 0;
    for (auto& c : comments) {
        const std::u16string_view name = c->Name;
        if (IsTrackName(name)) ++tracks;
        else if (IsTotalTracksName(name)) return false;
    }
    return tracks <= 1;
}

// The text comments of a codec merged into the items, each value decoded once
// and given to its item: the same items, in the same order, as merging their
// fields.
template <typename TComments, typename TFormat>
void MergeTextComments(TTags& tags, const TComments& comments, TFormat textFormat, TSkipName skip = nullptr) {
    if (!CanMergeWhileReading(tags, comments)) {
        MergeFields(tags, TextFields(comments, textFormat, skip));
        return;
    }
    for (auto& c : comments) {
        if (c->Format != textFormat || (skip && skip(c->Name))) continue;
        if (IsPairListName(c->Name)) {
            TStringList list;
            c->GetList(list);
            AddItemTakingValue(tags, c->Name, LinesText(list));
            continue;
        }
        std::u16string text = c->GetText();
        const std::size_t slash = IsTrackName(c->Name) ? text.find(u'/') : std::u16string::npos;
        if (slash == std::u16string::npos) {
            AddItemTakingValue(tags, c->Name, std::move(text));
            continue;
        }
        // A pair split as the pair merge splits it; no earlier total to delete.
        AddItemTakingValue(tags, u"TRACKNUMBER", text.substr(0, slash));
        AddItemTakingValue(tags, u"TOTALTRACKS", text.substr(slash + 1));
    }
}

// Before a save: each item as a new comment, pair lists in their one-line form.
// An item without a value adds no comment (an empty text stands for a
// deleted one; the FLAC codec's comment would delete itself as it is set).
template <typename TAdd>
void AddItemComments(const TTags& tags, TAdd&& add) {
    const TTakenByFormatsWithoutDescriptions taken(tags);
    for (const auto& item : tags.Tags) {
        if (!taken(*item)) continue;
        std::u16string value = IsPairListName(item->Name) ? PairListValue(item->Value) : item->Value;
        if (!value.empty()) add(item->Name)->SetText(value);
    }
}

// A picture's fields from the FLAC or Ogg codec's info record (its texts
// moved when the record is given away).
template <typename TInfo>
void TakeCoverArtInfo(TCoverArt& picture, TInfo&& info) {
    picture.CoverType = info.PictureType;
    picture.MIMEType = std::forward<TInfo>(info).MIMEType;
    picture.Description = std::forward<TInfo>(info).Description;
    picture.Width = info.Width;
    picture.Height = info.Height;
    picture.ColorDepth = info.ColorDepth;
    picture.NoOfColors = info.NoOfColors;
    TakePictureFormat(picture);
}

}  // namespace vorbismap
