/*
 * Maps the record's text fields to generic item names, selects a field by enumeration value, and
 * judges file types and empty records. Pointers to members let one table or switch serve both
 * reading and writing.
 */
#include "app/core/AudioTag.h"

// Rows with fewer than five read names are filled up with null pointers, so a loop over ReadNames
// has to allow for null. The order of the names is their priority.
const std::array<TEditableField, 16> EditableFields = {{
    {&TAudioTag::Title, u"TITLE", {u"TITLE"}},
    {&TAudioTag::Artist, u"ARTIST", {u"ARTIST"}},
    {&TAudioTag::Album, u"ALBUM", {u"ALBUM"}},
    // A recording date is an ID3v2.4 file's year: it comes before the other dates.
    {&TAudioTag::Year, u"YEAR", {u"YEAR", u"DATE", u"RECORDINGDATE", u"RELEASEDATE", u"ORIGINALRELEASEDATE"}},
    {&TAudioTag::Track, u"TRACKNUMBER", {u"TRACKNUMBER", u"TRACK"}},
    {&TAudioTag::Genre, u"GENRE", {u"GENRE"}},
    {&TAudioTag::Comment, u"COMMENT", {u"COMMENT"}},
    {&TAudioTag::Disc, u"DISCNUMBER", {u"DISCNUMBER", u"DISC"}},
    {&TAudioTag::BPM, u"BPM", {u"BPM"}},
    {&TAudioTag::AlbumArtist, u"ALBUMARTIST", {u"ALBUMARTIST"}},
    {&TAudioTag::Composer, u"COMPOSER", {u"COMPOSER"}},
    {&TAudioTag::OrigArtist, u"ORIGINALARTIST", {u"ORIGINALARTIST", u"ORIGARTIST"}},
    {&TAudioTag::Copyright, u"COPYRIGHT", {u"COPYRIGHT"}},
    {&TAudioTag::URL, u"URL", {u"URL"}},
    {&TAudioTag::EncodedBy, u"ENCODEDBY", {u"ENCODEDBY"}},
    {&TAudioTag::Lyrics, u"LYRICS", {u"LYRICS", u"UNSYNCEDLYRICS"}},
}};

namespace {
QString TAudioTag::*TagFieldMember(TTagField field) {
    switch (field) {
        case tfTitle: return &TAudioTag::Title;
        case tfArtist: return &TAudioTag::Artist;
        case tfAlbum: return &TAudioTag::Album;
        case tfYear: return &TAudioTag::Year;
        case tfTrack: return &TAudioTag::Track;
        case tfGenre: return &TAudioTag::Genre;
        case tfComment: return &TAudioTag::Comment;
    }
    // A value outside the enumeration lands on Title, so callers that must not touch Title have to
    // check the field first, as GetTagField and SetTagField do.
    return &TAudioTag::Title;
}
}  // namespace

QString& TagFieldRef(TAudioTag& tag, TTagField field) { return tag.*TagFieldMember(field); }
const QString& TagFieldRef(const TAudioTag& tag, TTagField field) { return tag.*TagFieldMember(field); }

TAudioFileType AudioFileTypeFromExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0) return aftUnknown;
    // Only a point in the last path element starts an extension.
    if (fileName.indexOf(u'/', dot) >= 0) return aftUnknown;
    // The point is kept: "song.MP3" gives ".mp3", while "song.mp3.bak" gives ".bak" and so
    // aftUnknown.
    const QString ext = fileName.mid(dot).toLower();
    if (ext == u".mp3") return aftMP3;
    if (ext == u".flac") return aftFLAC;
    if (ext == u".m4a" || ext == u".mp4") return aftMP4;
    if (ext == u".wma") return aftWMA;
    if (ext == u".ogg" || ext == u".oga") return aftOGG;
    if (ext == u".ape") return aftAPE;
    if (ext == u".wav") return aftWAV;
    return aftUnknown;
}

bool IsAudioTagEmpty(const TAudioTag& tag) {
    // Blanks are every character up to U+0020, control characters included.
    const auto blank = [](const QString& s) {
        for (QChar c : s)
            if (c.unicode() > 0x20) return false;
        return true;
    };
    // Walks the table, so a text field added to the record counts here only once it has a row
    // there.
    for (const TEditableField& f : EditableFields)
        if (!blank(tag.*f.Member)) return false;
    return tag.CoverData.isEmpty();
}
