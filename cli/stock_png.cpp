/*
 * Renders a machined stock's height grid as a PNG, optionally coloured by a stock comparison with
 * a legend on the right. Thin shrinks the grid by a whole factor so the longer side fits maxSide,
 * keeping the lowest height per pixel and flipping rows. ThinComparison maps comparison cells the
 * same way and keeps the worst cell per pixel. WriteStockPng shades each pixel with a Lambert term
 * from central-difference gradients and tints it by depth or by comparison colour. It then draws
 * the legend in the built-in 5 x 7 font and writes the RGB canvas through libpng into an
 * AtomicFile, committing it last.
 */
#include "cli/stock_png.h"

#include "kernel/safe_file.h"
#include "sim/page_settings.h"
#include "sim/stock_compare.h"
#include "sim/stock_engine.h"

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
  int factor = 1;                // cells per pixel along each side
  double pixelX = 1, pixelY = 1; // world size of a pixel
  // Row-major storage, width * height values, with row 0 at the top.
  std::vector<float> h;
  // Clamping makes neighbours beyond the border repeat the edge pixel, so the gradients in
  // WriteStockPng need no border cases.
  float at(int c, int r) const {
    c = std::clamp(c, 0, width - 1);
    r = std::clamp(r, 0, height - 1);
    return h[static_cast<size_t>(r) * width + c];
  }
};

// factor is the ceiling of longer / maxSide. For example, a 1000 x 600 grid with maxSide 400 gives
// factor 3 and a 334 x 200 image, and each pixel's world size is factor divided by the placement
// scale.
HeightImage Thin(const kerfo::StockEngine &s, int maxSide) {
  const TriangleZBuffer &g = *s.grid();
  const int longer = std::max(g.width(), g.height());
  const int factor = std::max(1, (longer + maxSide - 1) / maxSide);
  HeightImage img;
  img.factor = factor;
  img.width = (g.width() + factor - 1) / factor;
  img.height = (g.height() + factor - 1) / factor;
  img.pixelX = factor / s.placement().scaleX;
  img.pixelY = factor / s.placement().scaleY;
  // Starting at infinity lets the min pick the lowest cell. Rounding the size up gives every pixel
  // at least one cell.
  img.h.assign(static_cast<size_t>(img.width) * img.height, std::numeric_limits<float>::infinity());
  for (int r = 0; r < g.height(); ++r) {
    const float *row = g.row(r);
    // Grid row r goes to image row height - 1 - r / factor, so grid row 0 lands at the bottom.
    float *out = img.h.data() + static_cast<size_t>(img.height - 1 - r / factor) * img.width;
    for (int c = 0; c < g.width(); ++c) out[c / factor] = std::min(out[c / factor], row[c]);
  }
  return img;
}

// The comparison cell a thinned pixel shows: the deepest gouge, else a part above the
// stock, else the thickest excess, else what is within the tolerance.
int CellRank(const CompareCell &c) {
  switch (c.kind) {
  case COMPARE_GOUGE:
    return 5;
  case COMPARE_PART_ABOVE:
    return 4;
  case COMPARE_EXCESS:
    return 3;
  case COMPARE_WITHIN:
    return 2;
  case COMPARE_NO_PART:
    return 1;
  default:
    return 0;
  }
}

// A higher rank always wins. On a tie, a gouge wins with the smaller deviation (-0.3 beats -0.1)
// and an excess wins with the larger one. Other ties keep the cell already held.
bool Worse(const CompareCell &a, const CompareCell &b) {
  const int ra = CellRank(a), rb = CellRank(b);
  if (ra != rb) return ra > rb;
  return ra == 5 ? a.deviation < b.deviation : ra == 3 && a.deviation > b.deviation;
}

// width and height are the grid's own size, so cells map to pixels exactly as Thin maps heights.
std::vector<CompareCell> ThinComparison(const StockComparison &cmp, const HeightImage &img, int width,
                                        int height) {
  const int factor = img.factor;
  std::vector<CompareCell> out(static_cast<size_t>(img.width) * img.height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      CompareCell &px = out[static_cast<size_t>(img.height - 1 - r / factor) * img.width + c / factor];
      const CompareCell cell = cmp.cell(c, r);
      if (Worse(cell, px)) px = cell;
    }
  return out;
}

