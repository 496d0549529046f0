/*
 * Reads the image and movie files that objects name in "ptexture" and "pmovie", caches them by
 * file name and records them on each object as hidden attributes; BindTexture later turns a
 * prepared image into an OpenGL texture. The Prepare functions must run first, since BindTexture
 * finds the image only through the "_ImageTexture" attribute they set, and both Prepare functions
 * return at once on an object already handled. Cached values are held by shared pointers, and
 * entries that are replaced or cleared move to a retired list, so raw pointers stored on objects
 * stay valid. One flag mirrors whether 2D texturing is on; BindTexture sets it and EndTexture
 * clears it.
 */
#include "view/texture.h"

#include "kernel/attributes.h"
#include "kernel/cnum.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

// Mirrors GL_TEXTURE_2D as last set by BindTexture or EndTexture.
bool gTexturing = false;
// Counts attempts to read an image or movie file, whether they succeed or fail; cache hits add
// nothing.
int gFilesRead = 0;

// A file-keyed store that frees nothing while the process runs: objects hold raw pointers into it,
// so any value that put or clear pushes out is kept in `retired`.
template <class T> struct Cache {
  std::map<std::string, std::shared_ptr<T>> entries;
  std::vector<std::shared_ptr<T>> retired; // replaced or forgotten, still referenced by objects
  void put(const std::string &key, std::shared_ptr<T> value) {
    auto it = entries.find(key);
    // Replacing a key, as a fresh read does, must not free the old value, because objects may
    // still point at it.
    if (it != entries.end()) retired.push_back(it->second);
    entries[key] = std::move(value);
  }
  T *get(const std::string &key) {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : it->second.get();
  }
  void clear() {
    for (auto &e : entries) retired.push_back(e.second);
    entries.clear();
  }
};

Cache<RgbImage> gImages;
Cache<MovieFrames> gMovies;

// Accepts a token only when ParsePlainDouble used every character, so "2x" and "" both fail.
bool ParseNumber(const std::string &token, double *v) {
  const size_t n = ParsePlainDouble(token.c_str(), v);
  return n > 0 && n == token.size();
}

// Planar texture coordinates for the vertices of a Polygon object that have none: the
// two axes of the largest extents, each mapped from the box onto 0..scale.
void GivePolygonUV(GeomObject *obj, double sx, double sy) {
  // Only Poly objects in Polygon form get coordinates.
  if (obj->kind != ObjKind::Poly || PolyObjectForm(obj) != PolyForm::Polygon) return;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  // A vertex list may close back on its first vertex, so each loop stops there as well as at a
  // null next.
  for (GeomPolygon *p = obj->u.polys; p; p = p->next)
    for (GeomVertex *v = p->vertices; v; v = v->next) {
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], v->coord[k]);
        hi[k] = std::max(hi[k], v->coord[k]);
      }
      if (v->next == p->vertices) break;
    }
  // The axis with the smallest extent is dropped, and ties keep the lower axis. Extents x 10, y 0,
  // z 5 give drop = 1, a = 0, b = 2, so u follows x and v follows z.
  int drop = 0;
  for (int k = 1; k < 3; ++k)
    if (hi[k] - lo[k] < hi[drop] - lo[drop]) drop = k;
  const int a = drop == 0 ? 1 : 0, b = drop == 2 ? 1 : 2;
  auto coord = [&](const GeomVertex *v, int axis, double s) {
    double ext = hi[axis] - lo[axis];
    // A flat axis gives 0 rather than dividing by zero. Otherwise lo maps to 0 and hi maps to s: x
    // = 3 in 2..6 with s = 2 gives 0.5.
    return ext > 0 ? s * (v->coord[axis] - lo[axis]) / ext : 0.0;
  };
  for (GeomPolygon *p = obj->u.polys; p; p = p->next)
    for (GeomVertex *v = p->vertices; v; v = v->next) {
      // Existing "uvvals" are kept; only vertices without them are filled in.
      if (!FindAttr(v->attrs, "uvvals")) SetUVAttr(&v->attrs, "uvvals", coord(v, a, sx), coord(v, b, sy));
      if (v->next == p->vertices) break;
    }
}

const char *ObjectName(const GeomObject *obj) { return obj->name ? obj->name : ""; }

