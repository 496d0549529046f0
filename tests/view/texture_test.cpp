// Texture images: the four decoders and their layout, compressed files, the
// specification syntax, texture sizes, the image cache, the messages, and textured
// drawing.
#include "view_fixture.h"

#include "kernel/attributes.h"
#include "kernel/geom_object.h"
#include "test_util.h"
#include "view/image_io.h"
#include "view/object_draw.h"
#include "view/texture.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives posix_spawnp in Gzip the test process's own environment for the gzip child.
extern char **environ;

using kerfo_gl_test::Pixels;
using kerfo_gl_test::Rgb;
using kerfo_test::LogCapture;
using kerfo_test::TempDir;
using kerfo_test::WriteFile;

namespace {

// A 3 x 2 test picture, top row first as files store it: red, green, blue / white,
// black, grey.
const unsigned char kTop[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
const unsigned char kBottom[3][3] = {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}};

// Checks that a decoder stores the picture bottom row first: the file's second row fills pixels 0
// to 2 and its first row pixels 3 to 5. channels() sets the stride, so with RGBA (c = 4) the top
// row's first pixel starts at byte 12.
void ExpectTestPicture(const RgbImage &img, const char *name) {
  ASSERT_EQ(img.width, 3) << name;
  ASSERT_EQ(img.height, 2) << name;
  const int c = img.channels();
  for (int x = 0; x < 3; ++x)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(img.pixels[x * c + k], kBottom[x][k]) << name << ": bottom row first, pixel " << x;
      EXPECT_EQ(img.pixels[(3 + x) * c + k], kTop[x][k]) << name << ": top row, pixel " << x;
    }
}

// A binary P6 file with a comment line in its header, so the decoder has to skip comments. After
// the header come 18 pixel bytes, top row first.
std::string Ppm6() {
  std::string s = "P6\n# a comment\n3 2\n255\n";
  for (const auto *row : {kTop, kBottom})
    for (int x = 0; x < 3; ++x) s.append(reinterpret_cast<const char *>(row[x]), 3);
  return s;
}

// An ASCII P3 file with maxval 15, so the decoder has to rescale. 15 becomes 255, and 8 becomes 8
// * 255 / 15 = 136, which the first test checks.
std::string Ppm3() { return "P3 3 2 15\n15 0 0  0 15 0  0 0 15\n15 15 15  0 0 0  8 8 8\n"; }

void PngAppend(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), n);
}

