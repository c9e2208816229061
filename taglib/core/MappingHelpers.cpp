#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"

#include <algorithm>
#include <string>

void RemoveItemsNamed(TTags& tags, std::u16string_view name) {
    std::erase_if(tags.Tags, [&](const auto& t) { return SameTextAscii(t->Name, name); });
}

TTag* AddItem(TTags& tags, std::u16string_view name, std::u16string_view value, std::u16string_view language,
              std::u16string_view description, TExtTagType extTagType) {
    TTag* t = tags.Add(name);
    if (t) {
        t->Value = std::u16string(value);
        t->Language = std::u16string(language);
        t->Description = std::u16string(description);
        t->ExtTagType = extTagType;
    }
    return t;
}

void FillPictureMIMEType(TCoverArt& picture) {
    if (!picture.MIMEType.empty()) return;
    if (picture.PictureFormat == tpfUnknown) picture.PictureFormat = TTags::PictureStreamType(&picture.Stream);
    picture.MIMEType = PictureFormatMIMEType(picture.PictureFormat);
}

void AddNumberPair(TTags& tags, std::u16string_view numberName, std::u16string_view totalName,
                   std::u16string_view value) {
    const auto slash = value.find(u'/');
    if (slash == std::u16string_view::npos) {
        AddItem(tags, numberName, value);
        return;
    }
    AddItem(tags, numberName, value.substr(0, slash));
    const int earlier = tags.Exists(totalName);
    if (earlier >= 0) tags.Delete(earlier);
    AddItem(tags, totalName, value.substr(slash + 1));
}

void RemoveItemsNamed(TTags& tags, const TNameSet& names) {
    if (names.empty()) return;
    std::erase_if(tags.Tags, [&](const auto& t) { return names.contains(t->Name); });
}
