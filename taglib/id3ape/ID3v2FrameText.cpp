// Accessors of textual frame payloads: text information frames, user-defined
// text, comments and lyrics, links, terms of use, involved-people lists, time
// stamps and lookups by description.
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Frames.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cstring>
#include <optional>

using namespace id3v2payload;

namespace {

// Stands between one name=value pair and the next in the text GetListFrameText builds, which
// GetListFrame then hands to a string list to be split into lines.
constexpr std::u16string_view kLineBreak = u"\r\n";

// Read with the bounds of UTF-8 text but decoded through the ANSI code page
// (the string reader's rule for an encoding it does not know).
constexpr std::uint8_t kNativeAnsiEncoding = 0xFF;

// Compares exactly four bytes, case included, so id must point to at least four characters.
bool IsFrame(const TID3v2Frame& f, const char* id) { return std::memcmp(f.ID.data(), id, 4) == 0; }

}  // namespace

// --- text frames ------------------------------------------------------------------

std::u16string TID3v2Frames::GetText(int frameIndex, bool returnNativeText) {
    std::u16string result;
    // The work is done in GetTextInto, which lets a caller that reads many frames keep one string
    // and reuse its storage.
    GetTextInto(frameIndex, returnNativeText, result);
    return result;
}

void TID3v2Frames::GetTextInto(int frameIndex, bool returnNativeText, std::u16string& result) {
    // Cleared before the lookup, so a bad index or an empty payload gives an empty text and not
    // what the caller's string held before.
    result.clear();
    TID3v2Frame* f = Frame(frameIndex);
    if (!f) return;
    try {
        // The values are read where the payload lies; the encoding byte as
        // ReadTextEncoding takes it.
        const auto payload = f->Payload();
        // Must come before the encoding is looked at, because payload[0] does not exist in an
        // empty payload.
        if (payload.empty()) return;
        // A first byte of 0 to 3 names the encoding. A larger one is taken as the first character
        // of a text that has no encoding byte, read with encoding 0. A payload starting with "h"
        // (0x68) is such a case, which is how link frames can be read here too.
        std::uint8_t encoding = payload[0] <= 3 ? payload[0] : 0;
        // Only encoding 3 is replaced. Texts in encodings 0 to 2 come out the same whether or not
        // native text is asked for.
        if (returnNativeText && encoding == 3) encoding = kNativeAnsiEncoding;
        bool bigEndian = false;
        // The start offset repeats the test made for the encoding: 1 skips an encoding byte, 0
        // keeps a first byte that belongs to the text. The two tests must stay in step, or a
        // character is lost or the encoding byte is read as text.
        ReadValues(payload, payload[0] <= 3 ? 1 : 0, encoding, bigEndian, result);
        // Leaves the frame's stream at its start for whoever reads it next. The early return and
        // the exception path do not pass here.
        f->Stream.SetPosition(0);
    } catch (const std::exception&) {
        // What was gathered stands.
    }
    // Most texts have nothing to trim.
    if (TrimsText() && !result.empty() && (result.front() <= u' ' || result.back() <= u' ')) TrimInPlace(result);
}

std::u16string TID3v2Frames::GetText(std::u16string_view frameID, bool returnNativeText) {
    // A negative index means there is no such frame. The caller gets an empty text then, the same
    // as for a frame whose text is empty.
    const int index = FrameExists(frameID);
    return index < 0 ? std::u16string() : GetText(index, returnNativeText);
}

bool TID3v2Frames::SetText(int frameIndex, std::u16string_view text, TID3v2TextEncoding textEncoding) {
    // Refused before WriteNewPayload is entered, so an invalid encoding leaves the frame as it
    // was.
    if (!ValidEncoding(textEncoding)) return false;
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // The encoding byte has to come first, since GetTextInto decides from payload[0] how to
        // decode the rest.
        b.Byte(EncodingByte(textEncoding));
        b.Text(text, textEncoding, true, true);
        return true;
    });
}

