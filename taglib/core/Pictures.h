// Picture formats from MIME types and from the pictures' first bytes.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/core/TagTypes.h"

#include <string_view>

// Case-insensitive; "image/jpeg" and "image/jpg" are JPEG. TIFF and anything
// else give tpfUnknown.
TTagPictureFormat MIMETypeToPictureFormat(std::u16string_view mimeType);
