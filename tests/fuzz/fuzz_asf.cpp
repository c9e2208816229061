// Parses arbitrary bytes as an ASF Header Object, converts every picture,
// rebuilds the header from what was read and parses the result again.
#include "platform/asf/MetadataEditor.h"
#include "platform/rtl/Stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TAsfHeader header;
    try {
        header.Parse(std::span(data, size));
    } catch (const EStreamError&) {
        return 0;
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
