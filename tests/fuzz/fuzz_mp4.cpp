// Loads arbitrary bytes as an MP4 file through the MP4 codec, reads every item
// and Xtra entry, saves an edit back into a copy and loads that again: a save
// that reports success must give a file that loads with the edit. A load
// through a stream that must be read (as a file) gives what the load from
// memory gave.
#include "taglib/containers/MP4.h"
#include "tests/taglib/containers/FileLikeStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    TMP4Tag tag;
    tag.ParseCoverArts = size % 5 != 0;
    const int loaded = tag.LoadFromStream(stream, size % 2 == 0);
    {
        TFileLikeStream file(std::vector<std::uint8_t>(data, data + size));
        TMP4Tag read;
        read.ParseCoverArts = tag.ParseCoverArts;
        if (read.LoadFromStream(file, true) != loaded || read.Count() != tag.Count() ||
            read.PartlyRead() != tag.PartlyRead() || read.AudioSampleRate() != tag.AudioSampleRate() ||
            read.AtomilstPosition() != tag.AtomilstPosition() || read.Xtras.size() != tag.Xtras.size())
            std::abort();
        for (std::size_t i = 0; i < tag.Atoms.size(); ++i) {
            const auto& a = *tag.Atoms[i];
            const auto& b = *read.Atoms[i];
            if (a.Datas.size() != b.Datas.size() || a.name.Data != b.name.Data || a.mean.Data != b.mean.Data) std::abort();
            for (std::size_t j = 0; j < a.Datas.size(); ++j)
                if (a.Datas[j]->Data != b.Datas[j]->Data || a.Datas[j]->DataType != b.Datas[j]->DataType) std::abort();
        }
    }
    for (const auto& atom : tag.Atoms) {
        (void)atom->GetText();
        std::uint64_t value = 0;
        atom->GetInteger(value);
        TStringList list;
        atom->GetList(list);
        (void)atom->name.GetText();
    }
    for (const auto& xtra : tag.Xtras) {
        (void)xtra->GetText(true);
        TDateTime when = 0;
        xtra->GetDateTime(when);
    }
    (void)tag.GetGenre();
    (void)tag.GetMediaType();
    (void)tag.GetPurchaseCountry();
    (void)tag.GetCommon(u"RATING", u"com.apple.iTunes");

    tag.SetText(u"\u00A9nam", u"fuzz");
    tag.SetTextXtra(u"WM/Category", u"a;b", true);
    if (tag.SaveToStream(stream, true, size % 3 == 0) == mp4Success) {
        TMP4Tag back;
        if (back.LoadFromStream(stream, true) != mp4Success || back.GetText(u"\u00A9nam") != u"fuzz") std::abort();
    }
    return 0;
}
