// Whole NC programs through NCProgramNew / NCProgramAddLine / NCProgramFinish: the
// first byte chooses the reading options, the rest is the program, one line per "\n".
// Checks the motion list's promises: one motion per line with its text and number,
// modal values finite, defaults supplied after finishing.
#include "fuzz/fuzz_util.h"
#include "kernel/geom_object.h"
#include "nc/nc_line.h"
#include "nc/nc_program.h"
#include "nc/nc_toolpath.h"
#include "nc/nc_traversal.h"
#include "nc/nc_writer.h"
#include <algorithm>

#include <cmath>

namespace {

size_t g_messages = 0;
void CountMessage(const char *text) {
  FUZZ_CHECK(text && memchr(text, '\0', LOG_MESSAGE_MAX), "unbounded parser message");
  ++g_messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  kerfo_fuzz::Bytes in(data, size);
  const uint8_t flags = in.byte();
  const int tool = static_cast<int8_t>(in.byte());
  const double feed = 1 + in.byte(), speed = 100.0 * in.byte();
  std::string text = in.rest();
  std::vector<std::string> lines =
      kerfo_fuzz::Split(reinterpret_cast<const uint8_t *>(text.data()), text.size(), '\n');

  NCProgram *prog =
      NCProgramNew(tool, flags & 1, flags & 2, (flags & 4) ? CountMessage : nullptr, feed, speed);
  FUZZ_CHECK(prog, "no program");
  NCProgramSetUnits(prog, (flags >> 3) & 3);
  for (size_t n = 0; n < lines.size(); ++n)
    FUZZ_CHECK(NCProgramAddLine(prog, lines[n].c_str(), static_cast<int>(n + 1)) == 1, "line %zu refused",
               n + 1);
  FUZZ_CHECK(prog->count == static_cast<int>(lines.size()), "%d motions for %zu lines", prog->count,
             lines.size());

  auto check = [&](bool finished) {
    for (int n = 0; n < prog->count; ++n) {
      const NCMotion *m = prog->motions[n];
      std::string expect = lines[n].c_str(); // up to a NUL
      while (!expect.empty() && (expect.back() == '\n' || expect.back() == '\r')) expect.pop_back();
      FUZZ_CHECK(m->text && expect == m->text, "line %d's text differs", n + 1);
      FUZZ_CHECK(m->line == n + 1, "line %d numbered %d", n + 1, m->line);
      FUZZ_CHECK(m->code >= MOTION_NONE && m->code <= MOTION_G3, "code %d", m->code);
      const double v[] = {m->x, m->y, m->z, m->i, m->j, m->k, m->feed, m->effectiveFeed, m->spindleSpeed};
      for (double d : v) FUZZ_CHECK(std::isfinite(d), "line %d has a value that is not finite", n + 1);
      FUZZ_CHECK(m->pathCurve == nullptr && m->length == 0, "line %d has a path before the tool path", n + 1);
      if (finished) {
        FUZZ_CHECK(m->feed >= 0 && m->spindleSpeed >= 0 && m->tool >= 0, "line %d lacks a default", n + 1);
        FUZZ_CHECK(m->effectiveFeed == m->feed, "line %d's effective feed differs", n + 1);
        FUZZ_CHECK(m->z != NC_UNKNOWN_Z || n > 0, "first line's z unknown after finishing");
      }
    }
  };
  check(false);

  // Modal words: a word on the line sets the value, an absent one keeps the previous
  // line's (the first line starts from x = y = 0, z unknown and no motion code).
  const bool reverseZ = flags & 2;
  for (int n = 0; n < prog->count; ++n) {
    const NCMotion *m = prog->motions[n];
    NCMotion start{};
    start.code = MOTION_NONE;
    start.z = NC_UNKNOWN_Z;
    const NCMotion &prev = n ? *prog->motions[n - 1] : start;
    NCLineWords w;
    NCParseLine(&w, m->text);
    FUZZ_CHECK(m->code == (w.GPresent ? MOTION_G0 + w.G : prev.code), "line %d: code %d", n + 1, m->code);
    FUZZ_CHECK(m->x == (w.XPresent ? w.X : prev.x), "line %d: x %g", n + 1, m->x);
    FUZZ_CHECK(m->y == (w.YPresent ? w.Y : prev.y), "line %d: y %g", n + 1, m->y);
    FUZZ_CHECK(m->z == (w.ZPresent ? (reverseZ ? -w.Z : w.Z) : prev.z), "line %d: z %g", n + 1, m->z);
    FUZZ_CHECK(m->number == (w.NPresent ? w.N : n + 1), "line %d: number %d", n + 1, m->number);
    FUZZ_CHECK(m->noWords == (w.wordCount == 0), "line %d: noWords %d", n + 1, m->noWords);
    if (w.FPresent && w.F > 0) FUZZ_CHECK(m->feed == w.F, "line %d: feed %g for F%g", n + 1, m->feed, w.F);
    if (w.SPresent && w.S > 0)
      FUZZ_CHECK(m->spindleSpeed == w.S, "line %d: speed %g for S%g", n + 1, m->spindleSpeed, w.S);
    if (w.TPresent && w.T >= 0) FUZZ_CHECK(m->tool == w.T, "line %d: tool %d for T%d", n + 1, m->tool, w.T);
  }
  bool finished = NCProgramFinish(prog) == 1;
  check(finished);
  FUZZ_CHECK(NCProgramMemoryUsage(prog) >= sizeof(NCProgram), "memory usage too small");

  // The finished program's tool path, a traversal to the end and back, and the program
  // written out.
  if (finished && prog->count > 0) {
    GeomObject *path = NCProgramToolPath(prog);
    FUZZ_CHECK(path != nullptr, "no tool path for a finished program");
    const double total = NCTraversalInit(prog, 1 + (flags & 7), 1);
    const double ds = std::isfinite(total) && total > 0 ? std::max(total / 150, 1e-6) : 1.0;
    double at[3], elapsed = 0;
    NCTraversalSetIndex(prog, 0, 1);
    double got = 0;
    for (int k = 0; k < 400 && got != NC_TRAVERSAL_END; ++k) {
      got = NCTraversalStepDistance(prog, ds, at, &elapsed, nullptr);
      FUZZ_CHECK(got == NC_TRAVERSAL_END || got >= 0, "forward step gave %g", got);
    }
    for (int k = 0; k < 400 && got != NC_TRAVERSAL_START; ++k) {
      got = NCTraversalStepDistance(prog, -ds, at, &elapsed, nullptr);
      FUZZ_CHECK(got == NC_TRAVERSAL_START || got >= 0 || got == NC_TRAVERSAL_END, "backward step gave %g",
                 got);
    }
    FUZZ_CHECK(NCProgramWrite(kerfo_fuzz::ScratchPath("program.nc").c_str(), prog) == 1,
               "the program was not written");
    FreeObject(path);
  }
  if (prog->count > 0) {
    NCMotion *m = prog->motions[flags % prog->count];
    FUZZ_CHECK(NCMotionSetText(prog, m, lines.back().c_str()) == 1, "text not replaced");
    FUZZ_CHECK(strcmp(m->text, lines.back().c_str()) == 0, "replaced text differs");
  }
  NCProgramFree(prog);
  return 0;
}
