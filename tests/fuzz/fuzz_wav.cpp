// Loads arbitrary bytes as a WAV file through the WAV codec, reads every item
// and record field, repairs a copy, and saves an edit back: a save that
// reports success must give a stream that loads with the edit.
#include "taglib/containers/WAV.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    TMemoryStream stream(bytes);
    TWAVTag tag;
    tag.LoadFromStream(stream);
    for (const auto& frame : tag.Frames) {
        (void)frame->GetText();
        TStringList list;
        frame->GetList(list);
    }
    (void)tag.BEXT.Description();
    (void)tag.BEXT.UMID();
    (void)tag.BEXT.CodingHistory();
    (void)tag.CART.TagText();
    for (int i = 0; i < TCART::kPostTimerCount; ++i) {
        TCART_TIMER timer;
        tag.CART.GetPostTimer(i, timer);
    }
    (void)tag.Codec();

    TMemoryStream repaired(bytes);
    FixWAVEStructure(repaired);

    tag.SetText(u"INAM", u"fuzz");
    tag.BEXT.SetOriginator(u"fuzz");
    tag.AutomaticallyFix = size % 2 == 0;
    if (tag.SaveToStream(stream) == wavSuccess) {
        TWAVTag back;
        if (back.LoadFromStream(stream) != wavSuccess || back.GetText(u"INAM") != u"fuzz" ||
            back.BEXT.Originator() != u"fuzz")
            std::abort();
    }
    return 0;
}