bool TID3v2Frames::SetText(std::u16string_view frameID, std::u16string_view text, TID3v2TextEncoding textEncoding) {
    // This branch runs before the encoding check, so an empty text removes the field whatever
    // encoding is passed. The overload that takes an index has no such rule and writes the empty
    // text as a payload.
    if (text.empty()) {
        // An empty text removes the field.
        const int index = FrameExists(frameID);
        if (index >= 0) DeleteFrame(index);
        // The result is false after a removal as well as after a refusal; true can come only from
        // a text that was written.
        return false;
    }
    if (!ValidEncoding(textEncoding)) return false;
    return ForWriting(frameID, [&](int index) { return SetText(index, text, textEncoding); });
}

bool TID3v2Frames::GetTextMultiple(int frameIndex, TStringList& list) {
    list.Clear();
    // GetTextInto gathers the frame's values in one text, and the list splits that text into its
    // items. The result tells whether there was text, so a missing frame and an empty one both
    // give false.
    list.SetText(GetText(frameIndex, false));
    return !list.Text().empty();
}

bool TID3v2Frames::GetTextMultiple(std::u16string_view frameID, TStringList& list) {
    // The first callback reads the frame, the second empties the output when there is none, so
    // that the caller's list does not keep items from an earlier call.
    return WithExistingOrClear(
        frameID, [&](int index) { return GetTextMultiple(index, list); },
        [&] {
            list.Clear();
        });
}

bool TID3v2Frames::SetTextMultiple(int frameIndex, const TStringList& list, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        b.Byte(EncodingByte(textEncoding));
        // Each UTF-16 value has its byte-order mark: readers look for one at
        // the start of every string.
        for (const auto& value : list.Items()) b.Text(value, textEncoding, true, true);
        // An empty list still gets one empty text, so the payload is more than a bare encoding
        // byte. Here an empty list does not remove the frame, unlike an empty text given to
        // SetText by frame ID.
        if (list.Count() == 0) b.Text(u"", textEncoding, true, false);
        return true;
    });
}

bool TID3v2Frames::SetTextMultiple(std::u16string_view frameID, const TStringList& list,
                                   TID3v2TextEncoding textEncoding) {
    // The index overload checks the encoding again, but by then ForWriting has already been asked
    // for a frame. Checking here keeps a refused call from getting that far.
    if (!ValidEncoding(textEncoding)) return false;
    return ForWriting(frameID, [&](int index) { return SetTextMultiple(index, list, textEncoding); });
}

bool TID3v2Frames::SetRawText(int frameIndex, std::u16string_view text) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // Encoding byte 0 is fixed, which is why this method takes no encoding and has none to
        // check. GetTextInto sees the 0, skips it and reads the rest with encoding 0.
        b.Byte(0);
        b.Ansi(text, true);
        return true;
    });
}

bool TID3v2Frames::SetRawText(std::u16string_view frameID, std::u16string_view text) {
    return ForWriting(frameID, [&](int index) { return SetRawText(index, text); });
}

namespace {

// The integer at characters [from, from + count) of the text, when it reads
// and lies within [low, high].
std::optional<int> TimePart(std::u16string_view text, std::size_t from, std::size_t count, int low, int high) {
    // substr throws when its start lies beyond the end, so short texts are turned away first. For
    // "2004-05" the month at 5 reads as 5, while the day at 8 is past the seven characters and
    // yields nothing. A count that runs over the end is simply cut short.
    if (from >= text.size()) return std::nullopt;
    const auto value = TryStrToInt(text.substr(from, count));
    if (!value || *value < low || *value > high) return std::nullopt;
    return *value;
}

// The fixed width matters because GetTime finds each part by its position: a month written as "5"
// instead of "05" would shift everything after it.
std::u16string TwoDigits(int value) { return ZeroPadded(value, 2); }
// The year with four digits, so that a date text always has the same length.
std::u16string FourDigits(int value) { return ZeroPadded(value, 4); }

}  // namespace

