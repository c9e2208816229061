#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "taglib/core/TagFormats.h"

#include <algorithm>
#include <string>

void RemoveItemsNamed(TTags& tags, std::u16string_view name) {
    std::erase_if(tags.Tags, [&](const auto& t) { return SameTextAscii(t->Name, name); });
}

TTag* AddItem(TTags& tags, std::u16string_view name, std::u16string_view value, std::u16string_view language,
              std::u16string_view description, TExtTagType extTagType) {
    TTag* t = tags.Add(name);
    if (t) {
        t->Value = std::u16string(value);
        t->Language = std::u16string(language);
        t->Description = std::u16string(description);
        t->ExtTagType = extTagType;
    }
    return t;
}

void FillPictureMIMEType(TCoverArt& picture) {
    if (!picture.MIMEType.empty()) return;
    if (picture.PictureFormat == tpfUnknown) picture.PictureFormat = TTags::PictureStreamType(&picture.Stream);
    picture.MIMEType = PictureFormatMIMEType(picture.PictureFormat);
}

void TNumberPairMerge::Add(std::u16string_view numberName, std::u16string_view totalName,
                           std::u16string_view value) {
    const auto slash = value.find(u'/');
    if (slash == std::u16string_view::npos) {
        AddItem(FTags, numberName, value);
        return;
    }
    AddItem(FTags, numberName, value.substr(0, slash));
    auto totals = std::find_if(FTotals.begin(), FTotals.end(), [&](const TTotals& t) { return t.Name == totalName; });
    if (totals == FTotals.end()) totals = FTotals.insert(FTotals.end(), TTotals{std::u16string(totalName), {}, 0});
    // Items appended since the last look.
    for (; totals->Scanned < FTags.Tags.size(); ++totals->Scanned)
        if (SameTextAscii(FTags.Tags[totals->Scanned]->Name, totalName)) totals->Live.push_back(totals->Scanned);
    if (!totals->Live.empty()) {
        const std::size_t earlier = totals->Live.front();
        totals->Live.pop_front();
        for (const TTagFormat& format : TagFormats()) (FTags.*format.DeleteFields)(*FTags.Tags[earlier]);
        if (FDeleted.size() <= earlier) FDeleted.resize(earlier + 1, false);
        FDeleted[earlier] = true;
    }
    AddItem(FTags, totalName, value.substr(slash + 1));
}

void AddNumberPair(TTags& tags, std::u16string_view numberName, std::u16string_view totalName,
                   std::u16string_view value) {
    TNumberPairMerge(tags).Add(numberName, totalName, value);
}

void TNumberPairMerge::Finish() {
    if (FDeleted.empty()) return;
    auto& items = FTags.Tags;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (i >= FDeleted.size() || !FDeleted[i]) items[kept++] = std::move(items[i]);
    items.resize(kept);
    FDeleted.clear();
    FTotals.clear();
}

void RemoveItemsNamed(TTags& tags, const TNameSet& names) {
    if (names.empty()) return;
    std::erase_if(tags.Tags, [&](const auto& t) { return names.contains(t->Name); });
}
