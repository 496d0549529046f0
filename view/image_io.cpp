/*
 * Reads raster images into memory. ReadImageFile chooses a decoder from the file name, loads the
 * whole file through the kernel's data streams under a size cap, and passes the bytes to the PPM,
 * RLE, GIF or PNG decoder. Each decoder checks width and height against kImageMaxSide and
 * kImageMaxPixels before allocating, then fills an RgbImage of three bytes per pixel, or four with
 * alpha. PPM, GIF and PNG rows are stored in reverse, so the image's first row is the file's last;
 * RLE lines are stored in the order they are decoded. A failure returns false with a short text in
 * *error.
 */
#include "view/image_io.h"

#include "kernel/data_file.h"
#include "kernel/data_stream.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <png.h>

namespace {

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Sides are checked before their product, and long long holds that product; the pixel cap then
// limits the allocation.
bool SizeAcceptable(long long w, long long h, std::string *error) {
  if (w < 1 || h < 1) {
    *error = "empty image";
    return false;
  }
  if (w > kImageMaxSide || h > kImageMaxSide || w * h > kImageMaxPixels) {
    *error = "image too large";
    return false;
  }
  return true;
}

void Allocate(RgbImage *image, int w, int h, bool alpha) {
  image->width = w;
  image->height = h;
  image->alpha = alpha;
  // The buffer is zero-filled, so pixels a decoder never writes stay black, and transparent when
  // there is alpha.
  image->pixels.assign(static_cast<size_t>(w) * h * (alpha ? 4 : 3), 0);
}

// ---- PPM

struct PpmReader {
  const unsigned char *p, *end;
  // Skips white space and '#' comments up to the end of their line; returns false when the data
  // runs out.
  bool skipSpaceAndComments() {
    while (p < end) {
      if (*p == '#') {
        while (p < end && *p != '\n') ++p;
      } else if (std::isspace(*p)) {
        ++p;
      } else {
        return true;
      }
    }
    return false;
  }
  bool number(long long *v) {
    if (!skipSpaceAndComments() || !std::isdigit(*p)) return false;
    long long n = 0;
    while (p < end && std::isdigit(*p)) {
      n = n * 10 + (*p++ - '0');
      // Numbers above the cap fail at once, so header values cannot overflow n and absurd sizes
      // are rejected.
      if (n > 1000000000LL) return false;
    }
    *v = n;
    return true;
  }
};

// ---- RLE

struct ByteReader {
  const unsigned char *p, *end;
  // u8 and u16 read without bounds checks, so each read here follows a has() covering it. u16 is
  // little-endian: the bytes 0x34 0x12 give 0x1234.
  bool has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
  int u8() { return *p++; }
  int u16() {
    int v = p[0] | (p[1] << 8);
    p += 2;
    return v;
  }
};

// ---- GIF

struct GifSource {
  const unsigned char *data;
  size_t size, pos;
};

int GifRead(GifFileType *gif, GifByteType *buf, int n) {
  auto *src = static_cast<GifSource *>(gif->UserData);
  // Near the end of the data this copies fewer bytes than asked and reports the short count to the
  // GIF library.
  size_t take = std::min(static_cast<size_t>(n), src->size - src->pos);
  std::memcpy(buf, src->data + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

// ---- PNG

struct PngSource {
  const unsigned char *data;
  size_t size, pos;
  char message[200];
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto *src = static_cast<PngSource *>(png_get_io_ptr(png));
  // png_error does not return: through PngError it long-jumps back to the setjmp in DecodePNG.
  if (src->size - src->pos < n) png_error(png, "truncated data");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

void PngError(png_structp png, png_const_charp msg) {
  auto *src = static_cast<PngSource *>(png_get_error_ptr(png));
  // The text is kept in the source so DecodePNG can report it after the jump.
  std::snprintf(src->message, sizeof src->message, "%s", msg);
  png_longjmp(png, 1);
}

// Warnings are dropped so libpng's default handler prints nothing.
void PngWarning(png_structp, png_const_charp) {}

} // namespace

int ImageTypeOfName(const std::string &path) {
  std::string name = path;
  // A name the kernel reports as compressed loses its last extension first, so the type comes from
  // the extension before it. Matching ignores case.
  if (IsCompressedName(path.c_str())) name.resize(name.rfind('.'));
  std::string lower = Lower(name);
  if (EndsWith(lower, ".ppm")) return IMAGE_PPM;
  if (EndsWith(lower, ".rle")) return IMAGE_RLE;
  if (EndsWith(lower, ".gif")) return IMAGE_GIF;
  if (EndsWith(lower, ".png")) return IMAGE_PNG;
  return IMAGE_UNKNOWN;
}

bool ReadImageFileBytes(const std::string &path, std::vector<unsigned char> *bytes, std::string *error) {
  bytes->clear();
  if (path == "-") { // the data streams would read the standard input
    *error = "not a file";
    return false;
  }
  DataStream s;
  errno = 0;
  if (!OpenInputStream(&s, path.c_str())) {
    *error = errno ? std::strerror(errno) : "cannot open";
    CloseInputStream(&s);
    return false;
  }
  bool ok = true;
  // Each fill's count is the number of bytes waiting at s.in + inPos; advancing inPos consumes
  // them before the next fill.
  while (const size_t n = DataStreamFill(&s, 1)) {
    // The size is checked before appending, so the buffer never grows past kImageMaxFileBytes.
    if (bytes->size() + n > kImageMaxFileBytes) {
      *error = "file too large";
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), s.in + s.inPos, s.in + s.inPos + n);
    s.inPos += n;
  }
  // The loop ends on zero bytes both at end of file and after a failed read; the error flag tells
  // them apart.
  if (ok && s.file && ferror(s.file)) {
    *error = "read error";
    ok = false;
  }
  CloseInputStream(&s);
  return ok;
}

bool ReadImageFile(const std::string &path, RgbImage *image, std::string *error) {
  int type = ImageTypeOfName(path);
  if (type == IMAGE_UNKNOWN) {
    *error = "unknown image type";
    return false;
  }
  std::vector<unsigned char> bytes;
  if (!ReadImageFileBytes(path, &bytes, error)) return false;
  switch (type) {
  case IMAGE_PPM:
    return DecodePPM(bytes.data(), bytes.size(), image, error);
  case IMAGE_RLE:
    return DecodeRLE(bytes.data(), bytes.size(), image, error);
  case IMAGE_GIF:
    return DecodeGIF(bytes.data(), bytes.size(), image, error);
  default:
    // PNG is the only type left, since unknown types returned earlier.
    return DecodePNG(bytes.data(), bytes.size(), image, error);
  }
}

bool DecodePPM(const unsigned char *data, size_t size, RgbImage *image, std::string *error) {
  if (size < 2 || data[0] != 'P' || (data[1] != '3' && data[1] != '6')) {
    *error = "not a P3 or P6 image";
    return false;
  }
  const bool ascii = data[1] == '3';
  PpmReader r{data + 2, data + size};
  long long w, h, maxval;
  // maxval must be 1..65535; binary samples take two big-endian bytes once maxval exceeds 255.
  if (!r.number(&w) || !r.number(&h) || !r.number(&maxval) || maxval < 1 || maxval > 65535) {
    *error = "bad header";
    return false;
  }
  if (!SizeAcceptable(w, h, error)) return false;
  const int wide = static_cast<int>(w), high = static_cast<int>(h);
  const size_t samples = static_cast<size_t>(wide) * high * 3;
  if (!ascii) {
    if (r.p >= r.end || !std::isspace(*r.p)) {
      *error = "bad header";
      return false;
    }
    ++r.p; // the one white-space character before the samples
    const size_t bytesPer = maxval < 256 ? 1 : 2;
    // The binary sample count is checked once up front, so the binary loop reads without further
    // checks.
    if (static_cast<size_t>(r.end - r.p) < samples * bytesPer) {
      *error = "truncated data";
      return false;
    }
  }
  Allocate(image, wide, high, false);
  for (int y = 0; y < high; ++y) {
    // Rows are written bottom-up: file row 0 lands in the image's last row.
    unsigned char *row = image->pixels.data() + static_cast<size_t>(high - 1 - y) * wide * 3;
    for (int k = 0; k < wide * 3; ++k) {
      long long v;
      if (ascii) {
        if (!r.number(&v)) {
          *error = "truncated data";
          return false;
        }
        // ASCII samples above maxval are clamped rather than rejected.
        v = std::min(v, maxval);
      } else if (maxval < 256) {
        v = *r.p++;
      } else {
        v = (r.p[0] << 8) | r.p[1];
        r.p += 2;
      }
      // Samples are rescaled to 0..255 with rounding. With maxval 15, v = 7 gives (1785 + 7) / 15
      // = 119; with maxval 255, values pass unchanged.
      row[k] = static_cast<unsigned char>(std::min(255LL, (v * 255 + maxval / 2) / maxval));
    }
  }
  return true;
}

bool DecodeRLE(const unsigned char *data, size_t size, RgbImage *image, std::string *error) {
  ByteReader r{data, data + size};
  // The 15 bytes are the fixed header fields read next: five 16-bit values and five bytes.
  if (!r.has(15) || r.u16() != 0xCC52) {
    *error = "not an RLE image";
    return false;
  }
  const int xpos = r.u16(), ypos = r.u16(), w = r.u16(), h = r.u16();
  const int flags = r.u8(), ncolors = r.u8(), pixelbits = r.u8(), ncmap = r.u8(), cmaplen = r.u8();
  const bool hasAlpha = (flags & 0x4) != 0;
  // cmaplen ≤ 8 and ncmap ≤ 3 keep the colour map at most 3 × 256 entries.
  if (pixelbits != 8 || ncolors < 1 || ncolors > 3 || ncmap > 3 || cmaplen > 8) {
    *error = "unsupported RLE layout";
    return false;
  }
  if (!SizeAcceptable(w, h, error)) return false;
  // The background colour (absent with the no-background flag), padded to an even header.
  const size_t bg = (flags & 0x2) ? 1 : static_cast<size_t>(ncolors + ((ncolors % 2 == 0) ? 1 : 0));
  if (!r.has(bg)) {
    *error = "truncated data";
    return false;
  }
  r.p += bg;
  std::vector<int> cmap;
  if (ncmap > 0) {
    const size_t entries = static_cast<size_t>(ncmap) << cmaplen;
    if (!r.has(entries * 2)) {
      *error = "truncated data";
      return false;
    }
    // Map entries are 16 bits wide, and the high byte is kept as the 8-bit value.
    for (size_t i = 0; i < entries; ++i) cmap.push_back(r.u16() >> 8);
  }
  if (flags & 0x8) { // comments, padded to an even length
    if (!r.has(2)) {
      *error = "truncated data";
      return false;
    }
    size_t len = r.u16();
    // An odd comment length is rounded up to the even length actually stored.
    len += len & 1;
    if (!r.has(len)) {
      *error = "truncated data";
      return false;
    }
    r.p += len;
  }
  // Channel planes: 0..ncolors-1 and the alpha plane (channel 255).
  const int planes = ncolors + (hasAlpha ? 1 : 0);
  std::vector<unsigned char> plane(static_cast<size_t>(w) * h * planes, 0);
  // The alpha plane starts opaque, so pixels no alpha run covers stay visible.
  if (hasAlpha)
    std::fill(plane.begin() + static_cast<size_t>(w) * h * ncolors, plane.end(),
              static_cast<unsigned char>(255));
  int y = 0, x = 0, channel = 0;
  auto put = [&](int value) {
    // Writes outside the image or to a channel beyond the planes are dropped, but x still advances
    // so later pixels keep their place.
    if (x >= 0 && x < w && y >= 0 && y < h && channel >= 0 && channel < planes)
      plane[(static_cast<size_t>(channel) * h + y) * w + x] = static_cast<unsigned char>(value);
    ++x;
  };
  for (;;) {
    if (!r.has(2)) break; // a missing end code ends the image
    int op = r.u8();
    int datum = r.u8();
    const bool isLong = (op & 0x40) != 0;
    // With the long flag the operand is the following 16-bit word instead of the one-byte datum.
    op &= ~0x40;
    if (isLong) {
      if (!r.has(2)) break;
      datum = r.u16();
    }
    if (op == 7) break; // end of image
    switch (op) {
    case 1: // skip lines
      y += datum;
      x = 0;
      break;
    case 2: // set colour channel
      // Channel 255 selects the alpha plane stored after the colour planes; other out-of-range
      // channels are left for put to ignore.
      channel = datum == 255 ? ncolors : datum;
      x = 0;
      break;
    case 3: // skip pixels
      x += datum;
      break;
    case 5: { // literal bytes, padded to an even count
      size_t n = static_cast<size_t>(datum) + 1;
      if (!r.has(n + (n & 1))) {
        *error = "truncated data";
        return false;
      }
      for (size_t i = 0; i < n; ++i) put(r.u8());
      r.p += n & 1;
      break;
    }
    case 6: { // run of one value
      if (!r.has(2)) {
        *error = "truncated data";
        return false;
      }
      int value = r.u16() & 0xFF;
      // A run covers datum + 1 pixels, cut off at the end of the row.
      for (int i = 0; i <= datum && x < w; ++i) put(value);
      break;
    }
    default:
      *error = "bad RLE code";
      return false;
    }
    // Decoding stops once the line counter has passed the last row.
    if (y > h) break;
  }
  (void)xpos;
  (void)ypos;
  Allocate(image, w, h, hasAlpha);
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    unsigned char *px = image->pixels.data() + i * image->channels();
    for (int c = 0; c < 3; ++c) {
      // An image with fewer channels repeats its last plane, so one channel gives gray. Channel c
      // uses colour map c, or the last map when there are fewer.
      int v = plane[static_cast<size_t>(std::min(c, ncolors - 1)) * n + i];
      if (!cmap.empty()) {
        const size_t mapIndex = (static_cast<size_t>(std::min(c, ncmap - 1)) << cmaplen) + v;
        // Indices past the map keep the raw plane value.
        if (mapIndex < cmap.size()) v = cmap[mapIndex];
      }
      px[c] = static_cast<unsigned char>(v);
    }
    if (hasAlpha) px[3] = plane[static_cast<size_t>(ncolors) * n + i];
  }
  return true;
}

bool DecodeGIF(const unsigned char *data, size_t size, RgbImage *image, std::string *error) {
  GifSource src{data, size, 0};
  int err = 0;
  GifFileType *gif = DGifOpen(&src, GifRead, &err);
  if (!gif) {
    *error = GifErrorString(err) ? GifErrorString(err) : "not a GIF image";
    return false;
  }
  int transparent = -1;
  bool done = false, ok = false;
  while (!done) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType *ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
      // A graphics control block before the image sets its transparent index; a later block
      // replaces an earlier one.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      bool extOk = true;
      // The remaining sub-blocks of the extension are read and discarded so the next record starts
      // in the right place.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          extOk = false;
          break;
        }
      }
      if (!extOk) break;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) break;
      const GifImageDesc &d = gif->Image;
      const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
      if (!map || !SizeAcceptable(d.Width, d.Height, error)) {
        if (!map) *error = "no colour map";
        done = true;
        break;
      }
      const int w = d.Width, h = d.Height;
      std::vector<GifPixelType> indices(static_cast<size_t>(w) * h);
      std::vector<int> rowOrder(h);
      if (d.Interlace) {
        // Interlaced rows arrive in four passes: every 8th row from 0, every 8th from 4, every 4th
        // from 2, then every 2nd from 1. For h = 5 the order is 0, 4, 2, 1, 3.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        int k = 0;
        for (int pass = 0; pass < 4; ++pass)
          for (int row = start[pass]; row < h; row += step[pass]) rowOrder[k++] = row;
      } else {
        for (int row = 0; row < h; ++row) rowOrder[row] = row;
      }
      bool linesOk = true;
      for (int k = 0; k < h && linesOk; ++k)
        linesOk = DGifGetLine(gif, indices.data() + static_cast<size_t>(rowOrder[k]) * w, w) != GIF_ERROR;
      if (!linesOk) {
        *error = "truncated data";
        done = true;
        break;
      }
      const bool alpha = transparent >= 0;
      Allocate(image, w, h, alpha);
      for (int row = 0; row < h; ++row) {
        unsigned char *out = image->pixels.data() + static_cast<size_t>(h - 1 - row) * w * image->channels();
        for (int col = 0; col < w; ++col, out += image->channels()) {
          int index = indices[static_cast<size_t>(row) * w + col];
          // Indices past the colour map leave the pixel black from the zeroed buffer.
          if (index < map->ColorCount) {
            out[0] = map->Colors[index].Red;
            out[1] = map->Colors[index].Green;
            out[2] = map->Colors[index].Blue;
          }
          if (alpha) out[3] = index == transparent ? 0 : 255;
        }
      }
      ok = true;
      // Only the first image of the file is decoded; any later frames are not read.
      done = true;
    } else if (type == TERMINATE_RECORD_TYPE) {
      break;
    }
  }
  // A message set earlier, such as the size check's, is kept; the library's error text is used
  // only when nothing else was said.
  if (!ok && error->empty()) *error = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "no image";
  DGifCloseFile(gif, &err);
  return ok;
}