TDateTime TID3v2Frames::GetTime(int frameIndex) {
    TID3v2Frame* f = Frame(frameIndex);
    // A missing frame or an empty payload gives 0. That differs from a frame that has a payload
    // but no readable date, which gives the defaults below, 2000-01-01 at midnight.
    if (!f || f->Stream.Size() == 0) return 0;
    try {
        const std::u16string text = GetText(frameIndex, false);
        // Each part is read at its fixed place in "YYYY-MM-DDTHH:MM:SS" and falls back on its own
        // when absent or out of range; the characters between the parts are not looked at.
        // "2004-02-31T25:10:00" gives 2004-02-01 00:10:00: day 31 exceeds the 29 of that month and
        // becomes 1, hour 25 becomes 0, and the minutes stand. "1998" alone gives 1998-01-01 at
        // midnight.
        const int year = TimePart(text, 0, 4, 1, 9999).value_or(2000);
        const int month = TimePart(text, 5, 2, 1, 12).value_or(1);
        // Needs the year and month already settled, because the upper limit of the day depends on
        // both. Their defaults are in range, so DaysInAMonth gets a real month even when the text
        // had none.
        const int day = TimePart(text, 8, 2, 1, DaysInAMonth(year, month)).value_or(1);
        const int hour = TimePart(text, 11, 2, 0, 23).value_or(0);
        const int minute = TimePart(text, 14, 2, 0, 59).value_or(0);
        const int second = TimePart(text, 17, 2, 0, 59).value_or(0);
        return EncodeDateTime(year, month, day, hour, minute, second, 0);
    } catch (const std::exception&) {
        return 0;
    }
}

TDateTime TID3v2Frames::GetTime(std::u16string_view frameID) {
    // The 0 passed here is the result for a missing frame, the same value the index overload
    // returns when there is nothing to read.
    return WithExisting(frameID, 0, [&](int index) { return GetTime(index); });
}

bool TID3v2Frames::SetTime(int frameIndex, TDateTime dateTime) {
    // NaN, infinity and dates outside the calendar are refused, not converted.
    const auto parts = TryDecodeDateTime(dateTime);
    if (!parts) return false;
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // Builds 19 characters such as "2004-05-09T07:03:00", whose parts start at 0, 5, 8, 11, 14
        // and 17, the places GetTime reads. Fractions of a second are not written, so a time read
        // back is whole seconds.
        const std::u16string text = FourDigits(parts->Year) + u"-" + TwoDigits(parts->Month) + u"-" +
                                    TwoDigits(parts->Day) + u"T" + TwoDigits(parts->Hour) + u":" +
                                    TwoDigits(parts->Minute) + u":" + TwoDigits(parts->Second);
        b.Byte(0);
        b.Ansi(text, true);
        return true;
    });
}

bool TID3v2Frames::SetTime(std::u16string_view frameID, TDateTime dateTime) {
    // The index overload decodes the date again. Testing it here as well stops a refused date
    // before ForWriting is asked for a frame.
    if (!TryDecodeDateTime(dateTime)) return false;
    return ForWriting(frameID, [&](int index) { return SetTime(index, dateTime); });
}

// --- user-defined text ------------------------------------------------------------

std::u16string TID3v2Frames::GetUserDefinedTextInformation(int frameIndex, std::u16string& description) {
    // Emptied first, so the early return below does not leave a description from an earlier call.
    description.clear();
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return {};
    TUserTextLayout layout;
    ReadLayout(*f, layout);
    description = std::move(layout.Description);
    // Only the values are trimmed. The description is handed over as read, so the lookups by
    // description compare it with its spaces.
    if (TrimsText()) TrimInPlace(layout.Values);
    // The explicit move is needed because a member of a local object is not moved on return by
    // itself; without it the text would be copied.
    return std::move(layout.Values);
}

