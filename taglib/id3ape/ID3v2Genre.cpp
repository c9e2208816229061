// Genre references of the ID3v2 content-type frame ("TCON").
#include "platform/rtl/Text.h"
#include "taglib/id3ape/Genres.h"
#include "taglib/id3ape/ID3v2Frames.h"

#include <algorithm>
#include <optional>

namespace {

// The genre a text of decimal digits alone names (0 to 191).
std::optional<int> GenreNumber(std::u16string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    if (value >= kGenreCount) return std::nullopt;
    return value;
}

}  // namespace

std::u16string DecodeTCONGenre(std::u16string_view text) {
    std::u16string result;
    auto append = [&](std::u16string_view name) {
        if (name.empty()) return;
        if (!result.empty()) result += u' ';
        result += name;
    };
    std::size_t pos = 0;
    while (pos + 1 < text.size() && text[pos] == u'(') {
        const char16_t next = text[pos + 1];
        if (next == u'(') {
            // "((" escapes a parenthesis: the rest is plain text.
            pos += 1;
            break;
        }
        if (next == u')') {
            pos += 2;
            continue;
        }
        if (next >= u'0' && next <= u'9') {
            std::size_t end = pos + 1;
            int value = 0;
            // Digits beyond 255 end the references; stop counting before overflow.
            while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
                if (value < 256) value = value * 10 + (text[end] - u'0');
                ++end;
            }
            if (end >= text.size() || text[end] != u')' || value >= 256) break;
            append(GenreIndexToString(static_cast<std::uint8_t>(value)));
            pos = end + 1;
            continue;
        }
        if (pos + 3 < text.size() && text[pos + 3] == u')') {
            const std::u16string_view code = text.substr(pos + 1, 2);
            if (code == u"CR") {
                append(u"Cover");
                pos += 4;
                continue;
            }
            if (code == u"RX") {
                append(u"Remix");
                pos += 4;
                continue;
            }
        }
        break;
    }
    // The rest as Trim leaves it, looked at where it lies.
    std::u16string_view rest = text.substr(std::min(pos, text.size()));
    while (!rest.empty() && rest.front() <= u' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() <= u' ') rest.remove_suffix(1);
    if (result.empty() && pos == 0) {
        // A genre that is a number alone is that ID3v1 genre (the ID3v2.4
        // form of a reference; ID3v2.3 writers use it too).
        if (const auto number = GenreNumber(rest)) return std::u16string(GenreName(*number));
    }
    if (!rest.empty() && rest != result) append(rest);
    return result;
}

void DecodeTCONGenreInPlace(std::u16string& text) {
    if (text.find(u'\n') != std::u16string::npos) {
        // Each value of the frame on its own line.
        std::u16string decoded;
        std::size_t begin = 0;
        while (begin <= text.size()) {
            std::size_t end = text.find(u'\n', begin);
            if (end == std::u16string::npos) end = text.size();
            std::size_t stop = end;
            if (stop > begin && text[stop - 1] == u'\r') --stop;
            std::u16string line = text.substr(begin, stop - begin);
            DecodeTCONGenreInPlace(line);
            decoded += line;
            if (end < text.size()) decoded += text.substr(stop, end + 1 - stop);
            begin = end + 1;
        }
        text = std::move(decoded);
        return;
    }
    // Without a leading parenthesis or a number the result is the text as
    // Trim leaves it.
    if (!text.empty() && text.front() != u'(' && text.front() > u' ' && text.back() > u' ' && !GenreNumber(text))
        return;
    text = DecodeTCONGenre(text);
}
