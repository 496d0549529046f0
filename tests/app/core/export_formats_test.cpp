// What the export dialogs offer and how they read what is typed: the stock's formats,
// the tool path's filter, tolerances, file names, sizes in words.
#include "app/core/export_formats.h"
#include "sim/stock_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// Three formats with binary STL first as the default; each format must be unique, have one
// "description|patterns" filter, and be read back as text only for the text format.
TEST(ExportFormats, TheStockFormatsBinaryStlFirst) {
  const auto formats = StockFileFormats();
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0].format, HEIGHT_FIELD_STL) << "the default";
  EXPECT_EQ(StockFileFormatOf(HEIGHT_FIELD_STL_ASCII).format, HEIGHT_FIELD_STL_ASCII);
  EXPECT_EQ(StockFileFormatOf(HEIGHT_FIELD_TEXT).format, HEIGHT_FIELD_TEXT);
  std::set<int> seen;
  for (const StockFileFormat &f : formats) {
    EXPECT_TRUE(seen.insert(f.format).second) << f.label;
    // One filter: "description|patterns", the patterns those of the format's extension.
    const std::string wildcard = f.wildcard;
    const size_t bar = wildcard.find('|');
    ASSERT_NE(bar, std::string::npos) << f.label;
    EXPECT_EQ(wildcard.find('|', bar + 1), std::string::npos) << f.label;
    // For ".stl", the 5 characters after the bar must be "*.stl".
    EXPECT_EQ(wildcard.substr(bar + 1, 1 + strlen(f.extension)), std::string("*") + f.extension) << f.label;
    EXPECT_EQ(HeightFieldFormatOfName(std::string("stock") + f.extension) == HEIGHT_FIELD_TEXT,
              f.format == HEIGHT_FIELD_TEXT)
        << f.label;
  }
}

TEST(ExportFormats, TheToolPathFilterOffersTheTextDataFormatOnly) {
  const std::string wildcard = ToolPathWildcard();
  // Everything after the first bar must be exactly the two cases of .otd.
  EXPECT_EQ(wildcard.substr(wildcard.find('|') + 1), "*.otd;*.OTD");
  for (const char *refused : {"igs", "iges", "IGS", "stl", "*.*"})
    EXPECT_EQ(wildcard.find(refused), std::string::npos) << refused;
}

// Defaults are 0.01 mm and 0.0005 inch; each row gives the text, whether it parses, the value, and
// a fragment of the rejection reason.
TEST(ExportFormats, Tolerances) {
  EXPECT_DOUBLE_EQ(DefaultStockTolerance(UNITS_MM), 0.01);
  EXPECT_DOUBLE_EQ(DefaultStockTolerance(UNITS_INCH), 0.0005);
  const struct {
    const char *name, *text;
    bool ok;
    double value;
    const char *why; // part of the reason
  } rows[] = {
      {"plain", "0.01", true, 0.01, ""},
      {"blanks around", "  0.0005 ", true, 0.0005, ""},
      {"decimal comma", "0,02", true, 0.02, ""},
      {"exponent", "1e-3", true, 0.001, ""},
      {"zero merges exact planes only", "0", true, 0, ""},
      {"negative", "-0.01", false, 0, "0 or more"},
      {"a word", "fine", false, 0, "not a number"},
      {"empty", "", false, 0, "not a number"},
      {"with its unit", "0.01mm", false, 0, "not a number"},
      {"thousands comma", "1,000.5", false, 0, "not a number"},
      {"hexadecimal", "0x10", false, 0, "not a number"},
      {"infinite", "1e999", false, 0, "not a number"},
  };
  for (const auto &r : rows) {
    double value = -1;
    std::string why;
    EXPECT_EQ(ParseStockTolerance(r.text, &value, &why), r.ok) << r.name;
    if (r.ok) {
      EXPECT_DOUBLE_EQ(value, r.value) << r.name;
      // An accepted value never comes back as negative zero.
      EXPECT_FALSE(std::signbit(value)) << r.name;
    } else {
      // Only a fragment of the reason is required, so the wording around it may change.
      EXPECT_NE(why.find(r.why), std::string::npos) << r.name << ": " << why;
    }
  }
}

