/*
 * Edits a container's item list: removes items by name, appends new ones, and merges values such
 * as 3/12 into a number item and a total item. The merge remembers earlier totals by position in
 * the list, so deleted items are only marked while pairs arrive, and Finish closes the gaps in one
 * pass. Nothing may remove or reorder items between the first Add and Finish.
 */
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
        // A new item's texts are empty: only those given are copied.
        if (!value.empty()) t->Value = std::u16string(value);
        if (!language.empty()) t->Language = std::u16string(language);
        if (!description.empty()) t->Description = std::u16string(description);
        t->ExtTagType = extTagType;
    }
    return t;
}

TTag* AddItem(TTags& tags, TItemFields&& fields) {
    try {
        auto item = std::make_unique<TTag>(&tags);
        item->Name = std::move(fields.Name);
        item->Value = std::move(fields.Value);
        item->Language = std::move(fields.Language);
        item->Description = std::move(fields.Description);
        item->ExtTagType = fields.ExtTagType;
        // The unique_ptr owns the item until the list takes it, so a throwing push_back frees it;
        // the texts moved out of fields are lost with it.
        tags.Tags.push_back(std::move(item));
        return tags.Tags.back().get();
    } catch (...) {
        return nullptr;
    }
}

TTag* AddItemTakingValue(TTags& tags, std::u16string_view name, std::u16string&& value) {
    TTag* t = tags.Add(name);
    if (t) t->Value = std::move(value);
    return t;
}

void FillPictureMIMEType(TCoverArt& picture) {
    if (!picture.MIMEType.empty()) return;
    if (picture.PictureFormat == tpfUnknown) picture.PictureFormat = TTags::PictureStreamType(&picture.Stream);
    picture.MIMEType = PictureFormatMIMEType(picture.PictureFormat);
}

void TNumberPairMerge::Add(std::u16string_view numberName, std::u16string_view totalName,
                           std::u16string_view value) {
    // Only the first slash splits: 3/12 gives 3 and 12, 3/12/4 gives 3 and 12/4, and 3/ gives an
    // empty total that still replaces an earlier one.
    const auto slash = value.find(u'/');
    if (slash == std::u16string_view::npos) {
        AddItem(FTags, numberName, value);
        return;
    }
    AddItem(FTags, numberName, value.substr(0, slash));
    AddTotal(totalName, std::u16string(value.substr(slash + 1)));
}

void TNumberPairMerge::AddTotal(std::u16string_view totalName, std::u16string&& total) {
    TTotals* totals = &TotalsOf(totalName);
    // Items appended since the last look.
    for (; totals->Scanned < FTags.Tags.size(); ++totals->Scanned)
        if (const std::u16string& name = FTags.Tags[totals->Scanned]->Name;
            name.size() == totalName.size() && SameTextAscii(name, totalName))
            totals->Live.push_back(totals->Scanned);
    // Each call uses up one earlier total. With a total at position 0, adding 3/12 puts the number
    // at 1, marks 0 and appends the new total at 2; a following 4/10 finds 2 live and marks that.
    if (totals->Next < totals->Live.size()) {
        const std::size_t earlier = totals->Live[totals->Next++];
        if (!FDefer)
            for (const TTagFormat& format : TagFormats()) (FTags.*format.DeleteFields)(*FTags.Tags[earlier]);
        if (FDeleted.size() <= earlier) FDeleted.resize(earlier + 1, false);
        FDeleted[earlier] = true;
    }
    AddItemTakingValue(FTags, totalName, std::move(total));
}

void TNumberPairMerge::TTotals::SetName(std::u16string_view name) {
    if (!name.empty() && name.size() <= Short.size()) {
        std::copy(name.begin(), name.end(), Short.begin());
        ShortLength = name.size();
        Long.clear();
    } else {
        ShortLength = 0;
        Long.assign(name);
    }
}

TNumberPairMerge::TTotals& TNumberPairMerge::TotalsOf(std::u16string_view totalName) {
    for (std::size_t i = 0; i < FInlineCount; ++i)
        if (FInlineTotals[i].Name() == totalName) return FInlineTotals[i];
    for (TTotals& t : FMoreTotals)
        if (t.Name() == totalName) return t;
    // emplace_back can move the earlier entries of FMoreTotals, so a reference from here holds
    // only until the next new name.
    TTotals& t = FInlineCount < kInlineTotals ? FInlineTotals[FInlineCount++] : FMoreTotals.emplace_back();
    t.SetName(totalName);
    return t;
}

void AddNumberPair(TTags& tags, std::u16string_view numberName, std::u16string_view totalName,
                   std::u16string_view value) {
    // The temporary ends with this statement and its destructor runs Finish, so the list is
    // compacted before the return.
    TNumberPairMerge(tags).Add(numberName, totalName, value);
}

void TNumberPairMerge::Finish() {
    if (FDeleted.empty()) return;
    auto& items = FTags.Tags;
    // Deferred field deletions come before the compaction, while the marked positions still match
    // the items.
    if (FDefer)
        for (std::size_t i = 0; i < items.size() && i < FDeleted.size(); ++i)
            if (FDeleted[i])
                for (const TTagFormat& format : TagFormats()) (FTags.*format.DeleteFields)(*items[i]);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (i >= FDeleted.size() || !FDeleted[i]) items[kept++] = std::move(items[i]);
    items.resize(kept);
    FDeleted.clear();
    // The compaction has shifted positions, so the recorded ones are dropped and a later Add scans
    // the list from 0.
    for (std::size_t i = 0; i < FInlineCount; ++i) FInlineTotals[i] = TTotals{};
    FInlineCount = 0;
    FMoreTotals.clear();
}

void RemoveItemsNamed(TTags& tags, const TNameSet& names) {
    if (names.empty()) return;
    std::erase_if(tags.Tags, [&](const auto& t) { return names.contains(t->Name); });
}
