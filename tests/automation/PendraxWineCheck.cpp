// Pendrax.dll under Windows: bound by name from a given path, the way the
// server binds it, then used on a copy of an MP3:
//   PendraxWineCheck <Pendrax.dll> <song.mp3> <cover.jpg> <broadcast.wav> <pictures folder>
// Sets TITLE and a cover and saves; the caller checks the file natively.
// The WAV file is only read: its events come out in pages the caller frees.
// The pictures (quadrants.jpg, .png, .gif, .bmp: 16x16, red, green, blue and
// white quadrants) come back as bitmaps whose pixels are read.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "automation/PendraxBinding.h"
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

// Blue, green, red, alpha of pixel (x, y) of a top-down 32-bit DIB section.
bool PixelNear(const DIBSECTION& ds, int x, int y, int red, int green, int blue) {
    const auto* row = static_cast<const std::uint8_t*>(ds.dsBm.bmBits) + static_cast<std::ptrdiff_t>(y) * ds.dsBm.bmWidthBytes;
    const std::uint8_t* p = row + 4 * x;
    auto close8 = [](int a, int b) { return a - b <= 8 && b - a <= 8; };
    return close8(p[2], red) && close8(p[1], green) && close8(p[0], blue) && p[3] == 255;
}

// Each picture format decodes into a 16x16 bitmap with its four quadrants.
void CheckBitmaps(const pendrax::TPendraxFunctions& v, VantrelHandle h, const std::u16string& folder) {
    for (const char16_t* extension : {u"jpg", u"png", u"gif", u"bmp"}) {
        const std::u16string file = folder + u"\\quadrants." + extension;
        const std::int32_t index = v.AddCoverArtFromFileAutomatic(h, 1, file.c_str(), u"front", u"", 3, 0);
        Check(index >= 0, "add the picture");
        // From a thread outside any apartment, and from one in an apartment.
        for (bool apartment : {false, true}) {
            if (apartment) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            const auto bitmap = static_cast<HBITMAP>(v.GetCoverArtBitmapHandle(h, 1, index));
            Check(bitmap != nullptr, "GetCoverArtBitmapHandle");
            DIBSECTION ds{};
            Check(bitmap && GetObjectW(bitmap, sizeof ds, &ds) == sizeof ds, "the bitmap is a DIB section");
            Check(ds.dsBm.bmWidth == 16 && ds.dsBm.bmHeight == 16 && ds.dsBm.bmBitsPixel == 32 && ds.dsBm.bmBits,
                  "16x16 pixels, 32 bits");
            // The system reports the height of every DIB section as positive:
            // the pixels show that the rows run top-down.
            if (ds.dsBm.bmBits)
                Check(PixelNear(ds, 4, 4, 255, 0, 0) && PixelNear(ds, 12, 4, 0, 255, 0) &&
                          PixelNear(ds, 4, 12, 0, 0, 255) && PixelNear(ds, 12, 12, 255, 255, 255) &&
                          PixelNear(ds, 0, 0, 255, 0, 0) && PixelNear(ds, 15, 15, 255, 255, 255),
                      "the quadrants' pixels");
            Check(bitmap && DeleteObject(bitmap), "the caller frees the bitmap");
            if (apartment) CoUninitialize();
        }
    }
    const char garbage[] = "\xFF\xD8\xFF not really a JPEG";
    TCoverArtRec rec{};
    rec.Data = garbage;
    rec.DataSize = sizeof garbage;
    rec.CoverType = 3;
    const std::int32_t broken = v.AddCoverArt(h, 1, &rec);
    Check(broken >= 0 && v.GetCoverArtBitmapHandle(h, 1, broken) == nullptr, "no bitmap for bytes that do not decode");
    Check(v.GetCoverArtBitmapHandle(h, 1, 1000) == nullptr && v.GetCoverArtBitmapHandle(h, 1, -1) == nullptr,
          "no bitmap beyond the pictures");
    Check(v.GetCoverArtBitmapHandle(reinterpret_cast<VantrelHandle>(0x12345), 1, 0) == nullptr,
          "no bitmap for a stale handle");
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return 2;
    pendrax::TPendraxFunctions v;
    const HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    Check(module != nullptr, "load Pendrax.dll");
    Check(module && pendrax::BindPendrax(module, v), "bind all sixty exports");
    if (failures) return 1;

    const std::u16string song = U16(argv[2]);
    const std::u16string cover = U16(argv[3]);
    const VantrelHandle h = v.Create();
    Check(h != nullptr, "Create");
    Check(v.Load(h, song.c_str(), 1, -1) == 0, "Load");
    Check(v.Loaded(h) == 1, "Loaded");
    Check(std::u16string(v.GetTag(h, u"ALBUM", 1)) == u"The Album", "GetTag ALBUM");
    Check(v.SetTag(h, u"TITLE", u"Wine \u00e9t\u00e9", 1) == 1, "SetTag");
    Check(v.AddCoverArtFromFileAutomatic(h, 1, cover.c_str(), u"front", u"From Wine", 3, 1) >= 0, "AddCoverArt");
    Check(v.GetAudioFormat(song.c_str()) == 4, "GetAudioFormat");
    Check(v.Save(h, song.c_str(), 1) == 0, "Save");
    // Removal on a copy: every tag goes, the audio stays.
    const std::u16string copy = song + u".removed.mp3";
    CopyFileW(reinterpret_cast<const wchar_t*>(song.c_str()), reinterpret_cast<const wchar_t*>(copy.c_str()), FALSE);
    const std::int32_t removed = v.RemoveTag(copy.c_str(), 1);
    if (removed != 0) std::printf("RemoveTag gave %d\n", static_cast<int>(removed));
    Check(removed == 0, "RemoveTag");

    const std::u16string wav = U16(argv[4]);
    const VantrelHandle w = v.Create();
    Check(v.Load(w, wav.c_str(), 1, -1) == 0, "Load WAV");
    TWaveEventRec event{};
    Check(v.GetWAVEVNT(w, 0, &event) == 0, "GetWAVEVNT");
    Check(event.EventID == 4 && event.BookmarkSize == 6 && event.Bookmark &&
              std::memcmp(event.Bookmark, "mark1", 6) == 0,
          "WAV event bookmark");
    if (event.Bookmark) Check(VirtualFree(event.Bookmark, 0, MEM_RELEASE) != 0, "VirtualFree of the bookmark");
    std::uint32_t usage = 0, value = 0;
    Check(v.GetCARTPostTimer(w, 0, &usage, &value) == 1 && value == 1500 && std::memcmp(&usage, "SEC1", 4) == 0,
          "GetCARTPostTimer");
    TAudioAttributesRec attributes{};
    Check(v.GetAudioAttributes(w, &attributes) == 1 && attributes.SampleRate == 8000 && attributes.Channels == 1,
          "GetAudioAttributes");
    Check(v.Free(w) == 1, "Free WAV");

    const VantrelHandle pictures = v.Create();
    CheckBitmaps(v, pictures, U16(argv[5]));
    Check(v.Free(pictures) == 1, "Free pictures");
    Check(v.Free(h) == 1, "Free");
    Check(v.Free(h) == 0, "stale Free");
    Check(v.TagCount(h, 1) == 0, "stale handle");
    std::printf(failures ? "pendrax under wine: %d failures\n" : "pendrax under wine: ok\n", failures);
    return failures ? 1 : 0;
}
