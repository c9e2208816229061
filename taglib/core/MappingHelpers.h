// Helpers the per-format mappings share when they merge a codec's fields into
// the container's items. Not part of the container's interface.
#pragma once

#include "taglib/core/Tags.h"

#include <string_view>

// Merge step "make room": takes every item of that name out of the list.
void RemoveItemsNamed(TTags& tags, std::u16string_view name);
// The same for many names at once, in one pass.
void RemoveItemsNamed(TTags& tags, const TNameSet& names);
// Appends an item with these fields; null when it cannot be added.
TTag* AddItem(TTags& tags, std::u16string_view name, std::u16string_view value, std::u16string_view language = {},
              std::u16string_view description = {}, TExtTagType extTagType = TExtTagType::ettUnknown);
// A value "n/m" becomes numberName = n and totalName = m (an earlier
// totalName item is deleted first); other values go to numberName as they are.
void AddNumberPair(TTags& tags, std::u16string_view numberName, std::u16string_view totalName,
                   std::u16string_view value);
// Before a picture is written: without a MIME type of its own it takes the
// one of the kind its bytes show (none for TIFF or an unknown kind).
void FillPictureMIMEType(TCoverArt& picture);
