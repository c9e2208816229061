// Damaged and hostile files: every length is checked against its parent and
// the file, nothing is read past a buffer, no walk runs forever, and a save
// either refuses or writes a file that loads again. Run under the sanitizers.
#include "MP4TestFiles.h"
#include "taglib/containers/MP4.h"

#include <gtest/gtest.h>

using namespace mp4test;

namespace {

// The size field is written exactly as given and never compared with the body, so a header can
// lie: Sized(4, "abcd") claims 4 bytes although the size and name alone take 8.
Bytes Sized(std::uint32_t size, const std::string& name, const Bytes& body = {}) {
    TByteBuilder b;
    b.U32BE(size).Bytes(name).Bytes(body);
    return b.Release();
}

Bytes Ftyp() { return Atom("ftyp", Str("M4A \0\0\0\0")); }
Bytes Moov(const Bytes& body) { return Atom("moov", body); }
Bytes Udta(const Bytes& ilstBody) { return MetaWithItems(ilstBody); }
Bytes File(const Bytes& moovBody) { return Cat({Ftyp(), Moov(moovBody), Atom("mdat", Bytes(32, 0))}); }

// The title beside the Xtra atom is well formed, so a read error from such a file comes from the
// Xtra body alone.
Bytes XtraFile(const Bytes& xtraBody) {
    return File(Cat({Mvhd(1000, 1000), Atom("udta", Cat({Atom("meta", Cat({Bytes(4, 0), Atom("ilst", TextItem("\xA9nam", "T"))})),
                                                          Atom("Xtra", xtraBody)}))}));
}

// The title comes after the track, so it is still reached when a damaged sample description is
// passed over.
Bytes StsdFile(const Bytes& stsdBody) {
    const Bytes trak = Atom("trak", Atom("mdia", Atom("minf", Atom("stbl", Atom("stsd", stsdBody)))));
    return File(Cat({Mvhd(1000, 1000), trak, Udta(TextItem("\xA9nam", "T"))}));
}

struct Case {
    const char* Name;
    Bytes File;
    int Result;
};

std::vector<Case> Cases() {
    // An Xtra entry is its size, name length, name, value count and then the values. The name
    // length here has every bit set, so adding it to a 32-bit offset would wrap.
    TByteBuilder hugeName;
    hugeName.U32BE(20).U32BE(0xFFFFFFFFu).Bytes("WM");
    TByteBuilder hugeCount;
    hugeCount.U32BE(20).U32BE(2).Bytes("WM").U32BE(0xFFFFFFFFu);
    // The entry's own size is right: 4 + 4 + 2 + 4 + 4 + 2 = 20. The value claims 3 bytes, less
    // than the 6 that its size and type fields take.
    TByteBuilder tinyValue;
    tinyValue.U32BE(20).U32BE(2).Bytes("WM").U32BE(1).U32BE(3).U16BE(8);
    TByteBuilder hugeEntry;
    hugeEntry.U32BE(0).U32BE(1).U32BE(0x7FFFFFFFu).Bytes("mp4a");
    TByteBuilder esds;
    // A descriptor length carries 7 bits per byte, and a set high bit means another byte follows.
    // FF FF FF 7F therefore reads as 0x0FFFFFFF, with two bytes left behind it.
    esds.U32BE(0).U8(3).U8(0xFF).U8(0xFF).U8(0xFF).U8(0x7F).U16BE(1);
    const Bytes esdsEntry = SampleEntry("mp4a", 2, 16, 0, Atom("esds", esds.Release()));
    TByteBuilder stsdOne;
    stsdOne.U32BE(0).U32BE(1).Bytes(esdsEntry);
    TByteBuilder extended;  // a 64-bit size far beyond the file
    // A size field of 1 means the real size is the 64-bit number after the name. This is the
    // largest signed value, so adding a position to it would overflow.
    extended.U32BE(1).Bytes("moov").U64BE(0x7FFFFFFFFFFFFFFFull);

    // The last atom takes 8 + 32 = 40 bytes, so dropping 60 removes it and the final 20 bytes of
    // moov.
    Bytes cutShort = File(Cat({Mvhd(1000, 1000), Udta(TextItem("\xA9nam", "T"))}));
    cutShort.erase(cutShort.end() - 60, cutShort.end());

    // Damage in the item list or in Xtra fails the load, while damage in the sample description,
    // mvhd or tkhd still lets the title be read. With ftyp but no moov to find, the result is
    // mp4NoTag.
    return {
        {"moov child smaller than its header", File(Cat({Sized(4, "abcd"), Mvhd(1000, 1000)})), mp4ReadError},
        {"udta larger than moov", File(Cat({Mvhd(1000, 1000), Sized(5000, "udta")})), mp4ReadError},
        {"item of size 0", File(Udta(Cat({TextItem("\xA9nam", "T"), Sized(0, "\xA9" "alb")}))), mp4ReadError},
        {"data child below 16 bytes", File(Udta(Atom("\xA9nam", Sized(12, "data", Bytes(4, 0))))), mp4ReadError},
        {"mean beyond its item", File(Udta(Atom("----", Sized(500, "mean", Bytes(4, 0))))), mp4ReadError},
        {"item beyond ilst", File(Udta(Sized(900, "\xA9nam", Bytes(20, 0)))), mp4ReadError},
        {"Xtra name length beyond the atom", XtraFile(hugeName.Release()), mp4ReadError},
        {"Xtra value count beyond the atom", XtraFile(hugeCount.Release()), mp4ReadError},
        {"Xtra value smaller than its header", XtraFile(tinyValue.Release()), mp4ReadError},
        {"sample entry beyond stsd", StsdFile(hugeEntry.Release()), mp4Success},
        {"descriptor length beyond esds", StsdFile(Bytes(stsdOne.Data())), mp4Success},
        {"moov with a 64-bit size beyond the file", Cat({Ftyp(), extended.Release(), Bytes(40, 0)}), mp4ReadError},
        {"moov cut short", cutShort, mp4ReadError},
        {"ftyp of size 0 runs to the end", Cat({Sized(0, "ftyp"), Bytes(30, 0)}), mp4NoTag},
        {"mvhd cut short", File(Cat({Atom("mvhd", Bytes(3, 0)), Udta(TextItem("\xA9nam", "T"))})), mp4Success},
        {"tkhd cut short", File(Cat({Atom("trak", Atom("tkhd", Bytes(10, 1))), Udta(TextItem("\xA9nam", "T"))})),
         mp4Success},
        {"meta without version bytes", File(Atom("udta", Atom("meta", Bytes(2, 0)))), mp4ReadError},
        {"top-level junk shorter than a header", Cat({File(Udta(TextItem("\xA9nam", "T"))), Bytes(5, 0xEE)}),
         mp4Success},
        {"truncated mdat behind moov", Cat({Ftyp(), Moov(Cat({Mvhd(1000, 1000), Udta(TextItem("\xA9nam", "T"))})),
                                             Sized(100000, "mdat", Bytes(16, 1))}),
         mp4Success},
        {"ftyp only", Ftyp(), mp4NoTag},
        {"not MP4", Str("RIFF\0\0\0\0WAVE"), mp4NotMP4},
        {"header cut short", Bytes{0, 0, 0}, mp4NotMP4},
    };
}

}  // namespace

