// The packed record layouts, checked at compile time for the pointer width
// being built. The 32-bit figures are the ones foreign callers depend on.
#pragma once

#include "pendrax/Pendrax.h"

#include <cstddef>

namespace pendrax_layout {
// Each figure is written as pointers plus fixed bytes, so one assertion serves both widths: 2 * P
// + 8 is 16 with 4-byte pointers and 24 with 8-byte ones.
constexpr std::size_t P = sizeof(void*);

static_assert(sizeof(TTagItemRec) == 2 * P + 8);
// Offsets are checked beside the sizes because two fields that trade places leave the size
// unchanged.
static_assert(offsetof(TTagItemRec, ValueSize) == 2 * P);

static_assert(sizeof(TTagItemExRec) == 4 * P + 12);
static_assert(offsetof(TTagItemExRec, Language) == 2 * P + 4);
static_assert(offsetof(TTagItemExRec, ExtTagType) == 4 * P + 4);

static_assert(sizeof(TMP4TagItemRec) == 4 * P + 16);
static_assert(offsetof(TMP4TagItemRec, NameValue) == 2 * P + 4);
static_assert(offsetof(TMP4TagItemRec, DataType) == 4 * P + 8);

static_assert(sizeof(TCoverArtRec) == 4 * P + 40);
static_assert(offsetof(TCoverArtRec, DataSize) == 2 * P);
static_assert(offsetof(TCoverArtRec, Description) == 2 * P + 8);
static_assert(offsetof(TCoverArtRec, CoverType) == 3 * P + 8);
static_assert(offsetof(TCoverArtRec, PictureFormat) == 4 * P + 12);
static_assert(offsetof(TCoverArtRec, NoOfColors) == 4 * P + 28);

static_assert(sizeof(TTagDataRec) == 2 * P + 12);
static_assert(offsetof(TTagDataRec, DataType) == 2 * P + 8);

static_assert(sizeof(TWaveEventRec) == 2 * P + 40);
static_assert(offsetof(TWaveEventRec, AudioStreamOffset) == 8);
static_assert(offsetof(TWaveEventRec, TokenData) == 24);
// 24 bytes before TokenData, P for that pointer, and 8 for its size and filler.
static_assert(offsetof(TWaveEventRec, Bookmark) == P + 32);

// The figures of the 32-bit modules, spelled out.
static_assert(P != 4 || (sizeof(TTagItemRec) == 16 && sizeof(TTagItemExRec) == 28 && sizeof(TMP4TagItemRec) == 32 &&
                         sizeof(TCoverArtRec) == 56 && sizeof(TTagDataRec) == 20 && sizeof(TWaveEventRec) == 48));
// With 8-byte pointers the left side is already true, so these figures bind only the 32-bit build.
static_assert(P != 4 || (offsetof(TWaveEventRec, TokenDataSize) == 28 && offsetof(TWaveEventRec, Bookmark) == 36 &&
                         offsetof(TWaveEventRec, BookmarkSize) == 40));
// The language promises only that char16_t has at least 16 bits; the UTF-16 byte counts rely on
// exactly 2 bytes.
static_assert(sizeof(VantrelBool) == 4 && sizeof(char16_t) == 2);
}  // namespace pendrax_layout
