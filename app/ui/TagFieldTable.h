// The sixteen editable fields of the main window's editing panel, in the
// order the panel shows them: record member, editor and label names, the
// label's base-language caption and where the pair sits in the panel. The
// editors, their labels, the editor table and the captions all come from here.
#pragma once

#include "app/core/AudioTag.h"

#include <array>

// How a label and its editor are laid out; neighbours of one kind share a row,
// a grid or a form.
enum class TFieldPlace {
    Row,      // label and editor side by side, several pairs on one row
    Stacked,  // label above its editor, across the panel
    Columns,  // labels above editors, pairs side by side in a grid
    Form,     // label left of its editor, one pair per line
};

struct TTagFieldControl {
    QString TAudioTag::*Member;
    const char* EditorName;
    const char* LabelName;
    const char* Caption;  // passed through TranslateText
    bool Memo;            // a multi-line memo rather than a combo box
    TFieldPlace Place;
    int Stretch;    // share of its row or grid (Columns), or of the panel's height (memos)
    int MinHeight;  // memos only
};

inline const std::array<TTagFieldControl, 16> TagFieldControls = {{
    {&TAudioTag::Track, "edtTrack", "lblTrack", "Track:", false, TFieldPlace::Row, 1, 0},
    {&TAudioTag::Disc, "edtDisc", "lblDisc", "Disk:", false, TFieldPlace::Row, 1, 0},
    {&TAudioTag::Title, "edtTitle", "lblTitle", "Title", false, TFieldPlace::Stacked, 0, 0},
    {&TAudioTag::Artist, "edtArtist", "lblArtist", "Artist", false, TFieldPlace::Stacked, 0, 0},
    {&TAudioTag::Album, "edtAlbum", "lblAlbum", "Album", false, TFieldPlace::Stacked, 0, 0},
    {&TAudioTag::Year, "edtYear", "lblYear", "Year", false, TFieldPlace::Columns, 1, 0},
    {&TAudioTag::Genre, "edtGenre", "lblGenre", "Genre", false, TFieldPlace::Columns, 3, 0},
    {&TAudioTag::Comment, "memComment", "lblComment", "Comment", true, TFieldPlace::Stacked, 0, 56},
    {&TAudioTag::AlbumArtist, "edtAlbumArtist", "lblAlbumArtist", "Album Artist:", false, TFieldPlace::Form, 0, 0},
    {&TAudioTag::Composer, "edtComposer", "lblComposer", "Composer:", false, TFieldPlace::Form, 0, 0},
    {&TAudioTag::OrigArtist, "edtOrigArtist", "lblOrigArtist", "Orig.Artist:", false, TFieldPlace::Form, 0, 0},
    {&TAudioTag::Copyright, "edtCopyright", "lblCopyright", "Copyright:", false, TFieldPlace::Form, 0, 0},
    {&TAudioTag::URL, "edtURL", "lblURL", "URL:", false, TFieldPlace::Form, 0, 0},
    {&TAudioTag::EncodedBy, "edtEncodedBy", "lblEncodedBy", "Encoded By:", false, TFieldPlace::Form, 0, 0},
    {&TAudioTag::BPM, "edtBPM", "lblBPM", "BPM:", false, TFieldPlace::Form, 0, 0},
    {&TAudioTag::Lyrics, "memLyrics", "lblLyrics", "Lyrics:", true, TFieldPlace::Stacked, 1, 90},
}};
