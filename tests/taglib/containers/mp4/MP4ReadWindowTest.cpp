// A file stream is read through the reader's window (look-ahead inside moov,
// large payloads straight into their data); a stream in memory is looked at where
// it lies. Both give the same load, and a file is read in few requests that
// never reach into the media data.
#include "MP4TestFiles.h"
#include "taglib/containers/FileLikeStream.h"
#include "taglib/containers/MP4.h"

#include <gtest/gtest.h>

using namespace mp4test;

namespace {

Bytes Picture(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

// A covr item with one data child per picture.
Bytes Covr(const std::vector<Bytes>& pictures) {
    Bytes body;
    for (const auto& p : pictures) {
        TByteBuilder data;
        data.U32BE(13).U32BE(0).Bytes(p);
        const Bytes child = Atom("data", data.Release());
        body.insert(body.end(), child.begin(), child.end());
    }
    return Atom("covr", body);
}

Bytes Items() {
    TByteBuilder trkn;
    trkn.U16BE(0).U16BE(3).U16BE(12).U16BE(0);
    return Cat({TextItem("\xA9nam", "Title"), Item("trkn", 0, trkn.Release()), Freeform("com.apple.iTunes", "MOOD", "Calm")});
}

Bytes XtraAtom() {
    TMP4Tag tag;
    tag.SetTextXtra(u"WM/Publisher", u"Publisher", false);
    return tag.CreateXtraAtom();
}

// The size field of the first atom of that name, set to `size`.
Bytes WithAtomSize(Bytes file, const std::string& name, std::uint32_t size) {
    for (std::size_t i = 4; i + 4 <= file.size(); ++i) {
        if (std::equal(name.begin(), name.end(), file.begin() + static_cast<std::ptrdiff_t>(i))) {
            TByteBuilder b;
            b.U32BE(size);
            std::copy(b.Data().begin(), b.Data().end(), file.begin() + static_cast<std::ptrdiff_t>(i - 4));
            return file;
        }
    }
    ADD_FAILURE() << name;
    return file;
}

}  // namespace

TEST(MP4ReadWindow, ReadThroughTheWindowGivesWhatMemoryGives) {
    const Bytes big = Picture(70000, 1), small = Picture(300, 2);
    const Bytes usualUdta = MetaWithItems(Cat({Items(), Covr({small})}));
    const Built moovLast = Build({"MoovLast", {"mdat", "moov"}}, usualUdta);
    std::vector<std::pair<std::string, Bytes>> rows = {
        {"MoovFirst", Build({"MoovFirst", {"moov", "mdat"}}, usualUdta).File},
        {"MoovLastBehindTheMediaData", moovLast.File},
        {"MoovBetweenTwoMdats", Build({"Between", {"mdat", "moov", "mdat"}}, usualUdta).File},
        {"MoovBehindLargeFreeSpace", Build({"FarEnd", {"mdat", "free:300000", "moov"}}, usualUdta).File},
        {"SizeZeroLastAtom", Build({"SizeZero", {"moov", "mdat"}, false, true}, usualUdta).File},
        // Two pictures, the large one ending the item list and udta.
        {"SeveralPicturesCovrAtTheEnd",
         Build({"CovrLast", {"mdat", "moov"}}, MetaWithItems(Cat({Items(), Covr({small, big})}))).File},
        {"XtraBehindMeta", Build({"Xtra", {"moov", "mdat"}}, MetaWithItems(Items(), XtraAtom())).File},
        // Sample tables larger than the look-ahead between stsd and udta.
        {"LargeSampleTables",
         Build({"Tables", {"mdat", "moov"}}, usualUdta,
               Cat({Stsd(SampleEntry("alac", 2, 24, 48000)), Atom("stsz", Bytes(20000, 0)), Atom("stts", Bytes(16, 0))}))
             .File},
        // An item claims more than its parent holds.
        {"ItemLargerThanItsParent", WithAtomSize(moovLast.File, "trkn", 0x7FFF)},
        {"DataLargerThanItsItem", WithAtomSize(moovLast.File, "data", 0x7FFF)},
        {"TrackLargerThanMoov", WithAtomSize(moovLast.File, "trak", 0x7FFFFF)},
        {"TruncatedInThePicture",
         Bytes(moovLast.File.begin(), moovLast.File.end() - 200)},
    };
    for (const auto& [name, bytes] : rows) {
        for (bool covers : {true, false}) {
            SCOPED_TRACE(name + (covers ? " covers" : " no covers"));
            TMemoryStream memory(bytes);
            TFileLikeStream file(bytes), pieces(bytes, 100);
            const TMP4Load fromMemory = LoadMP4From(memory, covers);
            EXPECT_EQ(LoadMP4From(file, covers), fromMemory);
            EXPECT_EQ(LoadMP4From(pieces, covers), fromMemory);
            const bool damaged = name.find("Larger") != std::string::npos || name.rfind("Truncated", 0) == 0;
            EXPECT_EQ(fromMemory.Result, damaged ? mp4ReadError : mp4Success);
        }
    }
    // The pictures themselves, once.
    TMemoryStream s(rows[5].second);
    const TMP4Load several = LoadMP4From(s, true);
    ASSERT_EQ(several.Payloads.size(), 5u);
    EXPECT_EQ(several.Payloads[3], small);
    EXPECT_EQ(several.Payloads[4], big);
}

TEST(MP4ReadWindow, FewRequestsAndNoMediaData) {
    const Bytes cover = Picture(60000, 3);
    const Built built =
        Build({"FarEnd", {"mdat", "free:500000", "moov"}}, MetaWithItems(Cat({Items(), Covr({cover})})));
    std::int64_t moovSize = 0;
    for (const auto& entry : TopLevel(built.File))
        if (entry.rfind("moov@", 0) == 0) moovSize = static_cast<std::int64_t>(built.File.size()) - std::stoll(entry.substr(5));
    for (bool covers : {true, false}) {
        SCOPED_TRACE(covers);
        TFileLikeStream file(built.File);
        TMP4Tag tag;
        tag.ParseCoverArts = covers;
        ASSERT_EQ(tag.LoadFromStream(file, true), mp4Success);
        ASSERT_EQ(tag.CoverArtCount(), 1);
        EXPECT_EQ(tag.FindAtom(u"covr")->Datas[0]->Data, covers ? cover : Bytes());
        // The first block, the headers up to moov, moov's first window, udta.
        EXPECT_LE(file.Reads, 8);
        if (covers) EXPECT_LT(file.BytesRead, moovSize + 1024 + 4096 + 64);
        else EXPECT_LT(file.BytesRead, 1024 + 3 * 4096 + 64);
    }
}