std::u16string TID3v2Frames::GetUserDefinedTextInformation(std::u16string_view description, bool caseSensitive) {
    const TFrameID txxx = StringToFrameID(u"TXXX");
    // Goes through the frames in order and returns the text of the first TXXX frame whose
    // description matches; later ones with the same description are not reached. An empty result
    // means either no match or a match with empty text, and FindTXXXByDescription tells the two
    // apart by its index.
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        if (Frames[static_cast<std::size_t>(i)]->ID != txxx) continue;
        std::u16string found;
        std::u16string text = GetUserDefinedTextInformation(i, found);
        // The loose comparison here is SameTextAscii, while FindTXXXByDescription compares through
        // AnsiUpperCase. The two may therefore disagree on descriptions with letters outside
        // ASCII.
        if (caseSensitive ? found == description : SameTextAscii(found, description)) return text;
    }
    return {};
}

bool TID3v2Frames::GetUserDefinedTextInformationMultiple(int frameIndex, std::u16string& description,
                                                         TStringList& list) {
    list.Clear();
    list.SetText(GetUserDefinedTextInformation(frameIndex, description));
    // False means no values. The description may still have been filled, since it is read
    // independently of whether any text follows it.
    return !list.Text().empty();
}

bool TID3v2Frames::GetUserDefinedTextInformationMultiple(std::u16string_view frameID, std::u16string& description,
                                                         TStringList& list) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetUserDefinedTextInformationMultiple(index, description, list); },
        [&] {
            // Both outputs are reset when the frame is missing, so neither can be mistaken for
            // something read from the tag.
            description.clear();
            list.Clear();
        });
}

bool TID3v2Frames::SetUserDefinedTextInformation(int frameIndex, std::u16string_view description,
                                                 std::u16string_view text, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        const std::u16string value(text);
        // The single text is passed as a span of one value, so single and multiple texts share one
        // builder and one layout. The copy in value is needed because the span refers to a string
        // object and not to a view, and it must live until Build returns.
        TUserTextLayout::Build(b, textEncoding, description, std::span(&value, 1));
        return true;
    });
}

bool TID3v2Frames::SetUserDefinedTextInformation(std::u16string_view frameID, std::u16string_view description,
                                                 std::u16string_view text, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return ForWriting(frameID, [&](int index) { return SetUserDefinedTextInformation(index, description, text, textEncoding); });
}

bool TID3v2Frames::SetUserDefinedTextInformationMultiple(int frameIndex, std::u16string_view description,
                                                         const TStringList& list, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // The list's items go straight to the builder as the values, so this is the general form
        // of the single-text write above.
        TUserTextLayout::Build(b, textEncoding, description, list.Items());
        return true;
    });
}

bool TID3v2Frames::SetUserDefinedTextInformationMultiple(std::u16string_view frameID, std::u16string_view description,
                                                         const TStringList& list, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return ForWriting(frameID, [&](int index) { return SetUserDefinedTextInformationMultiple(index, description, list, textEncoding); });
}

int TID3v2Frames::FindTXXXByDescription(std::u16string_view description, std::u16string& text) {
    text.clear();
    // Upper-cased once outside the loop; each frame's description gets the same treatment before
    // the comparison, which makes the search ignore case.
    const std::u16string wanted = AnsiUpperCase(description);
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        if (!IsFrame(*Frames[static_cast<std::size_t>(i)], "TXXX")) continue;
        std::u16string found;
        std::u16string value = GetUserDefinedTextInformation(i, found);
        if (AnsiUpperCase(found) == wanted) {
            text = std::move(value);
            // The result is a position in Frames, so it is to be used before frames are added or
            // removed. The first match wins.
            return i;
        }
    }
    return -1;
}

int TID3v2Frames::FindTXXXByDescriptionMultiple(std::u16string_view description, TStringList& list) {
    list.Clear();
    std::u16string text;
    const int index = FindTXXXByDescription(description, text);
    // The index is returned even when the frame's text is empty, so -1 still means that no frame
    // has this description.
    if (index >= 0) list.SetText(text);
    return index;
}

