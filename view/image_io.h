// Reading the texture images: PPM (P3, P6), Utah RLE, GIF (giflib) and PNG (libpng),
// plain or compressed (".Z" / ".gz", decompressed through the kernel's data streams by a
// "gzip -cd" child process that reads the file on its standard input: never a shell).
//
// Pixel layout of every decoded image: rows of RGB bytes, or RGBA bytes when the image
// has an alpha channel, tightly packed (no row padding), the bottom row first, as
// OpenGL takes texture rows. Decoders never trust sizes in a file: images above
// kImageMaxPixels pixels or kImageMaxSide on a side, and truncated or malformed data,
// are refused with a reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct RgbImage {
  int width = 0, height = 0;
  bool alpha = false;                // 4 bytes per pixel, else 3
  std::vector<unsigned char> pixels; // width x height pixels, bottom row first
  int channels() const { return alpha ? 4 : 3; }
};

constexpr int kImageMaxSide = 32768;
constexpr long long kImageMaxPixels = 64LL * 1024 * 1024;
// Largest decompressed or plain image file read into memory.
constexpr size_t kImageMaxFileBytes = 1024u * 1024 * 1024;

enum ImageFileType { IMAGE_UNKNOWN = 0, IMAGE_PPM, IMAGE_RLE, IMAGE_GIF, IMAGE_PNG };

// The type by the file name's extension ("ppm", "rle", "gif", "png" in any letter case),
// looked at after a final ".Z" or ".gz" is removed.
int ImageTypeOfName(const std::string &path);

// Reads and decodes a file of one of the four types. False with `error` set (a short
// reason) when it cannot be read or decoded.
bool ReadImageFile(const std::string &path, RgbImage *image, std::string *error);

// The whole content of a file; ".Z" and ".gz" files come decompressed.
bool ReadImageFileBytes(const std::string &path, std::vector<unsigned char> *bytes, std::string *error);

// Decoders of data held in memory.
bool DecodePPM(const unsigned char *data, size_t size, RgbImage *image, std::string *error);
bool DecodeRLE(const unsigned char *data, size_t size, RgbImage *image, std::string *error);
bool DecodeGIF(const unsigned char *data, size_t size, RgbImage *image, std::string *error);
bool DecodePNG(const unsigned char *data, size_t size, RgbImage *image, std::string *error);

// Rows become columns: pixel (x, y) moves to (y, x); width and height swap.
void TransposeImage(RgbImage *image);