// The image a texture text names, read or taken from the cache; transposed copies are
// cached under their own key.
RgbImage *LoadImage(const TextureSpec &spec) {
  // Transposed copies get a key that differs from the plain file's, so both can be cached at once.
  // The literal is split so that the hex escape ends before the 'f'.
  const std::string key = spec.file + (spec.transpose ? "\x01"
                                                        "f"
                                                      : "");
  // With `fresh` the lookup is skipped, but the new read still replaces the cache entry.
  if (!spec.fresh)
    if (RgbImage *hit = gImages.get(key)) return hit;
  // This type check comes before the counter, so a name of unknown type never counts as a read.
  if (ImageTypeOfName(spec.file) == IMAGE_UNKNOWN) {
    LogMessage(LOG_WARNING, "Texture file \"%s\" must be image of type 'rle', 'ppm', 'gif' or 'png'\n",
               spec.file.c_str());
    return nullptr;
  }
  auto image = std::make_shared<RgbImage>();
  std::string error;
  ++gFilesRead;
  // A failed read caches nothing and logs nothing here; the caller logs the warning.
  if (!ReadImageFile(spec.file, image.get(), &error)) return nullptr;
  if (spec.transpose) TransposeImage(image.get());
  // The raw pointer is taken before the shared pointer moves into the cache, which keeps the image
  // alive.
  RgbImage *raw = image.get();
  gImages.put(key, std::move(image));
  return raw;
}

} // namespace

// Starts from a default TextureSpec, so any field the text leaves out keeps its default.
bool ParseTextureSpec(const std::string &text, TextureSpec *spec) {
  *spec = TextureSpec{};
  const size_t comma = text.find(',');
  // The file is everything before the first comma, trimmed of blanks and tabs; a text with no
  // comma is the file alone.
  std::string file = comma == std::string::npos ? text : text.substr(0, comma);
  const size_t b = file.find_first_not_of(" \t"), e = file.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  spec->file = file.substr(b, e - b + 1);
  if (comma == std::string::npos) return true;
  // Options: letters f / n, an optional "S" marker and up to three numbers, separated by
  // blanks or commas.
  std::string options = text.substr(comma + 1);
  // Commas and tabs become blanks so the stream splits on all three: "wood.png, 2, 3" yields the
  // tokens "2" and "3".
  for (char &c : options)
    if (c == ',' || c == '\t') c = ' ';
  std::istringstream in(options);
  std::string token;
  std::vector<double> numbers;
  while (in >> token) {
    double v;
    // An "S" or "s" joined to a number, as in "S2", counts as that number; a lone "S" falls
    // through to the letter loop.
    if ((token[0] == 'S' || token[0] == 's') && token.size() > 1 && ParseNumber(token.substr(1), &v)) {
      numbers.push_back(v);
      continue;
    }
    if (ParseNumber(token, &v)) {
      numbers.push_back(v);
      continue;
    }
    // A token that is not a number is read letter by letter, so "fn" sets both flags, and any
    // other letter rejects the whole text.
    for (char c : token) {
      if (c == 'f' || c == 'F')
        spec->transpose = true;
      else if (c == 'n' || c == 'N')
        spec->fresh = true;
      else if (c != 'S' && c != 's')
        return false;
    }
  }
  // Zero, two or three numbers are allowed: the first two are the scales and the third goes to
  // `extra`.
  if (numbers.size() == 1 || numbers.size() > 3) return false;
  if (numbers.size() >= 2) {
    spec->scaleX = numbers[0];
    spec->scaleY = numbers[1];
  }
  if (numbers.size() == 3) spec->extra = numbers[2];
  return true;
}

// Starts from an empty MovieFrames.
bool ReadMovieFile(const std::string &path, MovieFrames *movie, std::string *error) {
  *movie = MovieFrames{};
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open";
    return false;
  }
  const size_t slash = path.find_last_of('/');
  // The folder keeps its trailing slash so a relative frame name can be appended directly; without
  // a slash, names resolve against the current directory.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the carriage return left by CRLF line endings before trimming.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    line = line.substr(b, line.find_last_not_of(" \t") - b + 1);
    std::istringstream words(line);
    std::string first;
    words >> first;
    // Only the three words after "times" are read, and each must parse completely.
    if (first == "times") {
      std::string t[3];
      if (!(words >> t[0] >> t[1] >> t[2]) || !ParseNumber(t[0], &movie->times[0]) ||
          !ParseNumber(t[1], &movie->times[1]) || !ParseNumber(t[2], &movie->times[2])) {
        *error = "bad times";
        return false;
      }
    } else if (first == "restart") {
      movie->restart = true;
    } else {
      RgbImage frame;
      // Any other line, spaces included, is one frame file name; a leading '/' marks it as
      // absolute.
      const std::string name = line[0] == '/' ? line : folder + line;
      if (!ReadImageFile(name, &frame, error)) return false;
      const RgbImage *first = movie->frames.empty() ? nullptr : &movie->frames.front();
      // Every frame is compared with the first frame, so one mismatch in width, height or alpha
      // fails the whole movie.
      if (first &&
          (first->width != frame.width || first->height != frame.height || first->alpha != frame.alpha)) {
        *error = "frames differ in size";
        return false;
      }
      movie->frames.push_back(std::move(frame));
    }
  }
  if (movie->frames.empty()) {
    *error = "no frames";
    return false;
  }
  return true;
}