// The shortest plain decimal, never an exponent: -0.0 shows "0", and 0.1+0.2 (0.30000000000000004)
// shows "0.3".
TEST(ExportFormats, ToleranceTexts) {
  const struct {
    double value;
    const char *text;
  } rows[] = {{0.01, "0.01"},    {0.0005, "0.0005"}, {0, "0"},          {-0.0, "0"},
              {2, "2"},          {0.25, "0.25"},     {1e-5, "0.00001"}, {1e-9, "0.000000001"},
              {0.1 + 0.2, "0.3"}};
  for (const auto &r : rows) EXPECT_EQ(ToleranceText(r.value), r.text) << r.value;
  // What is shown reads back as the value.
  for (double v : {0.01, 0.0005, 0.003, 0.125}) {
    double back = -1;
    ASSERT_TRUE(ParseStockTolerance(ToleranceText(v), &back, nullptr));
    EXPECT_DOUBLE_EQ(back, v);
  }
}

// The extension matches without regard to case, is appended after a different extension, ignores
// dots in folders, and a bare ".stl" is kept.
TEST(ExportFormats, FileNamesGetTheFormatsExtension) {
  const struct {
    const char *name, *path, *extension, *expected;
  } rows[] = {
      {"none", "stock", ".stl", "stock.stl"},
      {"already", "out/stock.stl", ".stl", "out/stock.stl"},
      {"other letter case", "STOCK.STL", ".stl", "STOCK.STL"},
      {"another extension", "stock.dat", ".stl", "stock.dat.stl"},
      {"a dotted folder", "v1.stl/stock", ".stl", "v1.stl/stock.stl"},
      {"the extension alone is kept", "out/.stl", ".stl", "out/.stl"},
      {"nothing typed", "", ".stl", ".stl"},
      {"text data", "path", ".otd", "path.otd"},
      {"text data kept", "path.OTD", ".otd", "path.OTD"},
  };
  for (const auto &r : rows) EXPECT_EQ(PathWithExtension(r.path, r.extension), r.expected) << r.name;
}

// Three significant digits: 99949 gives 99.9 kB, 99950 rounds to 100 kB, and 999500 rolls over to
// 1.0 MB.
TEST(ExportFormats, SizesInWords) {
  const struct {
    long long bytes;
    const char *text;
  } rows[] = {
      {0, "0 bytes"},           {999, "999 bytes"},  {1000, "1.0 kB"},
      {99949, "99.9 kB"},       {99950, "100 kB"},   {999499, "999 kB"},
      {999500, "1.0 MB"},       {4500000, "4.5 MB"}, {84 + 50 * 1500000LL, "75.0 MB"},
      {2500000000LL, "2.5 GB"},
  };
  for (const auto &r : rows) EXPECT_EQ(ByteSizeText(r.bytes), r.text) << r.bytes;
  // An 84-byte header plus 50 bytes per triangle: 3 triangles give 84+150 = 234.
  EXPECT_EQ(BinaryStlBytes(0), 84);
  EXPECT_EQ(BinaryStlBytes(3), 234);
}

// The dialog's note of the exact mesh's size is never below the real mesh's count and
// not far above it.
TEST(ExportFormats, TheExactTriangleCountBoundsTheRealMesh) {
  // Sizes from 2 x 2 up to 200 x 150 over a wavy surface between 4 and 6.
  const struct { int width, height; } sizes[] = {{2, 2}, {3, 5}, {40, 30}, {200, 150}};
  for (const auto &s : sizes) {
    std::vector<float> heights(static_cast<size_t>(s.width) * s.height);
    for (int r = 0; r < s.height; ++r)
      for (int c = 0; c < s.width; ++c)
        heights[static_cast<size_t>(r) * s.width + c] =
            static_cast<float>(5 + std::sin(c * 0.7) * std::cos(r));
    kerfo::HeightFieldView view;
    view.width = s.width, view.height = s.height;
    view.stepX = 0.5, view.stepY = 0.25;
    view.bottomZ = 0;
    // Each row is a pointer into the row-major vector at r*width.
    view.row = [&](int r) { return heights.data() + static_cast<size_t>(r) * s.width; };
    kerfo::StockMeshOptions options;
    options.detail = kerfo::StockMeshDetail::Exact;
    const kerfo::StockMeshResult mesh = kerfo::BuildStockMesh(view, options);
    ASSERT_TRUE(mesh.ok) << mesh.error;
    const long long n = static_cast<long long>(mesh.mesh.triangles.size());
    const long long bound = ExactStockTriangles(s.width, s.height);
    EXPECT_GE(bound, n) << s.width << " x " << s.height;
    // The slack is at most 4(width+height); for 40 x 30 that is 280 triangles.
    EXPECT_LE(bound, n + 4LL * (s.width + s.height)) << s.width << " x " << s.height;
  }
  // A single column has no cell to triangulate, so the count is 0.
  EXPECT_EQ(ExactStockTriangles(1, 10), 0);
}