bool TID3v2Frames::SetTXXXByDescription(std::u16string_view description, std::u16string_view text,
                                        TID3v2TextEncoding textEncoding) {
    // Has to precede AddFrame: a refused encoding would otherwise leave behind a new TXXX frame
    // without content.
    if (!ValidEncoding(textEncoding)) return false;
    std::u16string unused;
    int index = FindTXXXByDescription(description, unused);
    try {
        if (index < 0) index = AddFrame(u"TXXX");
    } catch (const std::exception&) {
        return false;
    }
    // The description is written again along with the text, and the search ignored case, so a
    // frame described as "Mood" that is found by "MOOD" is called "MOOD" afterwards. An empty text
    // is written too and does not remove the frame.
    return SetUserDefinedTextInformation(index, description, text, textEncoding);
}

bool TID3v2Frames::SetTXXXByDescriptionMultiple(std::u16string_view description, const TStringList& list,
                                                TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    std::u16string unused;
    int index = FindTXXXByDescription(description, unused);
    try {
        // A frame is added only when the search found none, so repeated calls with one description
        // keep rewriting the same frame. If adding throws, the caller gets false and nothing is
        // written.
        if (index < 0) index = AddFrame(u"TXXX");
    } catch (const std::exception&) {
        return false;
    }
    return SetUserDefinedTextInformationMultiple(index, description, list, textEncoding);
}

bool TID3v2Frames::SetTXXX(int index, std::u16string_view description, std::u16string_view text,
                           TID3v2TextEncoding textEncoding) {
    return SetUserDefinedTextInformation(index, description, text, textEncoding);
}

int TID3v2Frames::FindCustomFrame(std::u16string_view frameID, std::u16string_view description) {
    const TFrameID id = StringToFrameID(frameID);
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        // The ID comes from the caller, so this search serves frames other than TXXX that have the
        // same layout of description and values.
        if (Frames[static_cast<std::size_t>(i)]->ID != id) continue;
        std::u16string found;
        GetUserDefinedTextInformation(i, found);
        // An exact comparison: "Mood" does not find "MOOD" here, although FindTXXXByDescription
        // would.
        if (found == description) return i;
    }
    return -1;
}

// --- comments and lyrics ----------------------------------------------------------

std::u16string TID3v2Frames::GetContent(int frameIndex, TLanguageID& languageID, std::u16string& description) {
    // Language and description are reset before anything can return, so a bad index or an empty
    // frame does not leave old values in them. The frame's ID is not checked here, which lets
    // comments and lyrics share this reader.
    ClearLanguageID(languageID);
    description.clear();
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return {};
    TContentLayout layout;
    ReadLayout(*f, layout);
    languageID = layout.Language;
    description = std::move(layout.Description);
    // Returned as the layout holds it. The TrimsText setting that GetText obeys is not applied to
    // comments and lyrics here.
    return std::move(layout.Text);
}

std::u16string TID3v2Frames::GetContent(std::u16string_view frameID, TLanguageID& languageID,
                                        std::u16string& description) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetContent(index, languageID, description); },
        [&] {
            ClearLanguageID(languageID);
            description.clear();
        });
}

bool TID3v2Frames::SetContent(int frameIndex, std::u16string_view content, const TLanguageID& languageID,
                              std::u16string_view description, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // Build takes language, description and content, while this method takes the content
        // first. Description and content have the same type, so the compiler would not notice if
        // they were swapped.
        TContentLayout::Build(b, textEncoding, languageID, description, content);
        return true;
    });
}

bool TID3v2Frames::SetContent(std::u16string_view frameID, std::u16string_view content, const TLanguageID& languageID,
                              std::u16string_view description, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return ForWriting(frameID, [&](int index) { return SetContent(index, content, languageID, description, textEncoding); });
}