bool DecodePNG(const unsigned char *data, size_t size, RgbImage *image, std::string *error) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    *error = "not a PNG image";
    return false;
  }
  // The message starts empty, so a jump with no library text reports "out of memory".
  PngSource src{data, size, 0, {0}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngError, PngWarning);
  if (!png) {
    *error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  // setjmp returns nonzero when PngError jumps back; control resumes here to destroy the read
  // structs and leave the image empty.
  if (!info || setjmp(png_jmpbuf(png))) {
    *error = src.message[0] ? src.message : "out of memory";
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    image->pixels.clear();
    image->width = image->height = 0;
    return false;
  }
  // libpng itself rejects sides beyond kImageMaxSide; the pixel count is checked just after
  // reading the header.
  png_set_user_limits(png, kImageMaxSide, kImageMaxSide);
  png_set_read_fn(png, &src, PngRead);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (static_cast<long long>(w) * h > kImageMaxPixels) png_error(png, "image too large");
  const int colorType = png_get_color_type(png, info);
  // These transformations turn every PNG into 8-bit RGB or RGBA: 16-bit samples are cut to 8,
  // small gray depths and palettes are expanded, a tRNS chunk becomes an alpha channel, and gray
  // becomes RGB.
  png_set_strip_16(png);
  png_set_packing(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Interlaced files can be read with the single png_read_image call below.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  // After the transformations only 3 or 4 channels are expected; anything else fails through the
  // error jump.
  if (channels != 3 && channels != 4) png_error(png, "unsupported channels");
  Allocate(image, static_cast<int>(w), static_cast<int>(h), channels == 4);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y)
    rows[y] = image->pixels.data() + static_cast<size_t>(h - 1 - y) * w * channels;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Swaps rows and columns: pixel (x, y) moves to (y, x), so a 3 × 2 image becomes 2 × 3 with the
// same channel count.
void TransposeImage(RgbImage *image) {
  const int w = image->width, h = image->height, c = image->channels();
  std::vector<unsigned char> out(image->pixels.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(&out[(static_cast<size_t>(x) * h + y) * c],
                  &image->pixels[(static_cast<size_t>(y) * w + x) * c], c);
  image->pixels.swap(out);
  std::swap(image->width, image->height);
}
