// The interpreter (kerfo::Interpret) on the input as a whole program, with small limits so
// that a loop that never ends or calls nested too deep stop quickly, with a message. The
// size of the input chooses the options (units, arc centres, Z direction, block delete).
// Then what runs after the interpreter: the cursor over the moves to the end and back, the
// tool path (NCProgramToolPath), and the writer (NCProgramWrite) with feeds lowered.
//
// Checks: every move's line, frame and kind are valid and arcs turn; a diagnostic names a
// line of its file; a run that did not complete says why at Error level; the cursor
// reaches both ends; the written file is the program's lines as NCLineWrittenText gives
// them, and with the feeds as programmed, the lines as read.
#include "fuzz/fuzz_util.h"
#include "kernel/geom_object.h"
#include "nc/cursor.h"
#include "nc/interpreter.h"
#include "nc/nc_toolpath.h"
#include "nc/nc_writer.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void CheckProgram(const kerfo::NCProgram &p, const kerfo::InterpreterLimits &limits) {
  FUZZ_CHECK(!p.files.empty() && !p.frames.empty(), "no main file or frame");
  FUZZ_CHECK(p.moves.size() <= limits.maxMoves, "%zu moves beyond the limit", p.moves.size());
  for (size_t k = 1; k < p.frames.size(); ++k) {
    const kerfo::CallFrame &f = p.frames[k];
    FUZZ_CHECK(f.parent >= 0 && static_cast<size_t>(f.parent) < k, "frame %zu's parent %d", k, f.parent);
    FUZZ_CHECK(f.file >= 0 && static_cast<size_t>(f.file) < p.files.size(), "frame %zu's file %d", k, f.file);
    const kerfo::SourceFile &parent =
        p.files[static_cast<size_t>(p.frames[static_cast<size_t>(f.parent)].file)];
    FUZZ_CHECK(f.callLine >= 0 && f.callLine < parent.lineCount(), "frame %zu called from line %d", k,
               f.callLine);
  }
  for (size_t i = 0; i < p.moves.size(); ++i) {
    const kerfo::Move &m = p.moves[i];
    FUZZ_CHECK(m.frame >= 0 && static_cast<size_t>(m.frame) < p.frames.size(), "move %zu's frame %d", i,
               m.frame);
    const kerfo::SourceFile &f = p.files[static_cast<size_t>(p.frames[static_cast<size_t>(m.frame)].file)];
    FUZZ_CHECK(m.line >= 0 && m.line < f.lineCount(), "move %zu on line %d of %d", i, m.line, f.lineCount());
    const int main = p.mainLine(m);
    FUZZ_CHECK(main >= 0 && main < p.main().lineCount(), "move %zu's main line %d", i, main);
    FUZZ_CHECK(m.kind <= kerfo::MoveKind::Dwell && m.plane <= kerfo::Plane::YZ, "move %zu: kind %d, plane %d",
               i, static_cast<int>(m.kind), static_cast<int>(m.plane));
    FUZZ_CHECK((m.kind == kerfo::MoveKind::Arc) == (m.turns != 0), "move %zu: kind %d with %d turns", i,
               static_cast<int>(m.kind), m.turns);
    FUZZ_CHECK(m.kind != kerfo::MoveKind::Dwell || m.dwellSeconds >= 0, "move %zu dwells %g s", i,
               m.dwellSeconds);
  }
  for (const kerfo::Diagnostic &d : p.diagnostics) {
    FUZZ_CHECK(!d.text.empty() && d.text.find('\n') == std::string::npos, "diagnostic text '%s'",
               d.text.c_str());
    FUZZ_CHECK(d.file >= 0 && static_cast<size_t>(d.file) < p.files.size(), "diagnostic in file %d", d.file);
    FUZZ_CHECK(d.line >= 0 && d.line <= std::max(1, p.files[static_cast<size_t>(d.file)].lineCount()),
               "diagnostic on line %d", d.line);
  }
  FUZZ_CHECK(p.complete || kerfo::HasErrors(p.diagnostics), "the run stopped without an error");
}

