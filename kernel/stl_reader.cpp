// STL files, ASCII and binary.
#include "kernel/stl_reader.h"

#include "kernel/data_file.h"
#include "kernel/data_stream.h"
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "kernel/log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Collinear within float precision: |e1 x e2|^2 <= kCollinear |e1|^2 |e2|^2, that is the
// sine of the corner angle is below about 1e-7. Relative, so small facets of models in
// metres count as well as large ones in millimetres.
constexpr double kCollinear = 1e-14;
constexpr size_t kMaxLine = 1023;

struct StlBuilder {
  GeomPolygon *polys = nullptr;
  long facets = 0;
  long dropped = 0;
  long malformed = 0;
  bool truncated = false; // the input ended inside a facet, or before the facets its header announced

  // Corners in file order A, B, C.
  void Add(const float corner[3][3]) {
    double p[3][3];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        p[i][k] = corner[i][k];
        if (!std::isfinite(p[i][k])) {
          ++dropped;
          return;
        }
      }
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k) {
      e1[k] = p[1][k] - p[0][k];
      e2[k] = p[2][k] - p[0][k];
    }
    double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                   e1[0] * e2[1] - e1[1] * e2[0]};
    double cross2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    double ref =
        (e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]) * (e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
    if (!(cross2 > 0) || cross2 <= kCollinear * ref) {
      ++dropped;
      return;
    }
    // Corners in the order A, C, B.
    GeomVertex *b = NewVertex(nullptr);
    GeomVertex *cv = NewVertex(b);
    GeomVertex *a = NewVertex(cv);
    memcpy(a->coord, p[0], sizeof a->coord);
    memcpy(b->coord, p[1], sizeof b->coord);
    memcpy(cv->coord, p[2], sizeof cv->coord);
    GeomPolygon *poly = NewPolygon(0, a, nullptr);
    if (!UpdatePolygonPlane(poly)) {
      FreePolygon(poly);
      ++dropped;
      return;
    }
    FillVertexNormals(poly->plane, poly);
    if (CircularPolygons()) b->next = a;
    poly->next = polys;
    polys = poly;
    ++facets;
  }
};