// A 5 x 7 font for the legend: digits, signs and the capitals its words use. Each row
// is 5 bits, the leftmost column in bit 4.
struct Glyph {
  char c;
  unsigned char rows[7];
};
const Glyph kGlyphs[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'+', {0, 4, 4, 31, 4, 4, 0}},       {'-', {0, 0, 0, 31, 0, 0, 0}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {'<', {2, 4, 8, 16, 8, 4, 2}},
    {'>', {8, 4, 2, 1, 2, 4, 8}},        {'=', {0, 0, 31, 0, 31, 0, 0}},
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'E', {31, 16, 16, 30, 16, 16, 31}},
    {'H', {17, 17, 17, 31, 17, 17, 17}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'R', {30, 17, 17, 30, 20, 18, 17}}, {'S', {15, 16, 16, 14, 1, 1, 30}},
    {'T', {31, 4, 4, 4, 4, 4, 4}},       {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}},
};

// An RGB canvas with the picture on the left and room for the legend on the right.
struct Canvas {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // The loops clip to the canvas, so a rectangle may reach past its edges.
  void fill(int x, int y, int w, int h, const unsigned char c[3]) {
    for (int r = std::max(y, 0); r < std::min(y + h, height); ++r)
      for (int k = std::max(x, 0); k < std::min(x + w, width); ++k)
        std::copy(c, c + 3, &rgb[(static_cast<size_t>(r) * width + k) * 3]);
  }
  // Upper-case text from (x, y) at `scale` pixels per font pixel; unknown characters
  // are blanks.
  void text(int x, int y, const std::string &s, int scale, const unsigned char c[3]) {
    // Each character is looked up by a linear scan of kGlyphs.
    for (char ch : s) {
      ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      for (const Glyph &g : kGlyphs) {
        if (g.c != ch) continue;
        for (int r = 0; r < 7; ++r)
          for (int k = 0; k < 5; ++k)
            if (g.rows[r] & (16 >> k)) fill(x + k * scale, y + r * scale, scale, scale, c);
      }
      // Each character advances six font columns: five drawn and one blank.
      x += 6 * scale;
    }
  }
};

// The legend's size for `entries` at `scale`.
void LegendSize(const std::vector<CompareLegendEntry> &entries, int scale, int *w, int *h) {
  // Width is a 4-unit margin, a 14-unit swatch, a 4-unit gap, 6 units per character of the longest
  // text and a 4-unit margin. Height is 4 plus 11 per entry plus 2. For example, 3 entries with
  // 10-character text at scale 2 give 172 x 78 pixels.
  size_t longest = 0;
  for (const CompareLegendEntry &e : entries) longest = std::max(longest, e.text.size());
  *w = scale * (4 + 14 + 4 + 6 * static_cast<int>(longest) + 4);
  *h = scale * (4 + 11 * static_cast<int>(entries.size()) + 2);
}

void DrawLegend(Canvas &canvas, int x0, const std::vector<CompareLegendEntry> &entries, int scale) {
  const unsigned char ink[3] = {0, 0, 0};
  int y = 4 * scale;
  for (const CompareLegendEntry &e : entries) {
    // A black rectangle one pixel larger on each side, with the swatch painted over it, leaves a
    // one-pixel outline.
    canvas.fill(x0 + 4 * scale - 1, y - 1, 14 * scale + 2, 9 * scale + 2, ink);
    canvas.fill(x0 + 4 * scale, y, 14 * scale, 9 * scale, e.rgb);
    // The text starts 22 units in, past margin, swatch and gap, and one unit down so its 7 rows
    // sit inside the 9-row swatch.
    canvas.text(x0 + 22 * scale, y + scale, e.text, scale, ink);
    // Each entry advances 11 units, the 9-unit swatch plus a gap, which matches LegendSize.
    y += 11 * scale;
  }
}

} // namespace