std::u16string TID3v2Frames::GetComment(int frameIndex, TLanguageID& languageID, std::u16string& description) {
    // Comments and lyrics have the same payload layout, so the four readers from here on differ in
    // name only and share GetContent.
    return GetContent(frameIndex, languageID, description);
}
std::u16string TID3v2Frames::GetComment(std::u16string_view frameID, TLanguageID& languageID,
                                        std::u16string& description) {
    return GetContent(frameID, languageID, description);
}
std::u16string TID3v2Frames::GetLyrics(int frameIndex, TLanguageID& languageID, std::u16string& description) {
    return GetContent(frameIndex, languageID, description);
}
std::u16string TID3v2Frames::GetLyrics(std::u16string_view frameID, TLanguageID& languageID,
                                       std::u16string& description) {
    return GetContent(frameID, languageID, description);
}

bool TID3v2Frames::SetComment(int frameIndex, std::u16string_view comment, const TLanguageID& languageID,
                              std::u16string_view description) {
    // The comment and lyrics writers fix the encoding to teUnicode. A caller that needs another
    // one uses SetContent directly.
    return SetContent(frameIndex, comment, languageID, description, teUnicode);
}
bool TID3v2Frames::SetComment(std::u16string_view frameID, std::u16string_view comment, const TLanguageID& languageID,
                              std::u16string_view description) {
    return SetContent(frameID, comment, languageID, description, teUnicode);
}
bool TID3v2Frames::SetLyrics(int frameIndex, std::u16string_view lyrics, const TLanguageID& languageID,
                             std::u16string_view description) {
    return SetContent(frameIndex, lyrics, languageID, description, teUnicode);
}
bool TID3v2Frames::SetLyrics(std::u16string_view frameID, std::u16string_view lyrics, const TLanguageID& languageID,
                             std::u16string_view description) {
    return SetContent(frameID, lyrics, languageID, description, teUnicode);
}

int TID3v2Frames::FindCommentByDescription(std::u16string_view description, TLanguageID& languageID,
                                           std::u16string& comment) {
    ClearLanguageID(languageID);
    comment.clear();
    const std::u16string wanted = AnsiUpperCase(description);
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        if (!IsFrame(*Frames[static_cast<std::size_t>(i)], "COMM")) continue;
        // Each frame is read into its own locals, and the caller's outputs are set only on a
        // match. A search that fails therefore leaves them cleared and not filled from the last
        // frame looked at.
        TLanguageID language{};
        std::u16string found;
        std::u16string content = GetContent(i, language, found);
        // Only the description decides, without regard to case. Of two comments with the same
        // description in different languages, the first in the tag is returned, and languageID
        // tells the caller which one it was.
        if (AnsiUpperCase(found) == wanted) {
            languageID = language;
            comment = std::move(content);
            return i;
        }
    }
    return -1;
}

bool TID3v2Frames::SetCommentByDescription(std::u16string_view description, const TLanguageID& languageID,
                                           std::u16string_view comment) {
    TLanguageID unusedLanguage{};
    std::u16string unusedComment;
    int index = FindCommentByDescription(description, unusedLanguage, unusedComment);
    try {
        if (index < 0) index = AddFrame(u"COMM");
    } catch (const std::exception&) {
        return false;
    }
    // The search does not look at the language, so an existing comment with this description is
    // overwritten and takes the language given here. With "Note" stored as "eng", a call with
    // "deu" rewrites that frame and adds no second one.
    return SetComment(index, comment, languageID, description);
}

// --- links and terms of use -----------------------------------------------------

std::u16string TID3v2Frames::GetURL(int frameIndex) { return GetText(frameIndex, false); }

// Links can go through the text reader because SetURL writes no encoding byte: the first character
// of an ordinary link is above 3, so GetTextInto reads from the first byte with encoding 0.
std::u16string TID3v2Frames::GetURL(std::u16string_view frameID) { return GetText(frameID, false); }

