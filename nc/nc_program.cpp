#include "nc/nc_program.h"

#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/log.h"
#include "nc/nc_dialect.h"
#include "nc/nc_line.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

// A growable array of owned blocks (malloc'ed), for the record pool and the text store.
struct NCBlockList {
  void **items = nullptr;
  int count = 0;
  int capacity = 0;

  bool push(void *block) {
    if (count == capacity) {
      int cap = capacity ? capacity * 2 : 16;
      void **grown = static_cast<void **>(realloc(items, sizeof(void *) * static_cast<size_t>(cap)));
      if (!grown) return false;
      items = grown;
      capacity = cap;
    }
    items[count++] = block;
    return true;
  }
  void release() {
    for (int n = 0; n < count; ++n) free(items[n]);
    free(items);
    *this = NCBlockList();
  }
};

struct NCProgramStore {
  // Motion records come from blocks that double in size (256 .. 8192 records), so
  // that a long program costs a few hundred allocations, not one per line.
  NCBlockList recordBlocks;
  NCMotion *nextRecord = nullptr;
  int recordsLeft = 0;
  int nextBlockRecords = 256;
  size_t recordBytes = 0;

  // Texts are packed into chunks (64 KiB doubling to 1 MiB); a line longer than half
  // a chunk gets a block of its own.
  NCBlockList textBlocks;
  char *nextText = nullptr;
  size_t textLeft = 0;
  size_t nextChunkBytes = 64 * 1024;
  size_t textBytes = 0;

  int failed = 0; // a line could not be stored: the program cannot finish
  NCDialectState dialect;
};

