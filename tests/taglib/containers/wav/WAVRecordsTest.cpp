// The fixed records of bext and cart, the INFO items and the text helpers.
#include "WAVTestFiles.h"

#include "platform/rtl/Text.h"
#include "taglib/containers/WAV.h"

#include <gtest/gtest.h>

using namespace wavtest;

TEST(WAVText, AnsiWhenTheCodePageHoldsTheTextElseUtf8CutAtACharacter) {
    EXPECT_EQ(TextToWAVBytes(u"Caf\u00e9", -1), (Bytes{'C', 'a', 'f', 0xE9}));
    // Cyrillic is not in Windows-1252: UTF-8, and it reads back unchanged.
    const std::u16string cyr = u"\u041f\u0440\u0438\u0432\u0435\u0442";
    const Bytes utf8 = TextToWAVBytes(cyr, -1);
    EXPECT_EQ(utf8.size(), 12u);
    EXPECT_EQ(WAVBytesToText(utf8), cyr);
    // Two bytes a letter: a limit of 5 keeps two whole letters.
    EXPECT_EQ(TextToWAVBytes(cyr, 5).size(), 4u);
    // Bytes that are no UTF-8 are read as ANSI.
    EXPECT_EQ(WAVBytesToText(Bytes{'C', 'a', 'f', 0xE9}), u"Caf\u00e9");
}

TEST(WAVRecords, BextTextFieldsAreCutToTheirWidth) {
    TBEXT bext;
    bext.SetDescription(std::u16string(300, u'x'));
    EXPECT_EQ(bext.Description(), std::u16string(256, u'x'));
    EXPECT_EQ(bext.BEXTChunk[256], 0);  // Originator untouched
    // A UTF-8 description is cut at a character boundary.
    bext.SetDescription(std::u16string(200, u'\u0416'));
    EXPECT_EQ(bext.Description(), std::u16string(128, u'\u0416'));
    bext.SetOriginationDate(u"2024-01-02 and more");
    EXPECT_EQ(bext.OriginationDate(), u"2024-01-02");
}

TEST(WAVRecords, BextNumbersAndUMID) {
    TBEXT bext;
    bext.SetTimeReference(4147200000ull);
    EXPECT_EQ(bext.TimeReference(), 4147200000ull);
    EXPECT_EQ(bext.BEXTChunk[338], 0x00);
    EXPECT_EQ(bext.BEXTChunk[342], 0x00);
    EXPECT_EQ(bext.BEXTChunk[341], 0xF7);  // 0xF7314000 little-endian
    bext.SetLoudnessValue(0xFFFF);
    EXPECT_EQ(bext.LoudnessValue(), 0xFFFF);

    // The UMID bytes read as empty while the version is 0.
    bext.SetUMID(u"0A ff zz 7");
    EXPECT_EQ(bext.UMID(), u"");
    bext.SetVersion(1);
    const std::u16string umid = bext.UMID();
    EXPECT_EQ(umid.substr(0, 12), u"0A FF 00 07 ");
    EXPECT_EQ(umid.size(), 64u * 3 - 1);
}

TEST(WAVRecords, CartPostTimers) {
    TCART cart;
    EXPECT_TRUE(cart.SetPostTimer(3, TCART_TIMER{u"SEC1", 1500}));
    TCART_TIMER t;
    EXPECT_TRUE(cart.GetPostTimer(3, t));
    EXPECT_EQ(t.Usage, u"SEC1");
    EXPECT_EQ(t.Value, 1500u);
    // Index 8 is refused and changes nothing.
    const auto before = cart.CARTChunk;
    EXPECT_FALSE(cart.SetPostTimer(8, TCART_TIMER{u"XXXX", 1}));
    EXPECT_FALSE(cart.GetPostTimer(-1, t));
    EXPECT_EQ(cart.CARTChunk, before);
    EXPECT_TRUE(cart.ClearPostTimer(3));
    cart.GetPostTimer(3, t);
    EXPECT_EQ(t.Usage, u"");
    EXPECT_EQ(t.Value, 0u);
    EXPECT_TRUE(IsZeroFilled(cart.CARTChunk));
}

