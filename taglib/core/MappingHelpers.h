// Helpers the per-format mappings share when they merge a codec's fields into
// the container's items. Not part of the container's interface.
#pragma once

#include "taglib/core/Tags.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An open-addressed index into a name table, built at compile time, for the
// names every frame or attribute of every load is looked up by: a hash and a
// probe or two instead of a scan. Up to 254 entries in SlotCount slots (keep
// it at least twice their number). An entry equal to an earlier one is not
// entered, so a lookup finds the first, as a scan of the table would.
template <std::size_t SlotCount>
class TEntryIndex {
public:
    // hashOf(i): entry i's hash; same(i, j): entries i and j are equal.
    template <typename THashOf, typename TSame>
    constexpr TEntryIndex(std::size_t count, THashOf hashOf, TSame same) {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t s = hashOf(i) % SlotCount;
            bool earlier = false;
            for (; FSlots[s] != 0; s = (s + 1) % SlotCount)
                if (same(FSlots[s] - 1u, i)) earlier = true;
            if (!earlier) FSlots[s] = static_cast<std::uint8_t>(i + 1);
        }
    }
    // The entry among those filed under `hash` for which matches(i) holds;
    // -1 for none.
    template <typename TMatches>
    constexpr int Find(std::size_t hash, TMatches matches) const {
        for (std::size_t s = hash % SlotCount; FSlots[s] != 0; s = (s + 1) % SlotCount)
            if (matches(FSlots[s] - 1u)) return FSlots[s] - 1;
        return -1;
    }

private:
    std::array<std::uint8_t, SlotCount> FSlots{};  // entry + 1; 0 for a free slot
};

// Merge step "make room": takes every item of that name out of the list.
void RemoveItemsNamed(TTags& tags, std::u16string_view name);
// The same for many names at once, in one pass.
void RemoveItemsNamed(TTags& tags, const TNameSet& names);
// Appends an item with these fields; null when it cannot be added.
TTag* AddItem(TTags& tags, std::u16string_view name, std::u16string_view value, std::u16string_view language = {},
              std::u16string_view description = {}, TExtTagType extTagType = TExtTagType::ettUnknown);
// The fields of one item read from a codec object before they are merged.
struct TItemFields {
    std::u16string Name;
    std::u16string Value;
    std::u16string Language;
    std::u16string Description;
    TExtTagType ExtTagType = TExtTagType::ettUnknown;
};
// The same, the item taking the texts over.
TTag* AddItem(TTags& tags, TItemFields&& fields);
// An item of that name taking the value over (no copy of the text).
TTag* AddItemTakingValue(TTags& tags, std::u16string_view name, std::u16string&& value);
// Merges number pairs into the items at a constant cost each: a value "n/m"
// becomes numberName = n and totalName = m, and the first earlier totalName
// item is deleted (out of the codec objects at once, or in Finish when
// deferred; out of the list in one pass by Finish or the destructor); other
// values go to numberName as they are. Between Add calls only items are
// appended.
class TNumberPairMerge {
public:
    // deferDeletion: for a merge that still reads the codec whose fields an
    // earlier total may stand for.
    explicit TNumberPairMerge(TTags& tags, bool deferDeletion = false) : FTags(tags), FDefer(deferDeletion) {}
    ~TNumberPairMerge() { Finish(); }
    TNumberPairMerge(const TNumberPairMerge&) = delete;
    TNumberPairMerge& operator=(const TNumberPairMerge&) = delete;

    void Add(std::u16string_view numberName, std::u16string_view totalName, std::u16string_view value);
    // The total of a pair whose number item was appended last: deletes an
    // earlier total as Add does and appends totalName = total.
    void AddTotal(std::u16string_view totalName, std::u16string&& total);
    // Takes the deleted items out of the list; the others keep their order.
    void Finish();
    // Forgets the deletions not done yet (a merge that failed).
    void Cancel() { FDeleted.clear(); }

private:
    // The items of one total name not deleted yet, by position in the list,
    // first to last, from Live[Next] on; positions below Scanned have been
    // looked at.
    struct TTotals {
        // The name; a usual one is kept inline, without memory of its own.
        std::u16string_view Name() const { return Long.empty() ? std::u16string_view(Short.data(), ShortLength) : Long; }
        void SetName(std::u16string_view name);
        std::array<char16_t, 16> Short{};
        std::size_t ShortLength = 0;
        std::u16string Long;
        std::vector<std::size_t> Live;
        std::size_t Next = 0;
        std::size_t Scanned = 0;
    };
    TTotals& TotalsOf(std::u16string_view totalName);

    TTags& FTags;
    bool FDefer;
    // Track and disc totals, seldom more: the first ones need no memory of
    // their own.
    static constexpr std::size_t kInlineTotals = 2;
    std::array<TTotals, kInlineTotals> FInlineTotals;
    std::size_t FInlineCount = 0;
    std::vector<TTotals> FMoreTotals;
    std::vector<bool> FDeleted;  // by position in the list
};
// One number pair merged on its own.
void AddNumberPair(TTags& tags, std::u16string_view numberName, std::u16string_view totalName,
                   std::u16string_view value);
// Appends a picture of that name without a description, for a loader that
// gives it the one it reads; null when it cannot be added.
TCoverArt* AddCoverArtToDescribe(TTags& tags, std::u16string_view name);
// Appends "Cover art " and the number, as AddCoverArtToDescribe does; the
// name is built without a string of its own.
TCoverArt* AddNumberedCoverArtToDescribe(TTags& tags, unsigned number);
// Before a picture is written: without a MIME type of its own it takes the
// one of the kind its bytes show (none for TIFF or an unknown kind).
void FillPictureMIMEType(TCoverArt& picture);
// The WAV chunks (INFO list, bext, cart) hold every item and picture of the
// container: no picture, and no item whose name they have no place for.
bool WAVChunksHoldEverything(const TTags& tags);
// A "BEXT ..." or "CART ..." item: the WAV chunks hold it, and nothing else.
bool IsWAVChunkItemName(std::u16string_view name);
// A format that a save of the WAVE file loaded writes beside those that
// carried its tags: ID3v2 for what the WAV chunks have no place for, the WAV
// chunks for bext and cart items.
bool WAVFileAlsoNeeds(const TTags& tags, TTagType tagType);
// The items that formats without comment descriptions take: every item but the
// ID3v2 comments with a description (iTunNORM and the like), of which only
// the one shown when no comment lacks a description is taken. The shown
// comment is found once, for a whole walk of the items.
class TTakenByFormatsWithoutDescriptions {
public:
    explicit TTakenByFormatsWithoutDescriptions(const TTags& tags) : FShown(tags.Tag(u"COMMENT")) {}
    bool operator()(const TTag& item) const;

private:
    const TTag* FShown;
};
