// The platform's string list: ordered lines, name=value entries, and the Text
// property that joins and splits lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TStringList {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::u16string> lines) : FItems(lines) {}

    int Count() const { return static_cast<int>(FItems.size()); }
    bool Empty() const { return FItems.empty(); }
    const std::u16string& operator[](int index) const { return FItems.at(static_cast<std::size_t>(index)); }
    std::u16string& operator[](int index) { return FItems.at(static_cast<std::size_t>(index)); }
    const std::vector<std::u16string>& Items() const { return FItems; }

    int Add(std::u16string line);
    void Insert(int index, std::u16string line);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // Case-insensitive (the platform's default for a string list).
    int IndexOf(std::u16string_view line) const;

    // Each line followed by CR LF.
    std::u16string Text() const;
    // Splits at CR LF, CR or LF; a line break at the very end adds no empty line.
    void SetText(std::u16string_view text);

    // name=value entries; the separator is the first '='.
    std::u16string Names(int index) const;
    std::u16string ValueFromIndex(int index) const;
    int IndexOfName(std::u16string_view name) const;
    std::u16string Values(std::u16string_view name) const;
    // An empty value deletes the entry, as the platform does.
    void SetValue(std::u16string_view name, std::u16string_view value);

    static constexpr char16_t NameValueSeparator = u'=';

private:
    std::vector<std::u16string> FItems;
};

// Split text into lines with the same rules as TStringList::SetText.
std::vector<std::u16string> SplitLines(std::u16string_view text);
