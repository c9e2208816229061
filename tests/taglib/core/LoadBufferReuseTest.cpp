// ASF headers and MP4 item lists are read into a buffer that the thread keeps
// for the next load. Loads one after the other, larger and smaller files,
// damaged ones between them, and with the earlier tags still alive, give
// what a load in a thread that never loaded anything gives.
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// Everything a load leaves that a reuse of its buffer could change.
std::string Snapshot(const TTags& tags) {
    std::string out;
    for (const auto& item : tags.Tags) out += U8(item->Name) + "=" + U8(item->Value) + "\n";
    for (const auto& picture : tags.CoverArts) {
        const auto bytes = picture->Stream.View();
        out += "picture " + U8(picture->MIMEType) + " " + U8(picture->Description) + " " +
               std::to_string(picture->CoverType) + " " + std::to_string(bytes.size()) + ":" +
               std::string(bytes.begin(), bytes.end()) + "\n";
    }
    for (const auto& frame : tags.WMATag.Frames) {
        const auto value = frame->Value();
        out += "frame " + U8(frame->Name) + " " + std::to_string(frame->Format) + ":" +
               std::string(value.begin(), value.end()) + "\n";
    }
    for (const auto& atom : tags.MP4Tag.Atoms)
        for (const auto& data : atom->Datas)
            out += "atom " + std::string(atom->ID.begin(), atom->ID.end()) + ":" +
                   std::string(data->Data.begin(), data->Data.end()) + "\n";
    return out;
}

std::string LoadedAlone(const std::filesystem::path& p) {
    std::string out;
    std::thread fresh([&] {
        TTags tags;
        tags.LoadFromFile(p);
        out = Snapshot(tags);
    });
    fresh.join();
    return out;
}

}  // namespace

TEST(LoadBufferReuse, LoadsOneAfterTheOtherGiveWhatAFirstLoadGives) {
    std::vector<std::vector<std::uint8_t>> contents;
    for (const char* name : {"wma/mutagen.wma", "wma/plain.wma", "mp4/mutagen.m4a", "mp4/atomicparsley.m4a",
                             "mp4/xtra.m4a", "mp4/alac.m4a"})
        contents.push_back(ReadFileBytes(FixturePath(name)));
    // Damaged copies: the WMA header and the MP4 file cut short.
    contents.push_back(std::vector<std::uint8_t>(contents[0].begin(), contents[0].begin() + 40000));
    contents.push_back(std::vector<std::uint8_t>(contents[2].begin(), contents[2].end() - 100));
    std::vector<std::unique_ptr<TempCopy>> files;
    std::vector<std::string> alone;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const bool wma = i < 2 || i == 6;
        files.push_back(std::make_unique<TempCopy>("reuse" + std::to_string(i) + (wma ? ".wma" : ".m4a"), contents[i]));
        alone.push_back(LoadedAlone(files.back()->Path()));
    }
    ASSERT_NE(alone[0].find("picture"), std::string::npos);
    ASSERT_NE(alone[2].find("picture"), std::string::npos);

    // Forwards, backwards, and each file twice in a row, dropping the tags
    // after each load; then the same keeping every loaded set alive.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < files.size(); ++i) order.push_back(i);
    for (std::size_t i = files.size(); i-- > 0;) order.insert(order.end(), {i, i});
    for (const bool keep : {false, true}) {
        std::vector<std::unique_ptr<TTags>> kept;
        for (const std::size_t i : order) {
            auto tags = std::make_unique<TTags>();
            tags->LoadFromFile(files[i]->Path());
            EXPECT_EQ(Snapshot(*tags), alone[i]) << i << (keep ? " keeping" : "");
            if (keep) kept.push_back(std::move(tags));
        }
        // The kept sets still hold what they loaded.
        for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(Snapshot(*kept[k]), alone[order[k]]) << k;
    }
}
