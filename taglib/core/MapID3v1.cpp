// Between the generic items and the ID3v1 codec object: seven fixed fields.
#include "taglib/core/Tags.h"

#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"

// Moves seven fixed fields between the generic item list and the ID3v1 codec object. Loading
// replaces same-named items with each field that holds something, while deleting an item resets
// its field. Saving first refills all seven fields from the items, so the item list decides what
// is written.
void TTags::LoadID3v1Tags() {
    const TID3v1Tag& v1 = ID3v1Tag;
    // An empty field neither adds an item nor takes one merged before.
    auto merge = [&](std::u16string_view name, const std::u16string& text) {
        if (text.empty()) return;
        RemoveItemsNamed(*this, name);
        AddItem(*this, name, text);
    };
    merge(u"TITLE", v1.Title);
    merge(u"ARTIST", v1.Artist);
    merge(u"ALBUM", v1.Album);
    merge(u"YEAR", v1.Year);
    merge(u"COMMENT", v1.Comment);
    // Zero means no track number, so items merged earlier stay.
    if (v1.Track != 0) {
        RemoveItemsNamed(*this, u"TRACKNUMBER");
        // TRACK is a second name for the same number; left in place, it would keep the old value
        // beside the new one.
        RemoveItemsNamed(*this, u"TRACK");
        AddItem(*this, u"TRACKNUMBER", IntToStr(v1.Track));
    }
    merge(u"GENRE", v1.Genre);
}

void TTags::DeleteID3v1Fields(const TTag& item) {
    TID3v1Tag& v1 = ID3v1Tag;
    // The comparisons below are with capitals. The name alone selects the field; the item's value
    // is not checked.
    const std::u16string name = AnsiUpperCase(item.Name);
    if (name == u"TITLE") v1.Title.clear();
    else if (name == u"ARTIST") v1.Artist.clear();
    else if (name == u"ALBUM") v1.Album.clear();
    else if (name == u"YEAR") v1.Year.clear();
    else if (name == u"COMMENT") v1.Comment.clear();
    else if (name == u"GENRE") v1.Genre.clear();
    else if (name == u"TRACKNUMBER" || name == u"TRACK") v1.Track = 0;
}

void TTags::PrepareID3v1Tag() {
    TID3v1Tag& v1 = ID3v1Tag;
    v1.Revision1 = true;
    v1.Title = GetText(u"TITLE");
    v1.Artist = GetText(u"ARTIST");
    v1.Album = GetText(u"ALBUM");
    v1.Year = GetText(u"YEAR");
    // The first non-empty of YEAR, RELEASEDATE and RECORDINGDATE wins.
    if (v1.Year.empty()) v1.Year = GetText(u"RELEASEDATE");
    if (v1.Year.empty()) v1.Year = GetText(u"RECORDINGDATE");
    v1.Comment = GetText(u"COMMENT");
    std::int32_t track = StrToIntDef(GetText(u"TRACKNUMBER"), 0);
    // A missing or non-numeric TRACKNUMBER gives 0, which lets TRACK supply the number.
    if (track == 0) track = StrToIntDef(GetText(u"TRACK"), 0);
    v1.Track = static_cast<std::uint8_t>(track & 0xFF);
    v1.Genre = GetText(u"GENRE");
}

int TTags::SaveID3v1Tag(const std::filesystem::path& fileName, TStream* stream) {
    PrepareID3v1Tag();
    const bool writeLyricsTag = !ID3v1Tag.LyricsFrames.empty();
    // A given stream takes precedence over the file name.
    if (stream) {
        stream->SetPosition(0);
        return ID3v1Tag.SaveToStream(*stream, writeLyricsTag);
    }
    return ID3v1Tag.SaveToFile(fileName, writeLyricsTag);
}
