/*
 * Decodes a JPEG held in memory into packed RGB rows and turns libjpeg's fatal errors into a false
 * return with a message. DecodeJpeg checks the input, owns the error state and empties the image
 * on failure; DecodeInto drives libjpeg from creating the decompressor to destroying it. A fatal
 * error jumps from OnJpegError back to the setjmp in DecodeInto.
 */
#include "app/core/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace {

// Base must stay the first member: libjpeg hands back a pointer to it, which OnJpegError casts to
// the whole struct. Message lives here, in the caller's object, because failure still points to it
// after DecodeInto has returned.
struct TErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default handler ends the process; the
// jump gives control back to DecodeInto instead.
extern "C" void OnJpegError(j_common_ptr info) {
    auto* manager = reinterpret_cast<TErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->Message);
    std::longjmp(manager->Jump, 1);
}

// Warnings (a truncated file, for example) are not printed; libjpeg fills
// what is missing and the picture is shown as far as it goes.
extern "C" void OnJpegMessage(j_common_ptr, int) {}

// Kept free of objects with destructors: longjmp leaves this frame.
bool DecodeInto(const std::uint8_t* data, std::size_t size, TDecodedImage& image, TErrorManager& errors,
                const char*& failure) {
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&errors.Base);
    errors.Base.error_exit = OnJpegError;
    errors.Base.emit_message = OnJpegMessage;
    errors.Message[0] = '\0';
    // Must be set before the first libjpeg call that can fail, jpeg_create_decompress included.
    // The first pass yields 0 and goes on; a jump arrives here with 1.
    if (setjmp(errors.Jump)) {
        jpeg_destroy_decompress(&info);
        failure = errors.Message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        failure = "no picture in the data";
        return false;
    }
    // Widened to 64 bits so the product cannot wrap. 8192 x 4096 is exactly the limit and passes;
    // 8192 x 4097 is refused, before the pixel buffer is allocated.
    if (static_cast<std::uint64_t>(info.image_width) * info.image_height > kMaxJpegPixels ||
        info.image_width == 0 || info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        failure = "picture too large";
        return false;
    }
    // libjpeg converts grey and YCbCr pictures to RGB, but not CMYK ones.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        failure = "CMYK pictures are not shown";
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
    image.Width = static_cast<int>(info.output_width);
    image.Height = static_cast<int>(info.output_height);
    image.Rgb.assign(stride * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row address is worked out anew for
        // each call. At width 100 the stride is 300 bytes, and row 2 starts at byte 600.
        JSAMPROW row = image.Rgb.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool IsJpegData(const std::uint8_t* data, std::size_t size) { return size >= 2 && data[0] == 0xFF && data[1] == 0xD8; }

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, TDecodedImage& image, std::string* error) {
    image = TDecodedImage();
    // jpeg_mem_src takes an unsigned long; where that is narrower than size_t, a larger size would
    // be cut short by the cast.
    if (!data || size < 2 || size > static_cast<std::size_t>(static_cast<unsigned long>(-1))) {
        if (error) *error = "no picture in the data";
        return false;
    }
    TErrorManager errors;
    const char* failure = nullptr;
    const bool ok = DecodeInto(data, size, image, errors, failure);
    if (!ok) {
        // An error in mid-picture leaves the size set and the rows partly filled; the caller gets
        // an empty image instead.
        image = TDecodedImage();
        if (error) *error = failure ? failure : "cannot decode the picture";
    }
    return ok;
}
