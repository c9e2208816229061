// The application's flat record of one file's editable tag fields, and the
// file type chosen from a file name's extension.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

enum TAudioFileType : std::uint8_t {
    aftUnknown,
    aftMP3,
    aftFLAC,
    aftMP4,
    aftWMA,
    aftOGG,
    aftAPE,
    aftWAV,
};

// Selects one of the first seven text fields of a record.
enum TTagField : std::uint8_t {
    tfTitle,
    tfArtist,
    tfAlbum,
    tfYear,
    tfTrack,
    tfGenre,
    tfComment,
};

// One file's fields as the editor shows them. A default-constructed record is
// the blank record.
struct TAudioTag {
    QString FileName;
    TAudioFileType FileType = aftUnknown;
    QString Title;
    QString Artist;
    QString Album;
    QString Year;
    QString Track;
    QString Genre;
    QString Comment;
    QString Disc;
    QString BPM;
    QString AlbumArtist;
    QString Composer;
    QString OrigArtist;
    QString Copyright;
    QString URL;
    QString EncodedBy;
    QString Lyrics;
    QString CoverMime;
    QByteArray CoverData;
    std::int32_t DurationSec = 0;
    bool Modified = false;

    bool operator==(const TAudioTag&) const = default;
};

// The sixteen editable text fields, in record order, with the generic item
// name each is written under and the names it is read from (first non-empty
// value wins).
struct TEditableField {
    QString TAudioTag::*Member;
    const char16_t* WriteName;
    std::array<const char16_t*, 5> ReadNames;
};
extern const std::array<TEditableField, 16> EditableFields;

// The field a TTagField selects.
QString& TagFieldRef(TAudioTag& tag, TTagField field);
const QString& TagFieldRef(const TAudioTag& tag, TTagField field);

// The file type by the extension (from the last point), compared lower-cased.
TAudioFileType AudioFileTypeFromExtension(const QString& fileName);

// True when the sixteen editable fields are empty after trimming white space
// and there is no picture (the MIME type is not looked at).
bool IsAudioTagEmpty(const TAudioTag& tag);
