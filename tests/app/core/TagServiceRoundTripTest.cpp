// Round trips of the tag service through real tag I/O on MP3 copies, checked
// with mutagen.
#include "app/core/AppPaths.h"
#include "app/core/TagService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

}  // namespace

TEST(TagServiceRoundTrip, LoadsWhatAnotherWriterWrote) {
    TempCopy copy("app/music/beat one.mp3");
    TTagService service;
    TAudioTag tag;
    // The service's last error is streamed into the assertion so that a failed load shows its
    // reason.
    ASSERT_TRUE(service.LoadTag(FromPath(copy.Path()), tag)) << service.GetLastError().toStdString();
    EXPECT_EQ(tag.Title, u"Beat One");
    EXPECT_EQ(tag.Artist, u"Alpha");
    EXPECT_EQ(tag.Album, u"Abc");
    EXPECT_EQ(tag.Year, u"1987");
    EXPECT_EQ(tag.Track, u"1");
}

TEST(TagServiceRoundTrip, EditSaveReload) {
    TempCopy copy("app/music/beat one.mp3");
    // Taken before the service touches the file, so the comparison at the end shows that rewriting
    // the tag left the audio frames alone.
    const std::string audio = AudioFrameChecksums(copy.Path());
    TTagService service;
    TAudioTag tag;
    ASSERT_TRUE(service.LoadTag(FromPath(copy.Path()), tag));
    // The accented letter tests the text encoding on the way out; mutagen must print it as the
    // UTF-8 bytes C3 A9.
    tag.Title = QStringLiteral("New Title \u00E9");
    // An emptied field has to remove its frame, not store an empty one; the search for "TALB="
    // below checks that.
    tag.Album.clear();
    tag.Composer = QStringLiteral("Someone");
    QFile cover(QString::fromStdString(FixturePath("app/cover.jpg").string()));
    ASSERT_TRUE(cover.open(QIODevice::ReadOnly));
    tag.CoverData = cover.readAll();
    tag.CoverMime = QStringLiteral("image/jpeg");
    ASSERT_TRUE(service.SaveTag(tag)) << service.GetLastError().toStdString();
    EXPECT_FALSE(fs::exists(copy.Path().string() + ".lmx_bak"));

    // A fresh record makes sure that the values compared come from the file and not from the
    // edited record.
    TAudioTag again;
    ASSERT_TRUE(service.LoadTag(FromPath(copy.Path()), again));
    EXPECT_EQ(again.Title, tag.Title);
    EXPECT_TRUE(again.Album.isEmpty());
    EXPECT_EQ(again.Composer, u"Someone");
    EXPECT_EQ(again.CoverData, tag.CoverData);

    // Reading with mutagen as well keeps an error that the library makes both when writing and
    // when reading from going unnoticed.
    const std::string seen = MutagenFrameValues(copy.Path());
    EXPECT_NE(seen.find("TIT2=New Title \xC3\xA9"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("TALB="), std::string::npos) << seen;
    EXPECT_NE(seen.find("TCOM=Someone"), std::string::npos) << seen;
    EXPECT_NE(seen.find("APIC=image/jpeg"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TSSE="), std::string::npos) << seen;  // items beyond the sixteen stay
    EXPECT_EQ(AudioFrameChecksums(copy.Path()), audio);
}

TEST(TagServiceRoundTrip, EmptyRecordRemovesEveryTag) {
    TempCopy copy("app/music/calm.mp3");
    const std::string audio = AudioFrameChecksums(copy.Path());
    TTagService service;
    // A record with nothing but a path counts as empty, so SaveTag takes its other route and
    // removes the tags instead of writing blank ones.
    TAudioTag empty;
    empty.FileName = FromPath(copy.Path());
    ASSERT_TRUE(service.SaveTag(empty)) << service.GetLastError().toStdString();
    EXPECT_EQ(MutagenFrameValues(copy.Path()), "");
    EXPECT_EQ(AudioFrameChecksums(copy.Path()), audio);
}

TEST(TagServiceRoundTrip, EditKeepsAFullDateAndEveryPicture) {
    TempCopy copy("app/music/beat one.mp3");
    int status = 0;
    // Sets up what a record can't hold in full: a date with month and day, and two pictures. Old
    // date and picture frames are deleted first so that only the new ones can be found later.
    RunPython(
        "import sys\n"
        "from mutagen.id3 import ID3, TDRC, APIC\n"
        "t = ID3(sys.argv[1])\n"
        "t.delall('TDRC'); t.delall('TYER'); t.delall('APIC')\n"
        "t.add(TDRC(encoding=3, text='1987-05-01'))\n"
        "t.add(APIC(encoding=3, mime='image/png', type=3, desc='front', data=b'\\x89PNG front'))\n"
        "t.add(APIC(encoding=3, mime='image/jpeg', type=4, desc='back', data=b'\\xff\\xd8 back'))\n"
        "t.save(v2_version=4)\n",
        {copy.Str()}, &status);
    ASSERT_EQ(status, 0);

    TTagService service;
    TAudioTag tag;
    ASSERT_TRUE(service.LoadTag(FromPath(copy.Path()), tag));
    // The record shows only the first four characters of "1987-05-01".
    EXPECT_EQ(tag.Year, u"1987");
    // Only the title changes. Year still equals what the file would show, and the cover still
    // equals the front picture, so the save must leave the full date and the back picture in
    // place.
    tag.Title = QStringLiteral("Edited");
    ASSERT_TRUE(service.SaveTag(tag)) << service.GetLastError().toStdString();

    // The picture descriptions are sorted before printing, so the expected "back,front" doesn't
    // depend on the order of the frames in the file.
    const std::string seen = RunPython(
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1])\n"
        "print('TIT2=' + str(t['TIT2']))\n"
        "print('TDRC=' + str(t['TDRC']))\n"
        "print('APIC=' + ','.join(sorted(f.desc for f in t.getall('APIC'))))\n",
        {copy.Str()});
    EXPECT_NE(seen.find("TIT2=Edited"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TDRC=1987-05-01"), std::string::npos) << seen;
    EXPECT_NE(seen.find("APIC=back,front"), std::string::npos) << seen;

    // A changed year goes into the frame it was read from.
    ASSERT_TRUE(service.LoadTag(FromPath(copy.Path()), tag));
    tag.Year = QStringLiteral("1990");
    ASSERT_TRUE(service.SaveTag(tag)) << service.GetLastError().toStdString();
    // By default mutagen translates older frames on loading and would turn TYER into TDRC.
    // Switching that off shows the frames that are really stored.
    const std::string year = RunPython(
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1], translate=False)\n"
        "print('TDRC=' + str(t['TDRC']))\n"
        "print('TYER' in t)\n",
        {copy.Str()});
    EXPECT_NE(year.find("TDRC=1990"), std::string::npos) << year;
    // The script's last line prints whether TYER exists; "False" means the new year didn't end up
    // in a second frame beside TDRC.
    EXPECT_NE(year.find("False"), std::string::npos) << year;
}

// Pictures that the library names after their item (an Ogg comment, an APEv2
// item), not "Cover art 1": the editor shows the first, keeps it through an
// edit of another field, and a cleared picture leaves the file.
TEST(TagServiceRoundTrip, PictureNamedAfterItsItemIsShownKeptAndCleared) {
    struct TCase {
        const char* Fixture;
        const char* AddPicture;    // mutagen: adds the picture of argv[2] to argv[1]
        const char* CountPictures;  // mutagen: prints the number of pictures of argv[1]
    };
    // The two cases store a picture differently: base64 text in a Vorbis comment, and a binary
    // APEv2 item in which a file name and a zero byte precede the image.
    const TCase cases[] = {
        {"flacogg/vorbis.ogg",
         "import base64, sys, mutagen\n"
         "from mutagen.flac import Picture\n"
         "f = mutagen.File(sys.argv[1]); p = Picture(); p.type = 3; p.mime = 'image/png'\n"
         "p.data = open(sys.argv[2], 'rb').read()\n"
         "f['metadata_block_picture'] = [base64.b64encode(p.write()).decode()]; f.save()\n",
         "import sys, mutagen\n"
         "print(len(mutagen.File(sys.argv[1]).tags.get('metadata_block_picture', [])))\n"},
        {"app/music/calm.mp3",
         "import sys\n"
         "from mutagen.apev2 import APEv2, APEValue, BINARY\n"
         "t = APEv2(); t['Cover Art (Front)'] = APEValue(b'cover.png\\x00' + open(sys.argv[2], 'rb').read(), BINARY)\n"
         "t.save(sys.argv[1])\n",
         "import sys\n"
         "from mutagen.apev2 import APEv2, error\n"
         "try:\n"
         "    print(sum(1 for k in APEv2(sys.argv[1]).keys() if k.lower().startswith('cover art')))\n"
         "except error:\n"
         "    print(0)\n"},
    };
    const std::string cover = FixturePath("app/cover.png").string();
    const std::vector<std::uint8_t> coverBytes = ReadFileBytes(cover);
    const QByteArray png(reinterpret_cast<const char*>(coverBytes.data()), static_cast<qsizetype>(coverBytes.size()));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fixture);
        TempCopy copy(c.Fixture);
        // Starts at a failure value, so the assertion can't pass unless the command's status was
        // really set.
        int status = -1;
        RunPython(c.AddPicture, {copy.Str(), cover}, &status);
        ASSERT_EQ(status, 0);
        // Confirms the starting point; without a picture in the file, the later count of 0 would
        // prove nothing.
        ASSERT_EQ(RunPython(c.CountPictures, {copy.Str()}), "1\n");
        // Taken after mutagen added the picture, so the final comparison covers only the service's
        // own saves.
        const std::string audio = AudioPacketChecksums(copy.Path());

        TTagService service;
        TAudioTag tag;
        ASSERT_TRUE(service.LoadTag(FromPath(copy.Path()), tag)) << service.GetLastError().toStdString();
        // Must be the bare image bytes, without the wrapping of the Ogg block or the file name of
        // the APEv2 item.
        EXPECT_EQ(tag.CoverData, png);
        tag.Title = QStringLiteral("Other");
        ASSERT_TRUE(service.SaveTag(tag)) << service.GetLastError().toStdString();
        EXPECT_EQ(RunPython(c.CountPictures, {copy.Str()}), "1\n");

        // The title is still set, so the record isn't empty and this goes through a normal save
        // that must delete the picture, not through the removal of all tags.
        tag.CoverData.clear();
        tag.CoverMime.clear();
        ASSERT_TRUE(service.SaveTag(tag)) << service.GetLastError().toStdString();
        EXPECT_EQ(RunPython(c.CountPictures, {copy.Str()}), "0\n");
        TAudioTag back;
        ASSERT_TRUE(service.LoadTag(FromPath(copy.Path()), back));
        EXPECT_TRUE(back.CoverData.isEmpty());
        // The title survives, so clearing the picture didn't take the rest of the tag with it.
        EXPECT_EQ(back.Title, u"Other");
        EXPECT_EQ(AudioPacketChecksums(copy.Path()), audio);
    }
}