bool TID3v2Frames::SetURL(int frameIndex, std::u16string_view url) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // No encoding byte goes in front of the link, unlike in the text frames. Adding one would
        // change the layout of the frame.
        b.Low8(url, false);
        return true;
    });
}

bool TID3v2Frames::SetURL(std::u16string_view frameID, std::u16string_view url) {
    return ForWriting(frameID, [&](int index) { return SetURL(index, url); });
}

std::u16string TID3v2Frames::GetUserDefinedURLLink(int frameIndex, std::u16string& description) {
    description.clear();
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return {};
    TUserURLLayout layout;
    ReadLayout(*f, layout);
    // Description and link are both moved out as read; no trimming is applied to either.
    description = std::move(layout.Description);
    return std::move(layout.URL);
}

std::u16string TID3v2Frames::GetUserDefinedURLLink(std::u16string_view frameID, std::u16string& description) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetUserDefinedURLLink(index, description); },
        [&] {
            description.clear();
        });
}

bool TID3v2Frames::SetUserDefinedURLLink(int frameIndex, std::u16string_view url, std::u16string_view description,
                                         TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // The order changes here: this method takes the link before the description, the builder
        // the description before the link. Both are string views, so a mix-up would compile.
        TUserURLLayout::Build(b, textEncoding, description, url);
        return true;
    });
}

bool TID3v2Frames::SetUserDefinedURLLink(std::u16string_view frameID, std::u16string_view url,
                                         std::u16string_view description, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return ForWriting(frameID, [&](int index) { return SetUserDefinedURLLink(index, url, description, textEncoding); });
}

int TID3v2Frames::FindUserDefinedURLLinkByDescription(std::u16string_view description, std::u16string& url) {
    url.clear();
    for (int i = 0; i < static_cast<int>(Frames.size()); ++i) {
        if (!IsFrame(*Frames[static_cast<std::size_t>(i)], "WXXX")) continue;
        std::u16string found;
        std::u16string link = GetUserDefinedURLLink(i, found);
        // Link descriptions must match exactly, case included, whereas the searches for TXXX and
        // COMM frames ignore case.
        if (found == description) {
            url = std::move(link);
            return i;
        }
    }
    return -1;
}

bool TID3v2Frames::SetUserDefinedURLLinkByDescription(std::u16string_view description, std::u16string_view url,
                                                      TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    std::u16string unused;
    int index = FindUserDefinedURLLinkByDescription(description, unused);
    try {
        // Because the search is exact, a description that differs from an existing one only in
        // case gets a new WXXX frame of its own.
        if (index < 0) index = AddFrame(u"WXXX");
    } catch (const std::exception&) {
        return false;
    }
    // Link and description change places against this method's own parameters, to fit the order
    // SetUserDefinedURLLink expects.
    return SetUserDefinedURLLink(index, url, description, textEncoding);
}

std::u16string TID3v2Frames::GetUSER(int frameIndex, TLanguageID& languageID) {
    // Reset first, so that the language is cleared even when there is no frame or no payload to
    // read.
    ClearLanguageID(languageID);
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return {};
    TTermsLayout layout;
    ReadLayout(*f, layout);
    languageID = layout.Language;
    return std::move(layout.Text);
}

std::u16string TID3v2Frames::GetUSER(std::u16string_view frameID, TLanguageID& languageID) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetUSER(index, languageID); },
        [&] {
            ClearLanguageID(languageID);
        });
}

bool TID3v2Frames::SetUSER(int frameIndex, const TLanguageID& languageID, std::u16string_view termsOfUse) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // There is no encoding parameter to check or pass on; how the text is encoded is left to
        // the builder.
        TTermsLayout::Build(b, languageID, termsOfUse);
        return true;
    });
}

bool TID3v2Frames::SetUSER(std::u16string_view frameID, const TLanguageID& languageID, std::u16string_view termsOfUse) {
    return ForWriting(frameID, [&](int index) { return SetUSER(index, languageID, termsOfUse); });
}

