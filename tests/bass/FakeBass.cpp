// A stand-in for the audio playback library: it exports the engine's tag
// function and hands out the blocks a test gave it, each copied into an
// allocation of exactly its size, so that reading past a block's end is
// caught by the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {
std::map<std::pair<std::uint32_t, std::uint32_t>, char*>& Blocks() {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, char*> blocks;
    return blocks;
}
std::vector<std::uint32_t>& Asked() {
    static std::vector<std::uint32_t> asked;
    return asked;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void FakeBassSetBlock(std::uint32_t channel, std::uint32_t type,
                                                             const void* data, std::size_t size) {
    char* copy = static_cast<char*>(std::malloc(size));
    if (size) std::memcpy(copy, data, size);
    auto& slot = Blocks()[{channel, type}];
    std::free(slot);
    slot = copy;
}

__attribute__((visibility("default"))) void FakeBassReset() {
    for (auto& [key, block] : Blocks()) std::free(block);
    Blocks().clear();
    Asked().clear();
}

// Copies up to max of the tag types asked so far; returns how many there were.
__attribute__((visibility("default"))) std::size_t FakeBassAsked(std::uint32_t* types, std::size_t max) {
    for (std::size_t i = 0; i < Asked().size() && i < max; ++i) types[i] = Asked()[i];
    return Asked().size();
}

__attribute__((visibility("default"))) const char* BASS_ChannelGetTags(std::uint32_t channel, std::uint32_t type) {
    Asked().push_back(type);
    const auto it = Blocks().find({channel, type});
    return it == Blocks().end() ? nullptr : it->second;
}
}