namespace {

constexpr double kNearSame = 1e-5; // positions closer than this count as the same

NCMotion *NewRecord(NCProgramStore *s) {
  if (s->recordsLeft == 0) {
    size_t bytes = sizeof(NCMotion) * static_cast<size_t>(s->nextBlockRecords);
    auto *block = static_cast<NCMotion *>(malloc(bytes));
    if (!block) return nullptr;
    if (!s->recordBlocks.push(block)) {
      free(block);
      return nullptr;
    }
    s->nextRecord = block;
    s->recordsLeft = s->nextBlockRecords;
    s->recordBytes += bytes;
    if (s->nextBlockRecords < 8192) s->nextBlockRecords *= 2;
  }
  --s->recordsLeft;
  return s->nextRecord++;
}

char *StoreText(NCProgramStore *s, const char *text, size_t length) {
  size_t need = length + 1;
  char *dst = nullptr;
  if (need <= s->textLeft) {
    dst = s->nextText;
    s->nextText += need;
    s->textLeft -= need;
  } else if (need > s->nextChunkBytes / 2) {
    dst = static_cast<char *>(malloc(need));
    if (!dst) return nullptr;
    if (!s->textBlocks.push(dst)) {
      free(dst);
      return nullptr;
    }
    s->textBytes += need;
  } else {
    size_t bytes = s->nextChunkBytes;
    auto *chunk = static_cast<char *>(malloc(bytes));
    if (!chunk) return nullptr;
    if (!s->textBlocks.push(chunk)) {
      free(chunk);
      return nullptr;
    }
    s->textBytes += bytes;
    if (s->nextChunkBytes < 1024 * 1024) s->nextChunkBytes *= 2;
    dst = chunk;
    s->nextText = chunk + need;
    s->textLeft = bytes - need;
  }
  memcpy(dst, text, length);
  dst[length] = '\0';
  return dst;
}

bool GrowMotionArray(NCProgram *prog) {
  if (prog->count < prog->capacity) return true;
  if (prog->capacity > INT_MAX / 2) return false;
  int cap = prog->capacity * 2;
  auto **grown =
      static_cast<NCMotion **>(realloc(prog->motions, sizeof(NCMotion *) * static_cast<size_t>(cap)));
  if (!grown) return false;
  prog->motions = grown;
  prog->capacity = cap;
  return true;
}

// The two points at distance sqrt(r2) from (u1, v1) on the line du u + dv v = l, for
// |du| >= |dv| (du not 0): the first has the smaller v. Returns the discriminant
// (negative: there are none).
double ChordCandidates(double u1, double v1, double du, double dv, double l, double r2, double *c1u,
                       double *c1v, double *c2u, double *c2v) {
  double a = 1 + dv * dv / (du * du);
  double b = 2 * (dv * u1 / du - l * dv / (du * du) - v1);
  double c = u1 * u1 + (l / du) * (l / du) + v1 * v1 - 2 * u1 * l / du - r2;
  double disc = b * b - 4 * a * c;
  double root = disc > 0 ? std::sqrt(disc) : 0.0;
  *c1v = (-root - b) / (2 * a);
  *c2v = (root - b) / (2 * a);
  *c1u = (l - *c1v * dv) / du;
  *c2u = (l - *c2v * dv) / du;
  return disc;
}

// The centre of an arc of radius r from (x1, y1) to (x2, y2). Of the two points at
// distance |r| from both ends, a positive r takes the one that makes the arc, in its
// direction (G2 clockwise, G3 counter-clockwise), sweep at most 180 degrees; a
// negative r takes the other. A chord longer than 2|r| only by rounding is a half
// circle. False when the ends coincide in x and y or lie farther apart than 2|r|.
bool RadiusArcCentre(double x1, double y1, double x2, double y2, double r, int code, double *cx, double *cy) {
  double dx = x2 - x1, dy = y2 - y1;
  if (std::fabs(dx) < kNearSame && std::fabs(dy) < kNearSame) return false;
  double l = (x2 * x2 + y2 * y2 - x1 * x1 - y1 * y1) / 2;
  // Both candidates lie on the line dx x + dy y = l; solve along the axis in which the
  // chord is shorter (the other one divides), and swap back.
  double c1x, c1y, c2x, c2y;
  double disc = std::fabs(dy) < std::fabs(dx)
                    ? ChordCandidates(x1, y1, dx, dy, l, r * r, &c1x, &c1y, &c2x, &c2y)
                    : ChordCandidates(y1, x1, dy, dx, l, r * r, &c1y, &c1x, &c2y, &c2x);
  if (!(disc >= 0)) {
    double chord = std::hypot(dx, dy), ar = std::fabs(r);
    if (!(chord - 2 * ar <= std::fmax(1e-6 * ar, 1e-9))) return false;
    *cx = x1 / 2 + x2 / 2; // a half circle written with rounded numbers
    *cy = y1 / 2 + y2 / 2;
    return std::isfinite(*cx) && std::isfinite(*cy);
  }
  // Which side of the chord (start to end) the first candidate lies on: left makes a
  // counter-clockwise arc of at most 180 degrees.
  bool firstOnLeft = dx * (c1y - y1) - dy * (c1x - x1) > 0;
  bool wantLeft = (code == MOTION_G3) != (r < 0);
  bool first = firstOnLeft == wantLeft;
  *cx = first ? c1x : c2x;
  *cy = first ? c1y : c2y;
  return std::isfinite(*cx) && std::isfinite(*cy); // coordinates near the double range overflow
}

// Gives every leading motion whose value is still "not given" (negative) the value.
template <typename T> void BackFill(NCProgram *prog, T NCMotion::*field, T value) {
  for (int n = 0; n < prog->count && prog->motions[n]->*field < 0; ++n) prog->motions[n]->*field = value;
}

} // namespace

void NCWarn(NCProgram *prog, const char *format, ...) {
  if (!prog->messageCallback) return;
  char text[LOG_MESSAGE_MAX];
  va_list args;
  va_start(args, format);
  FormatBounded(text, sizeof text, format, args);
  va_end(args);
  prog->messageCallback(text);
}

NCProgram *NCProgramNew(int tool, int relativeArcCenters, int reverseZ, NCMessageFn messageCallback,
                        double defaultFeed, double defaultSpindleSpeed) {
  auto *prog = static_cast<NCProgram *>(calloc(1, sizeof(NCProgram)));
  if (!prog) return nullptr;
  prog->capacity = 100;
  prog->motions = static_cast<NCMotion **>(malloc(sizeof(NCMotion *) * 100));
  prog->store = new (std::nothrow) NCProgramStore();
  if (!prog->motions || !prog->store) {
    free(prog->motions);
    delete prog->store;
    free(prog);
    return nullptr;
  }
  prog->relativeArcCenters = relativeArcCenters ? 1 : 0;
  prog->reverseZ = reverseZ ? 1 : 0;
  prog->messageCallback = messageCallback;
  prog->defaultFeed = std::fabs(defaultFeed);
  prog->rapidFactor = 1.0;
  prog->unitsFactor = 1.0;

  NCMotion &m = prog->lastMotion;
  m.code = MOTION_NONE;
  m.z = NC_UNKNOWN_Z;
  m.feed = -std::fabs(defaultFeed);
  m.effectiveFeed = m.feed;
  m.spindleSpeed = -std::fabs(defaultSpindleSpeed);
  m.tool = tool == INT_MIN ? INT_MIN + 1 : -std::abs(tool);
  return prog;
}