// Worked example: 5000 by 300 gives 4096 by 256, and since 4096 is 3380 or more both are halved
// once, giving 2048 by 128.
void TextureTargetSize(int width, int height, int *targetWidth, int *targetHeight) {
  // Doubles p while the next power still fits: for n = 5, p goes 1, 2, 4 and stops because 4 > 5 /
  // 2. Sides below 1 are treated as 1.
  auto floorPow2 = [](int n) {
    int p = 1;
    while (p <= n / 2) p *= 2;
    return p;
  };
  int w = floorPow2(std::max(width, 1)), h = floorPow2(std::max(height, 1));
  while (w >= 3380 || h >= 3380) {
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  *targetWidth = w;
  *targetHeight = h;
}

// A prepared object returns true at once, so each object reads its file at most once.
bool PrepareImageTexture(GeomObject *obj) {
  const char *text = GetStrAttr(obj->attrs, "ptexture");
  if (!text || !*text) return false;
  if (FindAttr(obj->attrs, "_ImageTexture")) return true;
  TextureSpec spec;
  if (!ParseTextureSpec(text, &spec)) {
    LogMessage(LOG_WARNING, "Failed to parse texture mapping image file \"%s\".  Texture ignored\n", text);
    return false;
  }
  RgbImage *image = LoadImage(spec);
  if (!image) {
    LogMessage(LOG_WARNING, "Failed to read texture mapping image file \"%s\".  Texture ignored\n",
               spec.file.c_str());
    // With "ptexture" removed, later calls return false at once instead of trying the read again.
    RemoveAttr(&obj->attrs, "ptexture");
    return false;
  }
  SetRefPtrAttr(&obj->attrs, "_ImageTexture", image);
  SetIntAttr(&obj->attrs, "_ImageWidth", image->width);
  SetIntAttr(&obj->attrs, "_ImageHeight", image->height);
  SetIntAttr(&obj->attrs, "_ImageAlpha", image->alpha ? 1 : 0);
  SetRealAttr(&obj->attrs, "_ImageScaleX", spec.scaleX);
  SetRealAttr(&obj->attrs, "_ImageScaleY", spec.scaleY);
  GivePolygonUV(obj, spec.scaleX, spec.scaleY);
  return true;
}

// A stored texture id above zero means the image is already uploaded, so it is only bound again.
bool BindTexture(GeomObject *obj) {
  const int id = GetIntAttr(obj->attrs, "_ImageTexID");
  if (id > 0) {
    glEnable(GL_TEXTURE_2D);
    gTexturing = true;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(id));
    return true;
  }
  auto *image = static_cast<RgbImage *>(GetRefPtrAttr(obj->attrs, "_ImageTexture"));
  // Nothing is uploaded for an object that PrepareImageTexture has not set up, or whose image has
  // no pixels.
  if (!image || image->pixels.empty()) return false;
  int tw, th;
  TextureTargetSize(image->width, image->height, &tw, &th);
  const GLenum format = image->alpha ? GL_RGBA : GL_RGB;
  // Rows are tightly packed bytes; alignment 1 stops OpenGL from expecting padded rows, since an
  // RGB row of 5 pixels is 15 bytes, not 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<unsigned char> scaled;
  const unsigned char *pixels = image->pixels.data();
  int w = image->width, h = image->height;
  if (tw != w || th != h) {
    scaled.resize(static_cast<size_t>(tw) * th * image->channels());
    // gluScaleImage returns 0 on success; on failure the image is uploaded at its own size.
    if (gluScaleImage(format, w, h, GL_UNSIGNED_BYTE, pixels, tw, th, GL_UNSIGNED_BYTE, scaled.data()) == 0) {
      pixels = scaled.data();
      w = tw;
      h = th;
    }
  }
  glEnable(GL_TEXTURE_2D);
  gTexturing = true;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // The id is stored right after it is created, so the next call only binds it.
  SetIntAttr(&obj->attrs, "_ImageTexID", static_cast<int>(tex));
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
  // Repeat wrapping lets coordinates beyond 1, which scales above 1 produce, tile the image.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Only level 0 is loaded, so the minifying filter must not use mipmaps; otherwise the texture
  // would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // Modulate multiplies each texel by the lit colour, so lighting still shades the texture.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  return true;
}

