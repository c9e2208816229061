/*
 * Keeps an ordered list of UTF-16 lines that also serves as a name/value table. Text is cut into
 * items on the way in and joined with CR LF on the way out. Name lookups scan the items from the
 * front on each call, so the first matching line wins and no index needs updating after an edit.
 */
#include "platform/rtl/StringList.h"

#include "platform/rtl/Text.h"

#include <stdexcept>

// Accepts CR, LF and CR LF as line ends. A final line end adds no empty item, but blank lines
// inside stay: "a\r\n\nb" gives "a", "", "b".
std::vector<std::u16string> SplitLines(std::u16string_view text) {
    std::vector<std::u16string> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            out.emplace_back(text.substr(start, i - start));
            // Steps over the LF of a pair, which would otherwise count as a second, empty line.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) out.emplace_back(text.substr(start));
    return out;
}

int TStringList::Add(std::u16string line) {
    FItems.push_back(std::move(line));
    return Count() - 1;
}

void TStringList::Insert(int index, std::u16string line) {
    // An index equal to Count() is allowed and appends.
    if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds");
    FItems.insert(FItems.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
    FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(std::u16string_view line) const {
    for (int i = 0; i < Count(); ++i)
        if (SameTextUnicode(FItems[static_cast<std::size_t>(i)], line)) return i;
    return -1;
}

std::u16string TStringList::Text() const {
    std::u16string out;
    for (const auto& s : FItems) {
        out += s;
        out += u"\r\n";
    }
    return out;
}

void TStringList::SetText(std::u16string_view text) { FItems = SplitLines(text); }

std::u16string TStringList::Names(int index) const {
    const auto& s = (*this)[index];
    const auto p = s.find(NameValueSeparator);
    return p == std::u16string::npos ? std::u16string() : s.substr(0, p);
}

std::u16string TStringList::ValueFromIndex(int index) const {
    const auto& s = (*this)[index];
    const auto p = s.find(NameValueSeparator);
    // Splits at the first separator, so the value may contain more of them.
    return p == std::u16string::npos ? std::u16string() : s.substr(p + 1);
}

int TStringList::IndexOfName(std::u16string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const auto& s = FItems[static_cast<std::size_t>(i)];
        const auto p = s.find(NameValueSeparator);
        if (p != std::u16string::npos && SameTextUnicode(std::u16string_view(s).substr(0, p), name)) return i;
    }
    return -1;
}

std::u16string TStringList::Values(std::u16string_view name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::u16string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::u16string_view name, std::u16string_view value) {
    const int i = IndexOfName(name);
    // An empty value removes the line, so Values returns an empty string afterwards unless a later
    // line has the same name.
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::u16string line(name);
    line += NameValueSeparator;
    line += value;
    if (i >= 0) FItems[static_cast<std::size_t>(i)] = std::move(line);
    else Add(std::move(line));
}