void NCProgramSetUnits(NCProgram *prog, int units) {
  if (prog) prog->units = (units == 1 || units == 2) ? units : 0;
}

int NCProgramAddLine(NCProgram *prog, const char *text, int lineNumber) {
  return NCProgramAddLineN(prog, text ? text : "", text ? strlen(text) : 0, lineNumber);
}

int NCProgramAddLineN(NCProgram *prog, const char *text, size_t length, int lineNumber) {
  if (!prog) return 0;
  NCProgramStore *s = prog->store;
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  NCMotion *m = (prog->count < INT_MAX && GrowMotionArray(prog)) ? NewRecord(s) : nullptr;
  char *copy = m ? StoreText(s, text, length) : nullptr;
  if (!copy) {
    if (!s->failed)
      NCWarn(prog, "Line %d could not be stored (out of memory); the program is not read", lineNumber);
    s->failed = 1;
    return 0;
  }
  const NCMotion &prev = prog->lastMotion;
  *m = prev;
  m->line = lineNumber;
  m->text = copy;
  m->arcCentreLost = 0;
  prog->motions[prog->count++] = m;
  bool first = prog->count == 1;

  NCLineWords w;
  NCParseLine(&w, copy);
  m->noWords = w.wordCount == 0;
  m->number = w.NPresent ? w.N : lineNumber;

  // Motion code: a G word sets it, otherwise it carries over from the previous line
  // (the modal state starts with MOTION_NONE).
  if (w.GPresent) m->code = MOTION_G0 + w.G;

  if (prog->relativeArcCenters) m->i = m->j = m->k = 0.0; // relative centres never carry over

  double zSign = prog->reverseZ ? -1.0 : 1.0;
  if (w.XPresent) m->x = w.X;
  if (w.YPresent) m->y = w.Y;
  if (w.ZPresent) m->z = zSign * w.Z + 0.0; // + 0.0: a reversed Z0 is 0, not -0
  if (w.IPresent) m->i = w.I;
  if (w.JPresent) m->j = w.J;
  if (w.KPresent) m->k = zSign * w.K + 0.0;

  bool radiusArc = false;
  NCDialectLine(prog, &s->dialect, w, copy, lineNumber);

  if (w.SPresent) {
    if (w.S < 0) {
      NCWarn(prog, "Negative spindle speed S%g in line %d ignored; the previous spindle speed stays", w.S,
             lineNumber);
    } else {
      if (w.S != 0) {
        m->spindleSpeed = w.S;
      } else {
        NCWarn(prog, "Zero spindle speed detected in line %d, using 5000 instead", lineNumber);
        m->spindleSpeed = 5000;
      }
      if (prog->motions[0]->spindleSpeed < 0) BackFill(prog, &NCMotion::spindleSpeed, m->spindleSpeed);
    }
  }

  // R: the arc radius, except where it is a canned cycle's retract plane.
  if (w.RPresent && !NCDialectRIsRetractPlane(&s->dialect)) {
    double cx = 0, cy = 0;
    bool ok = !first && (m->code == MOTION_G2 || m->code == MOTION_G3) &&
              RadiusArcCentre(prev.x, prev.y, m->x, m->y, w.R, m->code, &cx, &cy);
    if (!ok) {
      PrsrReportError(PRSR_ERR_NC_INVALID_RADIUS);
      m->arcCentreLost = !first && (m->code == MOTION_G2 || m->code == MOTION_G3);
    } else {
      radiusArc = true;
      m->i = cx;
      m->j = cy;
      m->k = prev.z / 2 + m->z / 2;
      if (prog->relativeArcCenters) {
        m->i -= prev.x;
        m->j -= prev.y;
        m->k -= prev.z;
      }
    }
  }

  if (w.FPresent) {
    if (w.F < 0) {
      NCWarn(prog, "Negative feed rate F%g in line %d ignored; the previous feed rate stays", w.F,
             lineNumber);
    } else {
      m->feed = w.F;
      if (w.F != 0) {
        if (w.F < prog->defaultFeed) prog->defaultFeed = w.F;
      } else {
        NCWarn(prog, "Zero feed rate detected in line %d, using %f instead", lineNumber, prog->defaultFeed);
        m->feed = prog->defaultFeed;
      }
      if (prog->motions[0]->feed < 0) {
        NCWarn(prog, "No feed rate detected in NC file");
        BackFill(prog, &NCMotion::feed, m->feed);
      }
    }
  }

  if (w.TPresent) {
    if (w.T < 0) {
      NCWarn(prog, "Negative tool number T%d in line %d ignored; the previous tool stays", w.T, lineNumber);
    } else {
      m->tool = w.T;
      if (prog->motions[0]->tool < 0) BackFill(prog, &NCMotion::tool, m->tool);
    }
  }

  m->upMove = std::fabs(prev.x - m->x) < kNearSame && std::fabs(prev.y - m->y) < kNearSame && m->z > prev.z;
  m->hasCoords = w.XPresent || w.YPresent || w.ZPresent || w.IPresent || w.JPresent || w.KPresent;

  if (!first && !radiusArc && (m->code == MOTION_G2 || m->code == MOTION_G3) && (w.IPresent || w.JPresent))
    NCDialectCheckArc(&s->dialect, prog, prev, *m, w, lineNumber);

  prog->lastMotion = *m;
  prog->lastMotion.text = nullptr;
  m->cumulativeLength = 0;
  m->length = 0;
  m->pathCurve = nullptr;
  return 1;
}

