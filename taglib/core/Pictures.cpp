#include "taglib/core/Pictures.h"

#include "platform/rtl/Text.h"

TTagPictureFormat MIMETypeToPictureFormat(std::u16string_view mimeType) {
    if (SameTextAscii(mimeType, u"image/jpeg") || SameTextAscii(mimeType, u"image/jpg")) return tpfJPEG;
    if (SameTextAscii(mimeType, u"image/png")) return tpfPNG;
    if (SameTextAscii(mimeType, u"image/bmp")) return tpfBMP;
    if (SameTextAscii(mimeType, u"image/gif")) return tpfGIF;
    return tpfUnknown;
}