// Follows the same steps as PrepareImageTexture, but the transposed movie is copied from the
// cached one rather than read again.
bool PrepareMovieTexture(GeomObject *obj) {
  const char *text = GetStrAttr(obj->attrs, "pmovie");
  if (!text || !*text) return false;
  if (FindAttr(obj->attrs, "_MovieTexture")) return true;
  TextureSpec spec;
  if (!ParseTextureSpec(text, &spec)) {
    LogMessage(LOG_WARNING, "Failed to parse texture mapping movie file \"%s\".  Movie ignored\n", text);
    return false;
  }
  bool transpose = spec.transpose;
  const std::string key = spec.file;
  MovieFrames *movie = spec.fresh ? nullptr : gMovies.get(key);
  if (!movie) {
    auto read = std::make_shared<MovieFrames>();
    std::string error;
    ++gFilesRead;
    if (!ReadMovieFile(spec.file, read.get(), &error)) {
      LogMessage(LOG_WARNING, "Failed to read texture mapping movie file \"%s\".  Movie ignored\n",
                 spec.file.c_str());
      RemoveAttr(&obj->attrs, "pmovie");
      return false;
    }
    movie = read.get();
    gMovies.put(key, std::move(read));
  }
  if (transpose) {
    // Transposing needs the first frame's height to be a multiple of 4; otherwise a warning is
    // logged and the movie is used untransposed.
    if (movie->frames.front().height % 4 != 0) {
      LogMessage(LOG_WARNING, "Image height no aligned 4 - flipping movie of object \"%s\" ignored\n",
                 ObjectName(obj));
    } else {
      // A transposed movie is its own cache entry.
      const std::string flippedKey = key + "\x01"
                                           "f";
      MovieFrames *flipped = spec.fresh ? nullptr : gMovies.get(flippedKey);
      if (!flipped) {
        // The copy leaves the plain movie in the cache unchanged for objects that do not ask for
        // transposing.
        auto copy = std::make_shared<MovieFrames>(*movie);
        for (RgbImage &f : copy->frames) TransposeImage(&f);
        flipped = copy.get();
        gMovies.put(flippedKey, std::move(copy));
      }
      movie = flipped;
    }
  }
  const RgbImage &frame = movie->frames.front();
  SetRefPtrAttr(&obj->attrs, "_MovieTexture", movie);
  SetIntAttr(&obj->attrs, "_MovieWidth", frame.width);
  SetIntAttr(&obj->attrs, "_MovieHeight", frame.height);
  SetIntAttr(&obj->attrs, "_MovieAlpha", frame.alpha ? 1 : 0);
  SetIntAttr(&obj->attrs, "_MovieRestart", movie->restart ? 1 : 0);
  // The times stay off the object when all three are zero, for example when the file has no
  // "times" line.
  if (movie->times[0] != 0 || movie->times[1] != 0 || movie->times[2] != 0)
    SetObjAttr(&obj->attrs, "_MovieTimes", NewPointObject(movie->times[0], movie->times[1], movie->times[2]));
  SetRealAttr(&obj->attrs, "_MovieScaleX", spec.scaleX);
  SetRealAttr(&obj->attrs, "_MovieScaleY", spec.scaleY);
  GivePolygonUV(obj, spec.scaleX, spec.scaleY);
  return true;
}

void EndTexture() {
  glDisable(GL_TEXTURE_2D);
  gTexturing = false;
}

bool TexturingOn() { return gTexturing; }

// The image's scales win when an object has both; whether the X scale is present decides.
bool TextureScales(const GeomObject *obj, double *scaleX, double *scaleY) {
  const char *names[2][2] = {{"_ImageScaleX", "_ImageScaleY"}, {"_MovieScaleX", "_MovieScaleY"}};
  for (const auto &n : names) {
    if (!FindAttr(obj->attrs, n[0])) continue;
    *scaleX = GetRealAttr(obj->attrs, n[0]);
    *scaleY = GetRealAttr(obj->attrs, n[1]);
    return true;
  }
  return false;
}

// Entries move to the retired lists, so pointers already on objects stay valid, and the next
// Prepare call reads the files again.
void ClearImageCache() {
  gImages.clear();
  gMovies.clear();
}

// Includes failed reads, and counts a movie file once rather than once per frame.
int ImageFilesRead() { return gFilesRead; }
