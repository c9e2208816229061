// Loads arbitrary bytes from a real file, edits the items and saves them
// into that file (in place or through a rewrite, as the tags call for), then
// loads the result again and removes the tags; every save and removal goes
// through the file-writing code. No temporary file may stay behind.
#include "taglib/core/Tags.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, removed at exit; each input is written to
// the same file.
const fs::path& Folder() {
    static const fs::path* folder = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz_file_save_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return new fs::path(pattern);
    }();
    static const bool cleanup = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
    }) == 0;
    (void)cleanup;
    return *folder;
}

// The file must be the only entry of the folder after each step.
void ExpectOnly(const fs::path& file) {
    for (const auto& entry : fs::directory_iterator(Folder())) {
        if (entry.path() != file) {
            std::fprintf(stderr, "left behind: %s\n", entry.path().c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the options; the rest is the file.
    const std::uint8_t options = data[0];
    static const char* const kNames[] = {"fuzz.mp3", "fuzz.ape", "fuzz.wav", "fuzz.bin"};
    const fs::path file = Folder() / kNames[options & 3];
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        if (!out) std::abort();
    }

    TTags tags;
    tags.ParseCoverArts = (options & 4) != 0;
    tags.ID3v2WriteUTF8Text = (options & 8) != 0;
    tags.LoadFromFile(file);
    if ((options & 16) && tags.Count() > 0) tags.Delete(0);
    tags.SetText(u"TITLE", u"fuzz");
    tags.SetText(u"X", u"a key other readers refuse");
    // A long value makes tags grow past their room, so that files are rewritten.
    if (options & 32) tags.SetText(u"COMMENT", std::u16string(3000, u'c'));
    const TTagType types[] = {ttAutomatic, ttID3v2, ttAPEv2, ttID3v1};
    tags.SaveToFile(file, types[(options >> 6) & 3]);
    ExpectOnly(file);

    TTags again;
    again.LoadFromFile(file);
    for (const auto& item : again.Tags) (void)item->Value.size();
    RemoveTagFromFile(file, types[(options >> 6) & 3]);
    ExpectOnly(file);
    std::error_code ignored;
    fs::remove(file, ignored);
    return 0;
}
