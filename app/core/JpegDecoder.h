// Decodes JPEG pictures (cover art) with libjpeg into plain RGB pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Larger pictures are refused rather than decoded (a cover is far smaller).
constexpr std::uint64_t kMaxJpegPixels = 32u * 1024u * 1024u;

struct TDecodedImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;  // Width * Height * 3 bytes, rows top down
};

// True when the bytes start like a JPEG file (FF D8).
bool IsJpegData(const std::uint8_t* data, std::size_t size);
// Decodes the picture; false (with a reason in error) on malformed data,
// unsupported kinds and pictures above kMaxJpegPixels.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, TDecodedImage& image, std::string* error = nullptr);
