// Parses arbitrary bytes as an ASF Header Object, for reading and for
// editing (both must agree), converts every picture, rebuilds the header from
// what was read and parses the result again. The WMA codec loads the same
// bytes as a file and reads every value and picture it kept.
#include "platform/asf/MetadataEditor.h"
#include "platform/rtl/Stream.h"
#include "taglib/containers/WMA.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void LoadAsCodec(const std::uint8_t* data, std::size_t size) {
    TReadMemoryStream file(data, static_cast<std::int64_t>(size));
    TWMATag tag;
    if (tag.LoadFromOpenFile(file, "fuzz.wma") != wmaOK) return;
    for (int i = 0; i < tag.Count(); ++i) {
        TMemoryStream picture;
        std::u16string mime, description;
        std::uint8_t type = 0;
        tag.GetCoverArtFromFrame(i, picture, mime, type, description);
        tag.Frames[static_cast<std::size_t>(i)]->GetText();
        if (tag.Frames[static_cast<std::size_t>(i)]->Value().size() > size + 64) std::abort();
    }
    tag.CalculateTagSize();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LoadAsCodec(data, size);
    TAsfHeader views;
    bool viewsParsed = true;
    try {
        views.ParseViews(std::span(data, size));
    } catch (const EStreamError&) {
        viewsParsed = false;
    }
    TAsfHeader header;
    try {
        header.Parse(std::span(data, size));
    } catch (const EStreamError&) {
        if (viewsParsed) std::abort();
        return 0;
    }
    if (!viewsParsed || views.Views.size() != header.Records.size()) std::abort();
    for (const auto& v : views.Views) {
        if (v.Type != TAsfDiskType::Bytes) continue;
        std::u16string name;
        v.DecodeName(name);
        if (name != u"WM/Picture") continue;
        try {
            TMemoryStream block;
            WMPictureFromFile(v.Value, block);
            ParseWMPictureFile(v.Value);
        } catch (const EStreamError&) {
        }
    }
    for (const auto& r : header.Records) {
        if (r.Name != u"WM/Picture") continue;
        try {
            WMPictureToFile(WMPictureFromFile(r.Value));
        } catch (const EStreamError&) {
        }
    }
    std::vector<std::uint8_t> rebuilt;
    try {
        rebuilt = header.Build(header.Records, 0, 0);
    } catch (const EStreamError&) {
        return 0;  // more records than one object holds
    }
    TAsfHeader again;
    again.Parse(rebuilt);
    if (again.Records.size() != header.Records.size()) std::abort();
    return 0;
}