// --- involved-people lists ----------------------------------------------------------

std::u16string TID3v2Frames::GetListFrameText(int frameIndex) {
    TID3v2Frame* f = Frame(frameIndex);
    if (!f) return {};
    std::u16string result;
    // Counts the strings read so far and tells names from values: an even count means a name comes
    // next, an odd one its value. It is declared outside the try block because its parity is
    // tested again at the end.
    int count = 0;
    try {
        TStream& s = f->Stream;
        if (s.Size() == 0) return {};
        s.SetPosition(0);
        const std::uint8_t encoding = ReadTextEncoding(s);
        // Declared outside the loop, so each ReadString call is given the same variable and not a
        // fresh one per string.
        bool bigEndian = false;
        // The separator is put before a string and not after it, so the text does not end in a
        // line break. The strings "guitar", "A", "drums" become "guitar", then "guitar=A", then
        // "guitar=A", a line break and "drums"; the count is then 3, so the closing step adds "="
        // to the last name.
        while (s.Position() < s.Size()) {
            // A name is followed by "=", its value by a line break.
            if (count > 0) result += (count % 2 == 1) ? std::u16string_view(u"=") : kLineBreak;
            bool terminated = false;
            result += ReadString(s, encoding, bigEndian, &terminated);
            ++count;
            // A string without a terminator ran to the end of the payload, so it is the last one.
            if (!terminated) break;
        }
        s.SetPosition(0);
    } catch (const std::exception&) {
    }
    // A name without its value still reads as a name=value line.
    if (count % 2 == 1) result += u"=";
    // Trimming is applied to the joined text, so it affects its two ends and leaves spaces around
    // an inner "=" or line break in place.
    return TrimsText() ? Trim(result) : result;
}

bool TID3v2Frames::GetListFrame(int frameIndex, TStringList& list) {
    list.Clear();
    list.SetText(GetListFrameText(frameIndex));
    return !list.Text().empty();
}

bool TID3v2Frames::GetListFrame(std::u16string_view frameID, TStringList& list) {
    return WithExistingOrClear(
        frameID, [&](int index) { return GetListFrame(index, list); },
        [&] {
            list.Clear();
        });
}

bool TID3v2Frames::SetListFrame(int index, const TStringList& list, TID3v2TextEncoding textEncoding) {
    if (!ValidEncoding(textEncoding)) return false;
    return WriteNewPayload(index, [&](TBuilder& b) {
        // For an empty list this byte is the whole payload, which GetListFrameText reads back as
        // an empty text.
        b.Byte(EncodingByte(textEncoding));
        for (const auto& line : list.Items()) {
            // A line without "=" keeps its text as the name.
            const auto separator = line.find(TStringList::NameValueSeparator);
            // The split is at the first separator, so "a=b=c" gives the name "a" and the value
            // "b=c". The views point into the list's own line and are used only while that line is
            // at hand.
            const std::u16string_view view(line);
            const std::u16string_view name = separator == std::u16string::npos ? view : view.substr(0, separator);
            const std::u16string_view value =
                separator == std::u16string::npos ? std::u16string_view() : view.substr(separator + 1);
            // Name and value are written as a pair even when the value is empty. GetListFrameText
            // tells them apart by counting, so leaving out one empty value would turn every later
            // name into a value.
            b.Text(name, textEncoding, true, true);
            b.Text(value, textEncoding, true, true);
        }
        return true;
    });
}

bool TID3v2Frames::SetListFrame(std::u16string_view frameID, const TStringList& list, TID3v2TextEncoding textEncoding) {
    // Checked here as well as in the index overload, so that a refused encoding does not reach
    // ForWriting.
    if (!ValidEncoding(textEncoding)) return false;
    return ForWriting(frameID, [&](int index) { return SetListFrame(index, list, textEncoding); });
}