TEST(MP4Hostile, LoadsFailSafelyAndSavesRefuseOrStayLoadable) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.Name);
        for (bool buffered : {false, true}) {
            // Saving changes the stream, so each pass starts from its own copy of the file.
            TMemoryStream stream(c.File);
            TMP4Tag tag;
            // A failed load does not end the pass: the tag is still read, edited and saved below.
            EXPECT_EQ(tag.LoadFromStream(stream, buffered), c.Result);
            // Whatever was read is usable.
            for (const auto& a : tag.Atoms) (void)a->GetText();
            for (const auto& x : tag.Xtras) (void)x->GetText(true);

            // The new item takes 8 + 16 + 200 = 224 bytes, so a save has to make the list grow.
            tag.SetText(u"\u00A9cmt", std::u16string(200, u'c'));
            const int saved = tag.SaveToStream(stream, true, false);
            if (saved == mp4Success) {
                TMP4Tag back;
                EXPECT_EQ(back.LoadFromStream(stream, true), mp4Success);
                EXPECT_EQ(back.GetText(u"\u00A9cmt"), std::u16string(200, u'c'));
            } else {
                // A refused save must leave every byte as it was. The result code is printed
                // because the table does not fix which code a refusal gives.
                EXPECT_EQ(stream.Bytes(), c.File) << "result " << saved;
            }
        }
    }
}

TEST(MP4Hostile, TruncatedMediaDataStillGivesItsPosition) {
    const Bytes file = Cat({Ftyp(), Moov(Cat({Mvhd(1000, 2000), Udta(TextItem("\xA9nam", "T"))})),
                            Sized(100000, "mdat", Bytes(16, 1))});
    TMemoryStream stream(file);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
    // The position is that of the atom's header: 8 header bytes and 16 body bytes lie between it
    // and the end of the file.
    EXPECT_EQ(tag.mdatAtomPosition(), static_cast<std::int64_t>(file.size() - 24));
    // The bit rate counts what the file holds, not what the header claims.
    EXPECT_EQ(tag.mdatAtomSize(), 24);
}