int NCProgramFinish(NCProgram *prog) {
  if (!prog || prog->store->failed || prog->count <= 1) return 0;
  bool anyWords = false;
  for (int n = 0; n < prog->count && !anyWords; ++n) anyWords = !prog->motions[n]->noWords;
  if (!anyWords) return 0;

  NCDialectFinish(prog, &prog->store->dialect);

  NCMotion **mv = prog->motions;
  const int count = prog->count;
  if (mv[0]->feed < 0) {
    NCWarn(prog, "No feedrate detected in NC file - using default %f", std::fabs(mv[0]->feed));
    for (int n = 0; n < count; ++n) mv[n]->feed = std::fabs(mv[n]->feed);
  }
  if (mv[0]->spindleSpeed < 0) {
    NCWarn(prog, "No spindle speed detected in NC file - using default %f", std::fabs(mv[0]->spindleSpeed));
    for (int n = 0; n < count; ++n) mv[n]->spindleSpeed = std::fabs(mv[n]->spindleSpeed);
  }
  if (mv[0]->tool < 0) {
    NCWarn(prog, "No tool index detected in NC file - using default %d", std::abs(mv[0]->tool));
    for (int n = 0; n < count; ++n) mv[n]->tool = std::abs(mv[n]->tool);
  }
  if (mv[0]->z == NC_UNKNOWN_Z) {
    int known = 0;
    while (known < count && mv[known]->z == NC_UNKNOWN_Z) ++known;
    if (known == count) {
      NCWarn(prog, "No Z values detected in NC file - using 0.0 instead");
      known = count - 1;
      mv[known]->z = 0.0;
    }
    for (int n = 0; n < known; ++n) mv[n]->z = mv[known]->z;
  }
  if (mv[count - 1]->code == MOTION_NONE) {
    NCWarn(prog, "No G command detected in file, assume G1 throughout");
    for (int n = 0; n < count; ++n) mv[n]->code = MOTION_G1;
  } else if (mv[0]->code == MOTION_NONE) {
    NCWarn(prog, "No G command detected in the beginning of file");
  }
  for (int n = 0; n < count; ++n) mv[n]->effectiveFeed = mv[n]->feed;
  return 1;
}

void NCProgramFree(NCProgram *prog) {
  if (!prog) return;
  for (int n = 0; n < prog->count; ++n) FreeCurve(prog->motions[n]->pathCurve);
  prog->store->recordBlocks.release();
  prog->store->textBlocks.release();
  delete prog->store;
  free(prog->motions);
  free(prog);
}

int NCMotionSetText(NCProgram *prog, NCMotion *motion, const char *text) {
  if (!prog || !motion || !text) return 0;
  char *copy = StoreText(prog->store, text, strlen(text));
  if (!copy) return 0;
  motion->text = copy; // the old text stays in the store until the program is freed
  return 1;
}

size_t NCProgramMemoryUsage(const NCProgram *prog) {
  if (!prog) return 0;
  const NCProgramStore *s = prog->store;
  return sizeof(NCProgram) + sizeof(NCProgramStore) +
         sizeof(NCMotion *) * static_cast<size_t>(prog->capacity) + s->recordBytes + s->textBytes +
         sizeof(void *) * static_cast<size_t>(s->recordBlocks.capacity + s->textBlocks.capacity);
}
