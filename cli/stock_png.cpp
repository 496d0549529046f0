#include "cli/stock_png.h"

#include "kernel/safe_file.h"
#include "sim/kerfo_zbuffer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#ifdef KERFO_HAVE_PNG
#include <png.h>
#endif

namespace {

// The picture's heights: the lowest cell under each pixel, row 0 at the top (max y).
struct HeightImage {
  int width = 0, height = 0;
  double pixelX = 1, pixelY = 1; // world size of a pixel
  std::vector<float> h;
  float at(int c, int r) const {
    c = std::clamp(c, 0, width - 1);
    r = std::clamp(r, 0, height - 1);
    return h[static_cast<size_t>(r) * width + c];
  }
};

HeightImage Thin(const KerfoZBufferClass &s, int maxSide) {
  const TriangleZBuffer &g = *s.grid;
  const int longer = std::max(g.width(), g.height());
  const int factor = std::max(1, (longer + maxSide - 1) / maxSide);
  HeightImage img;
  img.width = (g.width() + factor - 1) / factor;
  img.height = (g.height() + factor - 1) / factor;
  img.pixelX = factor / s.scaleX;
  img.pixelY = factor / s.scaleY;
  img.h.assign(static_cast<size_t>(img.width) * img.height, std::numeric_limits<float>::infinity());
  for (int r = 0; r < g.height(); ++r) {
    const float *row = g.row(r);
    float *out = img.h.data() + static_cast<size_t>(img.height - 1 - r / factor) * img.width;
    for (int c = 0; c < g.width(); ++c) out[c / factor] = std::min(out[c / factor], row[c]);
  }
  return img;
}

} // namespace

bool WriteStockPng(const KerfoZBufferClass &stock, const std::string &path, std::string *error, int maxSide) {
#ifndef KERFO_HAVE_PNG
  *error = "this build has no PNG writer (libpng was not found)";
  return false;
#else
  if (!stock.grid) {
    *error = "no machined stock";
    return false;
  }
  HeightImage img = Thin(stock, std::max(maxSide, 16));
  const double zmin = stock.settings.bboxMin[2], zmax = stock.settings.bboxMax[2];
  const double span = zmax > zmin ? zmax - zmin : 1.0;
  const int *colour = stock.settings.stockColor;
  // Light from the upper left and above.
  const double light[3] = {-0.4082482904638631, 0.4082482904638631, 0.8164965809277261};
  std::vector<png_byte> rgb(static_cast<size_t>(img.width) * img.height * 3);
  for (int r = 0; r < img.height; ++r)
    for (int c = 0; c < img.width; ++c) {
      const double h = img.at(c, r);
      // Image rows run down while y runs up.
      const double gx = (img.at(c + 1, r) - img.at(c - 1, r)) / (2 * img.pixelX);
      const double gy = (img.at(c, r - 1) - img.at(c, r + 1)) / (2 * img.pixelY);
      const double len = std::sqrt(gx * gx + gy * gy + 1);
      double lambert = (-gx * light[0] - gy * light[1] + light[2]) / len;
      lambert = std::clamp(lambert, 0.0, 1.0);
      // Deeper is darker and bluer, so the depth of a cut reads at a glance.
      const double depth = std::clamp((zmax - h) / span, 0.0, 1.0);
      const double tint[3] = {colour[0] * (1 - 0.6 * depth), colour[1] * (1 - 0.45 * depth),
                              colour[2] * (1 - 0.2 * depth) + 60 * depth};
      png_byte *px = &rgb[(static_cast<size_t>(r) * img.width + c) * 3];
      for (int k = 0; k < 3; ++k)
        px[k] = static_cast<png_byte>(std::clamp(tint[k] * (0.3 + 0.7 * lambert), 0.0, 255.0));
    }

  AtomicFile file;
  FILE *fp = file.open(path, "wb");
  if (!fp) {
    *error = strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    *error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "the PNG could not be written";
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < img.height; ++r) png_write_row(png, &rgb[static_cast<size_t>(r) * img.width * 3]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (!file.commit()) {
    *error = file.error();
    return false;
  }
  return true;
#endif
}
