// Texts numbered in one flat open-addressing table, for the merges and saves
// that meet hundreds of thousands of names, keys or lines: a text costs no
// allocation of its own, and the table stays a few arrays.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TTextTable {
public:
    explicit TTextTable(std::size_t expected = 0) { Rehash(std::bit_ceil(std::max<std::size_t>(16, expected * 2))); }

    // The number of the text, given on its first use (0, 1, 2, ...).
    int Intern(std::u16string_view text) {
        const std::size_t hash = std::hash<std::u16string_view>{}(text);
        const std::size_t slot = Probe(text, hash);
        if (FSlots[slot].ID >= 0) return FSlots[slot].ID;
        const int id = static_cast<int>(FHashes.size());
        FHashes.push_back(hash);
        FText += text;
        FEnds.push_back(FText.size());
        FSlots[slot] = {id, static_cast<std::uint32_t>(hash)};
        if (FHashes.size() * 2 > FSlots.size()) Rehash(FSlots.size() * 2);
        return id;
    }
    // The number of the text; -1 when it was never interned.
    int Find(std::u16string_view text) const { return FSlots[Probe(text, std::hash<std::u16string_view>{}(text))].ID; }
    std::size_t Count() const { return FHashes.size(); }

private:
    std::u16string_view Text(int id) const {
        const auto i = static_cast<std::size_t>(id);
        const std::size_t begin = i == 0 ? 0 : FEnds[i - 1];
        return std::u16string_view(FText).substr(begin, FEnds[i] - begin);
    }
    // A text's number beside the low bits of its hash, so that most
    // mismatches are told without reading the text.
    struct TSlot {
        int ID = -1;  // -1: free
        std::uint32_t Hash = 0;
    };

    // The slot holding the text, or the free slot where it would go.
    std::size_t Probe(std::u16string_view text, std::size_t hash) const {
        const std::size_t mask = FSlots.size() - 1;
        std::size_t slot = hash & mask;
        while (FSlots[slot].ID >= 0 &&
               !(FSlots[slot].Hash == static_cast<std::uint32_t>(hash) && Text(FSlots[slot].ID) == text))
            slot = (slot + 1) & mask;
        return slot;
    }
    void Rehash(std::size_t size) {
        FSlots.assign(size, TSlot{});
        for (std::size_t id = 0; id < FHashes.size(); ++id) {
            std::size_t slot = FHashes[id] & (size - 1);
            while (FSlots[slot].ID >= 0) slot = (slot + 1) & (size - 1);
            FSlots[slot] = {static_cast<int>(id), static_cast<std::uint32_t>(FHashes[id])};
        }
    }

    std::vector<std::size_t> FHashes;  // per text
    std::vector<std::size_t> FEnds;    // per text: its end in FText
    std::u16string FText;
    std::vector<TSlot> FSlots;
};