uint32_t LittleEndian32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float LittleEndianFloat(const unsigned char *p) {
  uint32_t bits = LittleEndian32(p);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Decides whether an STL input that is not known to be binary is binary.
bool LooksBinary(DataStream *s) {
  size_t avail = DataStreamFill(s, 512);
  const unsigned char *p = s->in + s->inPos;
  if (avail >= 84 && s->sizeHint >= 84 && DataStreamOffset(s) == 0) {
    uint64_t count = LittleEndian32(p + 80);
    if (static_cast<uint64_t>(s->sizeHint) == 84 + 50 * count) return true;
  }
  size_t i = 0;
  while (i < avail && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
  if (avail - i < 5 || strncasecmp(reinterpret_cast<const char *>(p + i), "solid", 5) != 0) return true;
  for (size_t k = i; k < avail; ++k)
    if (p[k] < 32 && p[k] != '\t' && p[k] != '\r' && p[k] != '\n') return true;
  return false;
}

void ReadBinary(DataStream *s, StlBuilder &out) {
  if (DataStreamFill(s, 84) < 84) return;
  uint32_t count = LittleEndian32(s->in + s->inPos + 80);
  s->inPos += 84;
  KernelInfo("%u triangles in STL binary file\n", count);
  // A trailing incomplete record is dropped; fewer records than the header announces
  // make the file truncated (reported), more are read.
  uint64_t records = 0;
  while (DataStreamFill(s, 50) >= 50) {
    ++records;
    const unsigned char *r = s->in + s->inPos + 12; // the facet normal is not used
    float corner[3][3];
    for (int i = 0; i < 9; ++i) corner[i / 3][i % 3] = LittleEndianFloat(r + 4 * i);
    out.Add(corner);
    s->inPos += 50;
  }
  if (records < count) out.truncated = true;
}

// The next line without its end (at most kMaxLine characters kept; the rest of a longer
// line is skipped). False at the end of the input.
bool NextLine(DataStream *s, char *line) {
  size_t n = 0;
  bool any = false;
  for (;;) {
    if (s->inPos >= s->inLen && DataStreamFill(s, 1) == 0) break;
    any = true;
    const unsigned char *start = s->in + s->inPos;
    size_t avail = s->inLen - s->inPos;
    const void *nl = memchr(start, '\n', avail);
    size_t take = nl ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - start) : avail;
    size_t keep = std::min(take, kMaxLine - n);
    memcpy(line + n, start, keep);
    n += keep;
    s->inPos += take;
    if (nl) {
      s->inPos++;
      s->line++;
      break;
    }
  }
  line[n] = '\0';
  return any;
}

bool Contains(const char *line, const char *word) { return strcasestr(line, word) != nullptr; }

// A line that begins a facet ("facet normal ...", "outer loop"), not one that ends it.
bool OpensFacet(const char *line) {
  return (Contains(line, "facet") && !Contains(line, "endfacet")) ||
         (Contains(line, "loop") && !Contains(line, "endloop"));
}

// A float in the C locale; not-finite values and junk are refused.
bool ParseFloat(const char *&p, float *v) {
  while (*p == ' ' || *p == '\t') ++p;
  const char *first = *p == '+' ? p + 1 : p;
  if (!((*first >= '0' && *first <= '9') || *first == '.' || *first == '-')) return false;
  auto res = std::from_chars(first, first + strlen(first), *v, std::chars_format::general);
  if (res.ec != std::errc() || !std::isfinite(*v)) return false;
  p = res.ptr;
  return true;
}

// " vertex %f %f %f"
bool ParseVertex(const char *line, float v[3]) {
  const char *p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (strncasecmp(p, "vertex", 6) != 0) return false;
  p += 6;
  return ParseFloat(p, &v[0]) && ParseFloat(p, &v[1]) && ParseFloat(p, &v[2]);
}

void ReadText(DataStream *s, StlBuilder &out) {
  char line[kMaxLine + 1];
  bool found = false;
  while (NextLine(s, line))
    if (Contains(line, "facet")) {
      found = true;
      break;
    }
  if (!found) return;
  for (;;) {
    // The facet normal on the current line is not used. The end of the input after a
    // facet was begun (and before its first vertex) cuts that facet off.
    bool opened = OpensFacet(line);
    found = false;
    while (NextLine(s, line)) {
      if (Contains(line, "vertex")) {
        found = true;
        break;
      }
      opened = opened || OpensFacet(line);
    }
    if (!found) {
      out.truncated = opened;
      return;
    }
    float corner[3][3];
    int badLine = ParseVertex(line, corner[0]) ? 0 : s->line - 1;
    for (int i = 1; i < 3; ++i) {
      if (!NextLine(s, line)) { // a facet that the end interrupts is dropped
        out.truncated = true;
        return;
      }
      if (!ParseVertex(line, corner[i]) && !badLine) badLine = s->line - 1;
    }
    if (!badLine) {
      out.Add(corner);
    } else {
      if (!out.malformed) KernelWarning("\n%s, STL line %d\n", "Malformed vertex", badLine);
      ++out.malformed;
      ++out.dropped;
    }
    found = false;
    while (NextLine(s, line))
      if (Contains(line, "facet") || Contains(line, "normal")) {
        found = true;
        break;
      }
    if (!found) return;
  }
}

} // namespace

GeomObject *ReadStlStream(DataStream *s, bool binary) {
  if (!s) return nullptr;
  StlBuilder out;
  if (binary || LooksBinary(s))
    ReadBinary(s, out);
  else
    ReadText(s, out);
  const char *path = s->path.empty() ? "-" : s->path.c_str();
  if (out.truncated)
    LogMessage(LOG_WARNING,
               "STL file \"%s\" ends inside a facet or before all its facets: it may be truncated\n", path);
  if (out.dropped)
    LogMessage(LOG_WARNING, "STL file \"%s\": %ld degenerate or malformed facets dropped\n", path,
               out.dropped);
  if (!out.polys) {
    KernelWarning("Empty STL file, can be a binary/text STL problem?\n");
    LogMessage(LOG_ERROR, "Cannot read STL file \"%s\": no facet found\n", path);
    return nullptr;
  }
  GeomObject *obj = NewPolygonObject(out.polys);
  SetObjectName(obj, "STL");
  return obj;
}

GeomObject *ReadStlFile(const char *path, bool binary) {
  DataStream s;
  if (!OpenInputStream(&s, path)) {
    CloseInputStream(&s);
    char text[1200];
    snprintf(text, sizeof text, "Cannot open STL file \"%s\", exit", path ? path : "");
    KernelWarning("\n%s, STL line %d\n", text, 0);
    return nullptr;
  }
  GeomObject *obj = ReadStlStream(&s, binary || IsBinaryName(path));
  CloseInputStream(&s);
  return obj;
}
