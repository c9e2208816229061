// Reads arbitrary frame payloads through every accessor: input that starts
// with "ID3" is loaded as a tag; otherwise the first byte picks a frame
// identifier and the rest (at most kMaxPayload bytes) is its payload. Read
// values are written back and read again.
#include "taglib/id3ape/ID3v2.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Every accessor scans the payload, so short inputs keep the runs fast.
constexpr std::size_t kMaxPayload = 4096;

void ReadEverything(TID3v2Frames& list, int depth) {
    for (int i = 0; i < static_cast<int>(list.FrameCount()); ++i) {
        std::u16string a, b, c;
        TLanguageID language{};
        TStringList lines;
        int type = 0;
        std::uint8_t rating = 0, version = 0;
        std::uint32_t counter = 0, title = 0, text = 0;
        std::uint16_t start = 0, length = 0;
        TDateTime when = 0;
        int channels = 0;
        const std::uint8_t *data = nullptr, *mime = nullptr, *description = nullptr;
        std::int64_t size = 0;
        int encoding = 0;

        (void)list.GetText(i, false);
        (void)list.GetText(i, true);
        (void)list.GetTextMultiple(i, lines);
        (void)list.GetTime(i);
        (void)list.GetUserDefinedTextInformationMultiple(i, a, lines);
        (void)list.GetContent(i, language, a);
        (void)list.GetUserDefinedURLLink(i, a);
        (void)list.GetUSER(i, language);
        (void)list.GetListFrame(i, lines);
        (void)list.CheckValidFrame(i);
        TMemoryStream picture;
        (void)list.GetCoverPictureStream(i, picture, a, b, type);
        (void)list.GetCoverPictureInfoPointer(i, data, size, mime, description, encoding, type);
        (void)list.GetGEOB(i, a, b, c);
        (void)list.GetiXML(i);
        (void)list.GetXMP(i);
        (void)list.GetUFID(i, a);
        (void)list.GetPopularimeter(i, a, rating, counter);
        (void)list.GetPlayCount(i);
        (void)list.GetOWNE(i, a, when, b);
        (void)list.GetAENC(i, a, start, length);
        (void)list.GetSEBR(i);
        (void)list.GetSEBRString(i);
        (void)list.GetSEFC(i);
        (void)list.GetAlbumColors(i, title, text);
        (void)DecodeTCONGenre(list.GetText(i, false));
        if (auto* sub = dynamic_cast<TID3v2FrameWithSubFrames*>(list.Frame(i)); sub && depth < 4)
            ReadEverything(*sub->SubFrames, depth + 1);
        // Last: it may decompress the frame in place.
        (void)list.GetSampleCache(i, true, version, channels);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TID3v2Tag tag;
    if (size >= 3 && data[0] == 'I' && data[1] == 'D' && data[2] == '3') {
        tag.LoadFromMemory(data, static_cast<std::int64_t>(size));
    } else if (size > 0) {
        static const char16_t* const ids[] = {u"TIT2", u"TXXX", u"COMM", u"WXXX", u"WOAR", u"USER", u"TIPL",
                                              u"APIC", u"GEOB", u"PRIV", u"UFID", u"POPM", u"PCNT", u"OWNE",
                                              u"AENC", u"SEBR", u"SEFC", u"SESC", u"TDRC", u"CHAP"};
        const char16_t* id = ids[data[0] % (sizeof ids / sizeof ids[0])];
        tag.AddFrameEx(id)->SetPayload({data + 1, std::min(size - 1, kMaxPayload)});
    }
    ReadEverything(tag, 0);

    // What was read is written back and read again.
    const std::u16string text = tag.GetText(0, false);
    tag.SetText(0, text, teUnicode);
    (void)tag.GetText(0, false);
    TStringList lines;
    tag.GetListFrame(0, lines);
    tag.SetListFrame(0, lines, teUTF8);
    (void)tag.GetListFrameText(0);
    tag.RewriteCoverArts();
    return 0;
}