TEST(WAVRecords, ChunkSizesOfBextAndCart) {
    TWAVTag tag;
    EXPECT_FALSE(tag.HaveBEXT());
    EXPECT_FALSE(tag.HaveCART());
    EXPECT_TRUE(tag.CreateTagChunks().empty());

    // Five history bytes without a terminator: 602 + 5 + 1 zero byte.
    tag.BEXT.SetCodingHistory(u"A=PCM");
    EXPECT_TRUE(tag.HaveBEXT());
    EXPECT_EQ(tag.CalculateBEXTSize(), 608);
    tag.CART.SetTitle(u"T");
    const Bytes chunks = tag.CreateTagChunks();
    TByteCursor c(chunks);
    EXPECT_EQ(c.TakeString(4), "bext");
    EXPECT_EQ(c.U32LE(), 608u);
    TByteCursor rec(c.Take(608));
    rec.Seek(346);
    EXPECT_EQ(rec.U16LE(), 1u);  // version 0 is written as 1
    EXPECT_EQ(c.TakeString(4), "cart");
    EXPECT_EQ(c.U32LE(), 2048u);
    EXPECT_EQ(c.TakeString(4), "0101");  // an empty version is written as 0101
    EXPECT_EQ(chunks.size(), 8u + 608 + 8 + 2048);
}

TEST(WAVFrames, TextListsAndTheInfoListLayout) {
    TWAVTag tag;
    tag.SetText(u"INAM", u"Hello");
    tag.AddTextFrame(u"IART", u"First");
    tag.AddTextFrame(u"IART", u"Second");
    tag.SetText(u"IART", u"Changed");
    EXPECT_EQ(tag.GetText(u"IART"), u"Changed");
    EXPECT_EQ(tag.Frames[2]->GetText(), u"Second");
    EXPECT_EQ(tag.FrameTypeCount(u"IART"), 2);
    tag.SetText(u"IART", u"");
    EXPECT_EQ(tag.FrameTypeCount(u"IART"), 1);
    EXPECT_EQ(tag.Frames[1]->Index(), 1);

    TStringList roles{u"producer=Someone", u"mix=Other"};
    tag.SetList(u"TIPL", roles);
    TStringList back;
    EXPECT_TRUE(tag.GetList(u"TIPL", back));
    EXPECT_EQ(back.Items(), roles.Items());

    tag.AddTextFrame(u"IKEY", u"");  // no data: dropped before a save
    const Bytes chunks = tag.CreateTagChunks();
    tag.RemoveEmptyFrames();
    EXPECT_EQ(tag.FrameExists(u"IKEY"), -1);
    TByteCursor c(chunks);
    EXPECT_EQ(c.TakeString(4), "LIST");
    EXPECT_EQ(c.U32LE(), chunks.size() - 8);
    EXPECT_EQ(c.TakeString(4), "INFO");
    EXPECT_EQ(c.TakeString(4), "INAM");
    EXPECT_EQ(c.U32LE(), 6u);  // "Hello" and its zero byte
    EXPECT_EQ(c.TakeString(6), std::string("Hello\0", 6));
}

TEST(WAVFrames, AssignJoinsItemsOfOneNameAndKeepsBinaryItems) {
    TWAVTag source;
    source.AddTextFrame(u"IART", u"One");
    source.AddTextFrame(u"IART", u"Two");
    TMemoryStream bin(Bytes{1, 2, 3});
    source.AddBinaryFrame(u"IDIT", bin, 3);
    EXPECT_EQ(bin.Position(), 0);
    TWAVTag copy;
    ASSERT_TRUE(copy.Assign(source));
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetText(u"IART"), u"Two");
    EXPECT_EQ(copy.Frames[1]->Format, ffBinary);
    EXPECT_EQ(copy.Frames[1]->Stream.Bytes(), (Bytes{1, 2, 3}));
}