// RGBA (alpha 255 except the black pixel, 0) or RGB.
std::string Png(bool alpha) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngAppend, nullptr);
  png_set_IHDR(png, info, 3, 2, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are written top row first, as files store them. With alpha, only the black pixel gets 0,
  // and it is the second pixel of the bottom row.
  for (const auto *row : {kTop, kBottom}) {
    std::vector<unsigned char> line;
    for (int x = 0; x < 3; ++x) {
      line.insert(line.end(), row[x], row[x] + 3);
      if (alpha) line.push_back(row[x][0] == 0 && row[x][1] == 0 && row[x][2] == 0 ? 0 : 255);
    }
    png_write_row(png, line.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A GIF of the test picture through a palette; index 4 (black) transparent when asked;
// rows in interlaced order when asked (a taller picture then, to use every pass).
void WriteGif(const std::string &path, bool transparent, bool interlaced, int height = 2) {
  // GIF colour tables hold a power of two entries, so there are eight. Indices 0 to 5 are the
  // picture's colours and 6 and 7 only fill the table.
  const GifColorType colours[8] = {{255, 0, 0}, {0, 255, 0},     {0, 0, 255}, {255, 255, 255},
                                   {0, 0, 0},   {128, 128, 128}, {0, 0, 0},   {0, 0, 0}};
  ColorMapObject *map = GifMakeMapObject(8, colours);
  int err = 0;
  GifFileType *gif = EGifOpenFileName(path.c_str(), false, &err);
  ASSERT_NE(gif, nullptr);
  // Asks for GIF89, which the graphics control extension below needs.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 3, height, 8, 0, map);
  if (transparent) {
    // giflib's field order: disposal 0, no user input, no delay, and palette index 4 (black) as
    // the transparent colour.
    GraphicsControlBlock gcb{0, false, 0, 4};
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
  }
  EGifPutImageDesc(gif, 0, 0, 3, height, interlaced, nullptr);
  // Row r: the top row's colours for even rows, the bottom row's for odd ones; the
  // last row is always the bottom row.
  auto rowOf = [&](int r) {
    // static, because the lambda returns a pointer into these arrays after it has returned.
    static GifPixelType top[3] = {0, 1, 2}, bottom[3] = {3, 4, 5};
    return (r == height - 1 || r % 2 == 1) ? bottom : top;
  };
  std::vector<int> order;
  if (interlaced) {
    // The four interlace passes: every 8th row from 0, every 8th from 4, every 4th from 2, then
    // every 2nd from 1. For height 9 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int r = start[pass]; r < height; r += step[pass]) order.push_back(r);
  } else {
    for (int r = 0; r < height; ++r) order.push_back(r);
  }
  for (int r : order) EGifPutLine(gif, rowOf(r), 3);
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
}

// A Utah RLE picture: RGB, optionally with an alpha channel, runs and literals.
std::string Rle(bool alpha) {
  std::string s;
  auto u8 = [&](int v) { s.push_back(static_cast<char>(v)); };
  // 16-bit header fields are written low byte first.
  auto u16 = [&](int v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  };
  u16(0xCC52);
  // The position fields (0, 0) come first, then the width 3 and the height 2.
  u16(0);
  u16(0);
  u16(3);
  u16(2);
  // 0x4 adds an alpha channel to the RGB data.
  u8(alpha ? 0x4 | 0x2 : 0x2); // no background colour
  u8(3);                       // colours
  u8(8);                       // bits
  u8(0);                       // no colour map
  // The colour map length field, which has no effect without a map.
  u8(0);
  u8(0); // filler of the no-background header
  // Rows bottom up: the bottom row first.
  for (const auto *row : {kBottom, kTop}) {
    for (int c = 0; c < 3; ++c) {
      u8(2); // set colour
      u8(c);
      // A run when all three pixels share this channel's value. The operand 2 is the count minus
      // one. With these rows every colour channel changes along the row, so only the alpha channel
      // takes the run branch.
      if (row[0][c] == row[1][c] && row[1][c] == row[2][c]) {
        u8(6); // a run of three
        u8(2);
        u16(row[0][c]);
      } else {
        u8(5); // three literal bytes, padded to four
        u8(2);
        for (int x = 0; x < 3; ++x) u8(row[x][c]);
        u8(0);
      }
    }
    if (alpha) {
      // Channel byte 255 selects the alpha channel. It gets a run of three at value 200, which the
      // first test reads back at pixels[3].
      u8(2);
      u8(255);
      u8(6);
      u8(2);
      u16(200);
    }
    // Opcode 1 with operand 1 moves on one line before the next row's channels.
    u8(1); // next line
    u8(1);
  }
  u8(7); // end
  u8(0);
  return s;
}

void Gzip(const std::string &from, const std::string &to) {
  // The parent's copies of both files become the child's stdin and stdout through the dup2 actions
  // below.
  int in = open(from.c_str(), O_RDONLY), out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  const char *argv[] = {"gzip", "-c", nullptr};
  pid_t pid;
  // gzip is found on PATH and started with a plain argument vector, so no shell ever sees the file
  // names.
  ASSERT_EQ(posix_spawnp(&pid, "gzip", &fa, nullptr, const_cast<char *const *>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's descriptors are closed once the child holds its own copies.
  close(in);
  close(out);
  int status;
  // Waits for gzip to finish, so the .gz file is complete before the test reads it.
  waitpid(pid, &status, 0);
}

const unsigned char *Bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

TEST(ImageFiles, EveryDecoderGivesBottomRowFirst) {
  TempDir dir;
  std::string error;
  RgbImage img;
  ASSERT_TRUE(DecodePPM(Bytes(Ppm6()), Ppm6().size(), &img, &error)) << error;
  ExpectTestPicture(img, "P6");
  ASSERT_TRUE(DecodePPM(Bytes(Ppm3()), Ppm3().size(), &img, &error)) << error;
  // In P3 the grey pixel comes out as 136 (8 of 15 scaled), not 128.
  EXPECT_EQ(img.pixels[2 * 3], 136) << "8 of 15 scaled to 0..255";
  // Bytes 6 to 8 are the third pixel of the bottom row, which is stored first at 3 channels.
  // Setting them to 128 lets the shared picture check pass.
  img.pixels[2 * 3] = img.pixels[2 * 3 + 1] = img.pixels[2 * 3 + 2] = 128;
  ExpectTestPicture(img, "P3");
  for (bool alpha : {false, true}) {
    const std::string png = Png(alpha);
    ASSERT_TRUE(DecodePNG(Bytes(png), png.size(), &img, &error)) << error;
    ExpectTestPicture(img, alpha ? "PNG with alpha" : "PNG");
    EXPECT_EQ(img.alpha, alpha);
    if (alpha) {
      // Byte 7 is the alpha of the bottom row's second pixel, the black one.
      EXPECT_EQ(img.pixels[1 * 4 + 3], 0) << "the black pixel is transparent";
      EXPECT_EQ(img.pixels[0 * 4 + 3], 255);
    }
    const std::string rle = Rle(alpha);
    ASSERT_TRUE(DecodeRLE(Bytes(rle), rle.size(), &img, &error)) << error;
    ExpectTestPicture(img, alpha ? "RLE with alpha" : "RLE");
    if (alpha) {
      EXPECT_EQ(img.pixels[3], 200);
    }
    // Each iteration uses its own file name.
    const std::string gifPath = dir.file(alpha ? "t.gif" : "o.gif");
    WriteGif(gifPath, alpha, false);
    ASSERT_TRUE(ReadImageFile(gifPath, &img, &error)) << error;
    ExpectTestPicture(img, alpha ? "GIF with transparency" : "GIF");
    if (alpha) {
      EXPECT_EQ(img.pixels[1 * 4 + 3], 0);
      EXPECT_EQ(img.pixels[0 * 4 + 3], 255);
    }
  }
  // An interlaced GIF of 9 rows: even rows top colours, odd rows and the last bottom ones.
  WriteGif(dir.file("i.gif"), false, true, 9);
  ASSERT_TRUE(ReadImageFile(dir.file("i.gif"), &img, &error)) << error;
  ASSERT_EQ(img.height, 9);
  // File row r lands at image row 8 - r, because the image is stored bottom up, and each row is 3
  // pixels of 3 channels. Green tells the two rows apart: 255 for the bottom row's white, 0 for
  // the top row's red.
  for (int fileRow = 0; fileRow < 9; ++fileRow) {
    const bool bottomColours = fileRow == 8 || fileRow % 2 == 1;
    const unsigned char *px = &img.pixels[static_cast<size_t>(8 - fileRow) * 3 * 3];
    EXPECT_EQ(px[0], bottomColours ? 255 : 255) << fileRow;
    EXPECT_EQ(px[1], bottomColours ? 255 : 0) << "row " << fileRow << " in its place";
  }
}

TEST(ImageFiles, CompressedFilesAreReadThroughGzip) {
  TempDir dir;
  WriteFile(dir.file("p.ppm"), Ppm6());
  Gzip(dir.file("p.ppm"), dir.file("p.ppm.gz"));
  RgbImage img;
  std::string error;
  ASSERT_TRUE(ReadImageFile(dir.file("p.ppm.gz"), &img, &error)) << error;
  ExpectTestPicture(img, "ppm.gz");
  // A .gz name whose contents are not compressed has to fail, and it has to say why.
  WriteFile(dir.file("bad.ppm.gz"), "not compressed at all");
  EXPECT_FALSE(ReadImageFile(dir.file("bad.ppm.gz"), &img, &error));
  EXPECT_FALSE(error.empty());
  // A name that a shell would act on is just a file name here.
  EXPECT_FALSE(ReadImageFile(dir.file("x; touch pwned.ppm.gz"), &img, &error));
  EXPECT_FALSE(std::filesystem::exists("pwned.ppm.gz"));
}

TEST(ImageFiles, MalformedAndHugeImagesAreRefused) {
  // Each row gives a label, the decoder and the bytes. "RLE bad code" keeps the first 16 bytes of
  // Rle(false), its whole header (five 16-bit fields and six bytes), and then adds opcode 9, which
  // that writer never emits.
  const struct {
    const char *name;
    int type;
    std::string data;
  } rows[] = {
      {"PPM truncated", IMAGE_PPM, "P6 3 2 255\n\x01\x02"},
      {"PPM huge header", IMAGE_PPM, "P6 100000 100000 255\n"},
      {"PPM zero size", IMAGE_PPM, "P6 0 2 255\n"},
      {"PPM bad magic", IMAGE_PPM, "P5 3 2 255\n"},
      {"PPM maxval 0", IMAGE_PPM, "P3 1 1 0\n0 0 0"},
      {"PNG garbage", IMAGE_PNG, "\x89PNG\r\n\x1a\nnot really"},
      {"PNG truncated", IMAGE_PNG, Png(false).substr(0, 40)},
      {"GIF garbage", IMAGE_GIF, "GIF89a\x03"},
      {"RLE short", IMAGE_RLE, "\x52\xcc\x00"},
      {"RLE bad code", IMAGE_RLE, Rle(false).substr(0, 16) + std::string("\x09\x00", 2)},
      {"RLE huge", IMAGE_RLE, std::string("\x52\xcc\0\0\0\0\xff\xff\xff\xff\x02\x03\x08\0\0\0", 16)},
  };
  // Every input has to be refused with a message. The switch sends every type other than PPM, PNG
  // and GIF to the RLE decoder.
  for (const auto &r : rows) {
    RgbImage img;
    std::string error;
    bool ok = false;
    const unsigned char *d = Bytes(r.data);
    switch (r.type) {
    case IMAGE_PPM:
      ok = DecodePPM(d, r.data.size(), &img, &error);
      break;
    case IMAGE_PNG:
      ok = DecodePNG(d, r.data.size(), &img, &error);
      break;
    case IMAGE_GIF:
      ok = DecodeGIF(d, r.data.size(), &img, &error);
      break;
    default:
      ok = DecodeRLE(d, r.data.size(), &img, &error);
    }
    EXPECT_FALSE(ok) << r.name;
    EXPECT_FALSE(error.empty()) << r.name;
  }
}

TEST(Textures, MappingTextSyntax) {
  const double inf = 2.3197171528332553e+25;
  // The expected extra value for rows that give none is this fixed constant, compared exactly.
  const struct {
    const char *text;
    bool ok;
    const char *file;
    bool transpose, fresh;
    double sx, sy, extra;
  } rows[] = {
      {"wood.png", true, "wood.png", false, false, 1, 1, inf},
      {"  wood.png  ", true, "wood.png", false, false, 1, 1, inf},
      {"wood.png, F", true, "wood.png", true, false, 1, 1, inf},
      {"wood.png,n", true, "wood.png", false, true, 1, 1, inf},
      {"wood.png, fN", true, "wood.png", true, true, 1, 1, inf},
      {"wood.png, 2, 3", true, "wood.png", false, false, 2, 3, inf},
      {"wood.png, S 2 3", true, "wood.png", false, false, 2, 3, inf},
      {"wood.png, S 2 3 0.5", true, "wood.png", false, false, 2, 3, 0.5},
      {"wood.png, f, S 0.5 4", true, "wood.png", true, false, 0.5, 4, inf},
      {"wood.png, 2", false, "", false, false, 1, 1, inf},
      {"wood.png, 1 2 3 4", false, "", false, false, 1, 1, inf},
      {"wood.png, x", false, "", false, false, 1, 1, inf},
      {", S 2 3", false, "", false, false, 1, 1, inf},
      {"", false, "", false, false, 1, 1, inf},
  };
  // As the rows show, F and N flags work in either case and may be combined as "fN". Scales come
  // either as two bare numbers or after S with two or three numbers. A single bare number, four
  // numbers, an unknown letter, an empty file name and empty text all fail, and for those rows
  // only the return value is checked.
  for (const auto &r : rows) {
    TextureSpec spec;
    EXPECT_EQ(ParseTextureSpec(r.text, &spec), r.ok) << "'" << r.text << "'";
    if (!r.ok) continue;
    EXPECT_EQ(spec.file, r.file) << r.text;
    EXPECT_EQ(spec.transpose, r.transpose) << r.text;
    EXPECT_EQ(spec.fresh, r.fresh) << r.text;
    EXPECT_EQ(spec.scaleX, r.sx) << r.text;
    EXPECT_EQ(spec.scaleY, r.sy) << r.text;
    EXPECT_EQ(spec.extra, r.extra) << r.text;
  }
}

TEST(Textures, PowerOfTwoSizesNeverBelowOnePixel) {
  const struct {
    int w, h, tw, th;
  } rows[] = {{300, 200, 256, 128}, {4096, 1024, 2048, 512},  {1, 1, 1, 1},
              {5000, 1, 2048, 1},   {8192, 8192, 2048, 2048}, {3379, 3379, 2048, 2048}};
  // The rows show each side rounded down to a power of two, capped at 2048, and never below 1: 300
  // x 200 gives 256 x 128, 3379 gives 2048 and 5000 x 1 gives 2048 x 1.
  for (const auto &r : rows) {
    int tw, th;
    TextureTargetSize(r.w, r.h, &tw, &th);
    EXPECT_EQ(tw, r.tw) << r.w << "x" << r.h;
    EXPECT_EQ(th, r.th) << r.w << "x" << r.h;
  }
}

GeomObject *TexturedSquare(const char *spec) {
  // An 80 x 80 white square at z = 0, with the texture spec text stored under "ptexture".
  GeomObject *obj = SquareObject(10, 10, 90, 90, 0);
  SetRGBAttr(&obj->attrs, 255, 255, 255);
  SetStrAttr(&obj->attrs, "ptexture", spec);
  return obj;
}

TEST(Textures, PreparationCacheAndMessages) {
  TempDir dir;
  // Empties the image cache, so images cached by earlier tests cannot change the read count
  // checked below.
  ClearImageCache();
  WriteFile(dir.file("p.ppm"), Ppm6());
  const std::string spec = dir.file("p.ppm");
  GeomObject *a = TexturedSquare(spec.c_str()), *b = TexturedSquare((spec + ", 2, 3").c_str());
  const int readsBefore = ImageFilesRead();
  ASSERT_TRUE(PrepareImageTexture(a));
  ASSERT_TRUE(PrepareImageTexture(b));
  EXPECT_EQ(ImageFilesRead() - readsBefore, 1) << "two objects, one read";
  // Both objects point to the same cached image, even though their scales differ.
  EXPECT_EQ(GetRefPtrAttr(a->attrs, "_ImageTexture"), GetRefPtrAttr(b->attrs, "_ImageTexture"));
  EXPECT_EQ(GetIntAttr(a->attrs, "_ImageWidth"), 3);
  EXPECT_EQ(GetIntAttr(a->attrs, "_ImageHeight"), 2);
  EXPECT_EQ(GetIntAttr(a->attrs, "_ImageAlpha"), 0);
  EXPECT_EQ(GetRealAttr(b->attrs, "_ImageScaleX"), 2);
  EXPECT_EQ(GetRealAttr(b->attrs, "_ImageScaleY"), 3);
  float *uv = GetUVValues(b->u.polys->vertices->next->next->attrs); // the corner (90, 90)
  ASSERT_NE(uv, nullptr) << "a polygon gets planar texture coordinates";
  // At that corner the planar coordinates equal the spec's scales, 2 and 3.
  EXPECT_FLOAT_EQ(uv[0], 2);
  EXPECT_FLOAT_EQ(uv[1], 3);

  GeomObject *flipped = TexturedSquare((spec + ", F").c_str());
  ASSERT_TRUE(PrepareImageTexture(flipped));
  // F transposes the image, so 3 x 2 becomes 2 x 3.
  EXPECT_EQ(GetIntAttr(flipped->attrs, "_ImageWidth"), 2) << "rows become columns";
  EXPECT_EQ(GetIntAttr(flipped->attrs, "_ImageHeight"), 3);
  GeomObject *fresh = TexturedSquare((spec + ", n").c_str());
  const int readsNow = ImageFilesRead();
  ASSERT_TRUE(PrepareImageTexture(fresh));
  EXPECT_EQ(ImageFilesRead() - readsNow, 1) << "n reads the file afresh";

  LogCapture log;
  GeomObject *bmp = TexturedSquare(dir.file("picture.bmp").c_str());
  // An unsupported extension logs two messages: the list of allowed types and the general read
  // failure.
  EXPECT_FALSE(PrepareImageTexture(bmp));
  EXPECT_EQ(log.count("must be image of type 'rle', 'ppm', 'gif' or 'png'"), 1) << log.all();
  EXPECT_EQ(log.count("Failed to read texture mapping image file"), 1);
  // The failing spec attribute is removed, so later frames do not try to load it again.
  EXPECT_EQ(FindAttr(bmp->attrs, "ptexture"), nullptr) << "not retried every frame";
  GeomObject *missing = TexturedSquare(dir.file("none.png").c_str());
  EXPECT_FALSE(PrepareImageTexture(missing));
  // The count of 2 is cumulative since the capture began, and this is the second read failure.
  EXPECT_EQ(log.count("Failed to read texture mapping image file"), 2);
  // A single bare number is a parse error, like the "wood.png, 2" row of the syntax table.
  GeomObject *bad = TexturedSquare((spec + ", 7").c_str());
  EXPECT_FALSE(PrepareImageTexture(bad));
  EXPECT_EQ(log.count("Failed to parse texture mapping image file"), 1);
  for (GeomObject *o : {a, b, flipped, fresh, bmp, missing, bad}) FreeObject(o);
}

TEST(Textures, Movies) {
  TempDir dir;
  WriteFile(dir.file("f1.ppm"), Ppm6());
  WriteFile(dir.file("f2.ppm"), Ppm6());
  // The movie file holds a comment line, a times line, a restart flag and one frame file name per
  // line.
  WriteFile(dir.file("clip.mov"), "# two frames\ntimes 0 2 0.5\nrestart\nf1.ppm\nf2.ppm\n");
  GeomObject *obj = TexturedSquare("unused.png");
  SetStrAttr(&obj->attrs, "pmovie", (dir.file("clip.mov") + ", S 1 2").c_str());
  ASSERT_TRUE(PrepareMovieTexture(obj));
  auto *movie = static_cast<MovieFrames *>(GetRefPtrAttr(obj->attrs, "_MovieTexture"));
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->frames.size(), 2u);
  EXPECT_EQ(GetIntAttr(obj->attrs, "_MovieWidth"), 3);
  EXPECT_EQ(GetIntAttr(obj->attrs, "_MovieRestart"), 1);
  GeomObject *times = GetObjAttr(obj->attrs, "_MovieTimes");
  ASSERT_NE(times, nullptr);
  // The second value of "times 0 2 0.5".
  EXPECT_EQ(times->u.point[1], 2);
  EXPECT_EQ(GetRealAttr(obj->attrs, "_MovieScaleY"), 2);
  LogCapture log;
  GeomObject *flip = TexturedSquare("unused.png");
  SetObjectName(flip, "CLIP");
  SetStrAttr(&flip->attrs, "pmovie", (dir.file("clip.mov") + ", f").c_str());
  EXPECT_TRUE(PrepareMovieTexture(flip));
  // Flipping is skipped because the frames' height of 2 is not a multiple of 4. The call still
  // succeeds and names the object in its message.
  EXPECT_EQ(log.count("Image height no aligned 4 - flipping movie of object \"CLIP\" ignored"), 1)
      << log.all();
  EXPECT_EQ(GetIntAttr(flip->attrs, "_MovieWidth"), 3) << "the frames stay as read";
  GeomObject *none = TexturedSquare("unused.png");
  SetStrAttr(&none->attrs, "pmovie", dir.file("missing.mov").c_str());
  EXPECT_FALSE(PrepareMovieTexture(none));
  EXPECT_EQ(log.count("Failed to read texture mapping movie file"), 1);
  // As with images, a movie that fails to load loses its attribute.
  EXPECT_EQ(FindAttr(none->attrs, "pmovie"), nullptr);
  for (GeomObject *o : {obj, flip, none}) FreeObject(o);
}

TEST_F(ViewTest, TexturedPolygonShowsItsImage) {
  TempDir dir;
  // Left half red, right half blue: a 2 x 1 image.
  WriteFile(dir.file("rb.ppm"), std::string("P6 2 1 255\n\xff\x00\x00\x00\x00\xff", 17));
  TestScenePage page;
  page.other = TexturedSquare(dir.file("rb.ppm").c_str());
  page.other->next = TexturedSquare(dir.file("rb.ppm").c_str());
  canvas()->setPage(&page);
  canvas()->drawAxes = false;
  // The identity view shows the XY square face on, and FitTo then frames 0 to 100.
  MatIdentity(Camera().ViewMatrix);
  const double lo[3] = {0, 0, 0}, hi[3] = {100, 100, 0};
  FitTo(lo, hi);
  Pixels px = win->render();
  int xl, yl, xr, yr;
  // On the square from 10 to 90, x = 30 lies in the left (red) half of the image and x = 70 in the
  // right (blue) half.
  const double left[3] = {30, 50, 0}, right[3] = {70, 50, 0};
  win->project(left, &xl, &yl);
  win->project(right, &xr, &yr);
  const Rgb l = px.at(xl, yl), r = px.at(xr, yr);
  EXPECT_TRUE(Dominant(l.r, l.g, l.b, 40)) << l.r << "," << l.g << "," << l.b;
  EXPECT_TRUE(Dominant(r.b, r.r, r.g, 40)) << r.r << "," << r.g << "," << r.b;
  const int id1 = GetIntAttr(page.other->attrs, "_ImageTexID"),
            id2 = GetIntAttr(page.other->next->attrs, "_ImageTexID");
  EXPECT_GT(id1, 0);
  EXPECT_GT(id2, 0);
  // One cached file read still gives each object its own OpenGL texture name.
  EXPECT_NE(id1, id2) << "one read, separate OpenGL textures";
  // Drawing a textured object has to leave both GL texturing and the viewer's own flag off
  // afterwards.
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "texturing ends with the object";
  EXPECT_FALSE(TexturingOn());
}

} // namespace
