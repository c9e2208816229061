// Pendrax.dll under Windows: bound by name from a given path, the way the
// server binds it, then used on a copy of an MP3:
//   PendraxWineCheck <Pendrax.dll> <song.mp3> <cover.jpg> <broadcast.wav>
// Sets TITLE and a cover and saves; the caller checks the file natively.
// The WAV file is only read: its events come out in pages the caller frees.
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
    if (argc != 5) return 2;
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

    const std::u16string wav = U16(argv[4]);
    const VantrelHandle w = Create();
    Check(Load(w, wav.c_str(), 1, -1) == 0, "Load WAV");
    TWaveEventRec event{};
    Check(GetWAVEVNT(w, 0, &event) == 0, "GetWAVEVNT");
    Check(event.EventID == 4 && event.BookmarkSize == 6 && event.Bookmark &&
              std::memcmp(event.Bookmark, "mark1", 6) == 0,
          "WAV event bookmark");
    if (event.Bookmark) Check(VirtualFree(event.Bookmark, 0, MEM_RELEASE) != 0, "VirtualFree of the bookmark");
    std::uint32_t usage = 0, value = 0;
    Check(GetCARTPostTimer(w, 0, &usage, &value) == 1 && value == 1500 && std::memcmp(&usage, "SEC1", 4) == 0,
          "GetCARTPostTimer");
    TAudioAttributesRec attributes{};
    Check(GetAudioAttributes(w, &attributes) == 1 && attributes.SampleRate == 8000 && attributes.Channels == 1,
          "GetAudioAttributes");
    Check(Free(w) == 1, "Free WAV");
    Check(Free(h) == 1, "Free");
    Check(Free(h) == 0, "stale Free");
    Check(TagCount(h, 1) == 0, "stale handle");
    std::printf(failures ? "pendrax under wine: %d failures\n" : "pendrax under wine: ok\n", failures);
    return failures ? 1 : 0;
}