// Every failure returns false with *error set. maxSide is raised to at least 16.
bool WriteStockPng(const kerfo::StockEngine &stock, const PageSettings &settings, const std::string &path,
                   std::string *error, int maxSide, const StockComparison *compare) {
#ifndef KERFO_HAVE_PNG
  *error = "this build has no PNG writer (libpng was not found)";
  return false;
#else
  if (!stock.grid()) {
    *error = "no machined stock";
    return false;
  }
  HeightImage img = Thin(stock, std::max(maxSide, 16));
  // A comparison that is not ready falls back to plain depth shading.
  if (compare && !compare->ready()) compare = nullptr;
  std::vector<CompareCell> cells;
  if (compare) cells = ThinComparison(*compare, img, stock.grid()->width(), stock.grid()->height());
  const CompareRamp ramp = CompareRampOf(settings);
  std::vector<CompareLegendEntry> legend;
  int scale = 1, legendW = 0, legendH = 0;
  if (compare) {
    const bool above = std::any_of(cells.begin(), cells.end(),
                                   [](const CompareCell &c) { return c.kind == COMPARE_PART_ABOVE; });
    legend = CompareLegend(ramp, above);
    // For example, an image whose longer side is 1000 pixels gets legend scale 2; the scale is
    // clamped to 1 through 4.
    scale = std::clamp(std::max(img.width, img.height) / 400, 1, 4);
    LegendSize(legend, scale, &legendW, &legendH);
  }
  Canvas canvas;
  canvas.width = img.width + legendW;
  canvas.height = std::max(img.height, legendH);
  // Canvas areas that are neither picture nor legend stay white.
  canvas.rgb.assign(static_cast<size_t>(canvas.width) * canvas.height * 3, 255);
  const double zmin = settings.bboxMin[2], zmax = settings.bboxMax[2];
  // A flat bounding box uses span 1, which avoids dividing by zero.
  const double span = zmax > zmin ? zmax - zmin : 1.0;
  const int *colour = settings.stockColor;
  // Light from the upper left and above.
  const double light[3] = {-0.4082482904638631, 0.4082482904638631, 0.8164965809277261};
  for (int r = 0; r < img.height; ++r)
    for (int c = 0; c < img.width; ++c) {
      const double h = img.at(c, r);
      // Image rows run down while y runs up.
      const double gx = (img.at(c + 1, r) - img.at(c - 1, r)) / (2 * img.pixelX);
      const double gy = (img.at(c, r - 1) - img.at(c, r + 1)) / (2 * img.pixelY);
      const double len = std::sqrt(gx * gx + gy * gy + 1);
      // The surface normal is (-gx, -gy, 1) / len, and lambert is its dot product with the light,
      // clamped to 0 through 1.
      double lambert = (-gx * light[0] - gy * light[1] + light[2]) / len;
      lambert = std::clamp(lambert, 0.0, 1.0);
      png_byte *px = &canvas.rgb[(static_cast<size_t>(r) * canvas.width + c) * 3];
      if (compare) {
        // The comparison's colour, shaded lightly so that its shade still reads.
        unsigned char base[3];
        CompareColor(ramp, cells[static_cast<size_t>(r) * img.width + c], base);
        for (int k = 0; k < 3; ++k)
          px[k] = static_cast<png_byte>(std::clamp(base[k] * (0.65 + 0.35 * lambert), 0.0, 255.0));
        continue;
      }
      // Deeper is darker and bluer, so the depth of a cut reads at a glance.
      const double depth = std::clamp((zmax - h) / span, 0.0, 1.0);
      const double tint[3] = {colour[0] * (1 - 0.6 * depth), colour[1] * (1 - 0.45 * depth),
                              colour[2] * (1 - 0.2 * depth) + 60 * depth};
      for (int k = 0; k < 3; ++k)
        px[k] = static_cast<png_byte>(std::clamp(tint[k] * (0.3 + 0.7 * lambert), 0.0, 255.0));
    }
  if (compare) DrawLegend(canvas, img.width, legend, scale);

  // commit runs only after png_write_end. Every earlier return leaves it uncalled.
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
  // libpng jumps back here if any of the calls below fails; the write structs are destroyed and
  // the file is never committed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "the PNG could not be written";
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, canvas.width, canvas.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Each row is canvas.width * 3 bytes, matching 8-bit RGB in the header.
  for (int r = 0; r < canvas.height; ++r)
    png_write_row(png, &canvas.rgb[static_cast<size_t>(r) * canvas.width * 3]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (!file.commit()) {
    *error = file.error();
    return false;
  }
  return true;
#endif
}
