// Pendrax.dll under Windows: bound by name from a given path, the way the
// server binds it, then used on a copy of an MP3:
//   PendraxWineCheck <Pendrax.dll> <song.mp3> <cover.jpg>
// Sets TITLE and a cover and saves; the caller checks the file natively.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pendrax/Pendrax.h"
#include "pendrax/RecordLayout.h"

namespace {
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

std::u16string U16(const wchar_t* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        std::printf("FAILED: cannot load Pendrax.dll\n");
        return 1;
    }
#define PENDRAX_BIND(name, result, params)                                                                \
    auto name = reinterpret_cast<result(PENDRAX_CALL*) params>(                                             \
        reinterpret_cast<void*>(GetProcAddress(module, "Vantrel_" #name)));                                 \
    Check(name != nullptr, "export Vantrel_" #name);
    PENDRAX_FUNCTIONS(PENDRAX_BIND)
#undef PENDRAX_BIND
    if (failures) return 1;

    const std::u16string song = U16(argv[2]);
    const std::u16string cover = U16(argv[3]);
    const VantrelHandle h = Create();
    Check(h != nullptr, "Create");
    Check(Load(h, song.c_str(), 1, -1) == 0, "Load");
    Check(Loaded(h) == 1, "Loaded");
    Check(std::u16string(GetTag(h, u"ALBUM", 1)) == u"The Album", "GetTag ALBUM");
    Check(SetTag(h, u"TITLE", u"Wine \u00e9t\u00e9", 1) == 1, "SetTag");
    Check(AddCoverArtFromFileAutomatic(h, 1, cover.c_str(), u"front", u"From Wine", 3, 1) >= 0, "AddCoverArt");
    Check(GetAudioFormat(song.c_str()) == 4, "GetAudioFormat");
    Check(Save(h, song.c_str(), 1) == 0, "Save");
    // Removal on a copy: every tag goes, the audio stays.
    const std::u16string copy = song + u".removed.mp3";
    CopyFileW(reinterpret_cast<const wchar_t*>(song.c_str()), reinterpret_cast<const wchar_t*>(copy.c_str()), FALSE);
    const std::int32_t removed = RemoveTag(copy.c_str(), 1);
    if (removed != 0) std::printf("RemoveTag gave %d\n", static_cast<int>(removed));
    Check(removed == 0, "RemoveTag");
    Check(Free(h) == 1, "Free");
    Check(Free(h) == 0, "stale Free");
    Check(TagCount(h, 1) == 0, "stale handle");
    std::printf(failures ? "pendrax under wine: %d failures\n" : "pendrax under wine: ok\n", failures);
    return failures ? 1 : 0;
}