// The cursor from the start to the end and back, by distance or by time.
void WalkCursor(const kerfo::NCProgram &p, std::span<const double> feeds, bool byTime) {
  kerfo::Cursor cursor(p.start, p.moves, 5.0, feeds);
  const double total = byTime ? cursor.totalTime() : cursor.totalLength();
  FUZZ_CHECK(std::isfinite(total) && total >= 0, "total %g", total);
  const double step = total > 0 ? total / 100 : 1.0;
  auto go = [&](double amount) { return byTime ? cursor.stepTime(amount) : cursor.stepDistance(amount); };
  int k = 0;
  for (; k < 200 && go(step).end != kerfo::CursorEnd::End; ++k) {
  }
  FUZZ_CHECK(k < 200 && cursor.atEnd(), "the end not reached in %d steps of %g (total %g)", k, step, total);
  for (k = 0; k < 200 && go(-step).end != kerfo::CursorEnd::Start; ++k) {
  }
  FUZZ_CHECK(k < 200 && cursor.atStart(), "the start not reached in %d steps back", k);
  cursor.seekMove(p.moves.size() / 2);
  cursor.seekTime(cursor.totalTime() / 3);
  cursor.seekDistance(cursor.totalLength() / 3);
  FUZZ_CHECK(cursor.current() <= p.moves.size(), "the cursor at move %zu of %zu", cursor.current(),
             p.moves.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), kerfo_fuzz::WriteNCSubroutineFiles(), true);
  (void)once;
  std::string text(reinterpret_cast<const char *>(data), size);
  if (text.find('\0') != std::string::npos) return 0; // the loader refuses such files

  kerfo::NCProgram program;
  program.files.emplace_back(kerfo_fuzz::ScratchPath("program.ngc"), std::move(text));
  kerfo::InterpreterOptions options;
  options.units = size & 1 ? kerfo::Units::Inch : kerfo::Units::Mm;
  options.machineUnits = size & 2 ? kerfo::Units::Inch : kerfo::Units::Mm;
  options.relativeArcCentres = size & 4;
  options.detectArcCentres = size & 8;
  options.reverseZ = size & 16;
  options.blockDelete = size & 32;
  options.limits.maxBlocks = 20'000;
  options.limits.maxMoves = 20'000;
  options.limits.maxCallDepth = 10;
  const bool complete = kerfo::Interpret(program, options);
  FUZZ_CHECK(complete == program.complete, "Interpret's result differs from the program's");
  CheckProgram(program, options.limits);

  // Effective feeds: every third move at a fifth of its feed.
  std::vector<double> feeds(program.moves.size());
  for (size_t i = 0; i < feeds.size(); ++i) feeds[i] = program.moves[i].feed * (i % 3 == 0 ? 0.2 : 1.0);
  WalkCursor(program, {}, false);
  WalkCursor(program, feeds, true);

  GeomObject *path = NCProgramToolPath(program);
  FUZZ_CHECK(path || program.moves.empty(), "no tool path for %zu moves", program.moves.size());
  FreeObject(path);

  const std::string out = kerfo_fuzz::ScratchPath("written.ngc");
  FUZZ_CHECK(NCProgramWrite(out.c_str(), program, feeds) == 1, "the program was not written");
  const std::string written = ReadAll(out);
  const kerfo::SourceFile &main = program.main();
  size_t at = 0;
  for (int n = 0; n < main.lineCount(); ++n) {
    const size_t end = written.find('\n', at);
    FUZZ_CHECK(end != std::string::npos, "%d lines written of %d", n, main.lineCount());
    if (n < 64) {
      const std::string expect = NCLineWrittenText(program, feeds, n);
      FUZZ_CHECK(written.compare(at, end - at, expect) == 0,
                 "line %d written otherwise than NCLineWrittenText", n + 1);
      FUZZ_CHECK(NCLineWrittenText(program, {}, n) == main.line(n),
                 "line %d changed with its feeds as programmed", n + 1);
    }
    at = end + 1;
  }
  FUZZ_CHECK(at == written.size(), "more written than the program's %d lines", main.lineCount());
  return 0;
}
