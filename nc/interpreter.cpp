/*
 * Turns an NC program into a list of moves, call frames and diagnostics stored in the NCProgram.
 * Interpret builds an Interp, which first scans each file's O-word lines into a control-flow table
 * and then steps through the program one line at a time. On each line, the block is read and its
 * parameter settings applied; O-word lines go to control(), which moves line_ and file_ along the
 * table, and other lines go to execute(), which applies the modal codes in a fixed order before at
 * most one motion. Every move, including those that cutter compensation and canned cycles send
 * back through the MotionOut methods, passes through put(), which turns it from the current
 * program frame into the start frame and output units. Failures throw Stop and are caught in
 * run(), so whatever was simulated up to that line is kept; when arc-centre detection finds that
 * only the other I/J/K reading fits, run() returns false and Interpret runs the program again that
 * way.
 */
#include "nc/interpreter.h"

#include "nc/arc_data.h"
#include "nc/block_reader.h"
#include "nc/canned_cycles.h"
#include "nc/cutter_comp.h"
#include "nc/motion_out.h"
#include "nc/move_geometry.h"
#include "nc/parameters.h"
#include "nc/subroutine_files.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <unordered_map>

namespace kerfo {

namespace {

// A move made before the program gave a feed word (its feed is filled in after the run);
// kept in Move::flags only inside the interpreter.
constexpr uint8_t kNoFeedYet = 0x80;

constexpr double kPi = 3.14159265358979323846;
// Multiplying degrees by this gives radians, e.g. 90 * kDegToRad is about 1.5708; rotate() and the
// polar-coordinate code use it in both directions.
constexpr double kDegToRad = kPi / 180.0;

// Motion modes as ten times their G number; kNoMotion before any and after G80.
constexpr int kNoMotion = 800;

// Cycle codes in their ten-times form: G73, G74, G76 and G81 to G89. execute() still treats 760
// like a non-cycle motion when ending a cycle series.
bool IsCycle(int m) { return m == 730 || m == 740 || m == 760 || (m >= 810 && m <= 890); }

// The nearest int to `v`, held within the int range (NaN gives 0): for word values that
// name something by number, which a file may make absurdly large.
int NearestInt(double v) {
  // A NaN is the only value that compares unequal to itself. Otherwise r is v rounded half up,
  // e.g. 2.5 gives 3 and -2.5 gives -2.
  if (!(v == v)) return 0;
  const double r = std::floor(v + 0.5);
  // Values at or beyond the int limits are clamped, so a word such as P1e30 gives 2147483647 and
  // never reaches an out-of-range conversion.
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(r);
}

// The bits (letter - 'A') of the letters in `text`.
constexpr uint32_t Letters(const char *text) {
  // Every character must be an upper-case letter A to Z. For example, "IJ" sets bits 8 and 9 and
  // gives 0x300.
  uint32_t bits = 0;
  for (; *text; ++text) bits |= 1u << (*text - 'A');
  return bits;
}

// Parameter numbers (LinuxCNC's).
constexpr int kProbeResult = 5061, kProbeSuccess = 5070;
// Each coordinate system n keeps X, Y and Z at kFirstOrigin + 20*(n-1) + 0..2 and its rotation at
// +9; system 2 (G55), for example, starts at 5241.
constexpr int kG28Home = 5161, kG30Home = 5181;
constexpr int kG92Enabled = 5210, kG92Offset = 5211;
constexpr int kCoordSystemNumber = 5220, kFirstOrigin = 5221, kOriginStride = 20;

// Any of these nine letters counts as an axis word in axisWords(), even though only X, Y and Z
// move the simulated tool.
const char *const kAxisLetters = "XYZABCUVW";

std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts anything longer than 1023 characters and still ends the buffer with a null, so
// the returned string never runs past the buffer.
std::string Fmt(const char *format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Turns a ten-times code back into its written form: 591 gives "G59.1" and 170 gives "G17".
std::string GName(int code10) {
  return code10 % 10 ? Fmt("G%d.%d", code10 / 10, code10 % 10) : Fmt("G%d", code10 / 10);
}

// An O-word line as the control-flow table knows it.
struct OLine {
  // FileFlow::lines holds one of these for each O-word line, keyed by the 0-based line number.
  // scanFile fills in the links and control() follows them; a line with no entry makes control()
  // stop the run.
  OWord kind = OWord::None;
  // A local O word N is keyed as S#N inside subroutine S and as #N outside any subroutine. Equal
  // numbers in different subroutines therefore never pair up with each other.
  std::string key;       // the name, prefixed with its subroutine's name for local O words
  int next = -1;         // if/elseif/else: the next branch line (elseif, else or endif)
  int end = -1;          // the line that closes the construct (endif, endwhile, endrepeat,
                         // the while of a do, endsub)
  int start = -1;        // the line that opens it (closing lines, break, continue)
  bool closesDo = false; // a "while" that ends a do-while
};

// The control-flow table of one source file, indexed in flows_ by the same file number as
// prog_.files. scanFile builds it once, before any line of that file runs.
struct FileFlow {
  std::unordered_map<int, OLine> lines;
  std::vector<std::string> problems; // structure errors found while scanning (reported when met)
  int firstContentLine = -1;         // the first line that is not blank (for a leading "%")
};

// Where a subroutine is defined: its file, its 'sub' line, and its 'endsub' line (-1 until
// scanFile reaches it). Only the first definition of a name is kept.
struct SubDef {
  int file = 0, line = 0, end = -1;
};

// A running repeat loop: the line of its 'repeat' and the number of passes still to run. Each
// endrepeat for that line counts it down.
struct RepeatCount {
  int line;
  long long left;
};

// One active subroutine call, pushed by a call line and popped by endsub or return. Repeat
// counters live here, so a loop in the body never sees or alters the caller's counters.
struct CallContext {
  int file = 0;
  int returnLine = 0; // the line after the call
  int frame = 0;      // the frame the body's moves belong to
  std::string name;
  std::vector<RepeatCount> repeats;
};

// Stops the run with a message (thrown within the interpreter only, caught by run()).
struct Stop {
  // If true, run() reports the message as an Error. If false, the stop is a cancel, a request to
  // switch arc-centre reading, or a note reported as Info.
  bool error;
  std::string message;
};

// Cutter compensation and canned cycles work through the MotionOut side to read the position and
// put moves out. The parameter store asks the ParameterOracle side for values that come from the
// interpreter's state.
class Interp final : public MotionOut, public ParameterOracle {
public:
  // relativeCentres picks the starting reading of I, J and K (ijkAbsolute_ is its negation).
  // detect lets arcMove() stop the run and ask for the other reading.
  Interp(NCProgram &program, const InterpreterOptions &options, bool relativeCentres, bool detect,
         bool startInch)
      : prog_(program), opt_(options), ijkAbsolute_(!relativeCentres), startInch_(startInch),
        detect_(detect) {
    // Makes numbered() and predefined() below answer the parameter reads that depend on the run's
    // state.
    params_.setOracle(this);
  }

  // Runs the program; false when it wants to be run again with the other arc-centre
  // reading (detection found that only that one fits).
  bool run();

  // ---- MotionOut
  Vec3 position() const override { return programPos(); }
  Plane plane() const override { return plane_; }
  bool inch() const override { return inch_; }
  // A stopped spindle reports 0, even though speed_ keeps the last S value for when it starts
  // again.
  double spindleSpeed() const override { return spindleOn_ ? speed_ : 0.0; }
  bool rapid(Vec3 end, uint8_t flags) override { return emitStraight(MoveKind::Rapid, end, flags, -1); }
  bool feed(Vec3 end, uint8_t flags) override { return emitStraight(MoveKind::Feed, end, flags, -1); }
  // Gives the move a fixed feed in mm per minute instead of the modal one, and keeps it out of the
  // back-fill of moves made before the first F word.
  bool feedAt(Vec3 end, double mmPerMinute, uint8_t flags) override {
    return emitStraight(MoveKind::Feed, end, flags, mmPerMinute);
  }
  bool arc(Vec3 end, Vec3 centre, Plane plane, int turns, uint8_t flags) override;
  bool dwell(double seconds) override;
  Move attributes() const override;
  bool put(const Move &move) override;

  // ---- ParameterOracle
  bool numbered(int index, double *value) const override;
  bool predefined(std::string_view name, double *value) const override;

private:
  NCProgram &prog_;
  const InterpreterOptions &opt_;
  Parameters params_;
  // Holds canned-cycle state from one block to the next. execute() calls endSeries() on G80 and on
  // any motion that ends a series.
  CannedCycles cycles_;
  // While takesMoves() is true, moves go to comp_ instead of straight to put(). comp_ puts them
  // out through this object, and flush() makes it give up any it still holds.
  CutterCompensation comp_;

  // Where the run is.
  int file_ = 0, line_ = 0;
  bool jumped_ = false; // the current line was reached by a jump (if/elseif chains)
  std::vector<CallContext> calls_;
  // One table for each entry of prog_.files. It grows when a subroutine file is loaded.
  std::vector<FileFlow> flows_;
  // Keyed by subroutine name across all files, because subroutine names are global.
  std::unordered_map<std::string, SubDef> subs_;
  // Lines executed so far, counted against opt_.limits.maxBlocks. It also paces the cancel and
  // progress checks in run().
  long long blocks_ = 0;
  // Set when the main file's first non-blank line is '%'. From then on, the next '%' line ends the
  // program.
  bool percentMode_ = false;
  // Keys of the warnOnce messages already given in this run.
  std::set<std::string> warned_;

  // Modal state.
  int motion_ = kNoMotion;
  bool anyMotionCode_ = false; // the program names a motion code somewhere
  Plane plane_ = Plane::XY;
  bool absolute_ = true;
  // True for the G90.1 reading, in which I, J and K are absolute centre coordinates; false for
  // offsets from the arc's start.
  bool ijkAbsolute_;
  // Set once the program gives G90.1 or G91.1. After that, arcs are no longer tried both ways.
  bool ijkDeclared_ = false;
  int feedMode_ = 940; // 930 inverse time, 940 units/minute, 950 units/revolution
  bool inch_ = false;
  bool startInch_;          // the program's units before its first G20/G21
  bool retractToR_ = true; // G99 (LinuxCNC starts in it)
  // The active coordinate system, kept in 1..9 (G54 to G59.3) by every place that sets it.
  int coordSystem_ = 1;
  bool lengthOffset_ = false;
  double feed_ = 0;        // mm per minute (G94), mm per revolution (G95), 1/min (G93)
  double feedInForce_ = 0; // mm per minute of the last feed move (for rapids' record)
  // An accepted F word has been read; a negative F does not count.
  bool feedGiven_ = false;
  // The smallest positive feed seen so far, in mm per minute. feedAndSpeed() falls back to it on
  // F0.
  double smallestFeed_ = 0;
  double speed_ = 0;
  bool speedGiven_ = false;
  bool spindleOn_ = false;
  SpindleTurn spindleTurn_ = SpindleTurn::Unknown; // M3, M4, M5
  // T selects selectedTool_; M6 copies it into tool_, the tool that moves and diameter lookups
  // use.
  int tool_ = 0, selectedTool_ = 0;
  bool toolChanged_ = false; // an M6 was run
  // Set by the first move that carries a Z word. Until then, every move is flagged MOVE_NO_Z_YET.
  bool zGiven_ = false;
  bool detect_;
  // Counts of arcs that fitted only the reading in force and only the other reading, while no
  // reading is declared.
  int fitsThisWay_ = 0, fitsOtherWay_ = 0;
  // Set just before the Stop that asks Interpret for a second run with the other I/J/K reading.
  bool switchCentres_ = false;
  std::vector<size_t> movesWithoutFeed_; // made before the first F word

  // Frames: machine = R(p + g92) + origin, rotation about Z.
  Vec3 origin_, g92_;
  double rotation_ = 0; // degrees
  // The frame in force at setUp. Moves are stored in this frame, so a later G54 to G59.3 or G92
  // change shows up as moved geometry rather than as a shifted output.
  Vec3 startOrigin_, startG92_;
  double startRotation_ = 0;
  Vec3 machine_;               // the tool, in machine coordinates (mm)
  Vec3 movedTo_;               // where the last move ended (machine coordinates, mm)
  bool resyncPending_ = false; // after a tool change the position is read back from the
                               // last move's end (LinuxCNC re-reads it from the machine)

  bool ended_ = false;   // M2, M30 or a closing "%"
  int namesMotion_ = -1; // the rest of the program names a motion code (-1: not looked yet)
  // Maps "parent:file:callLine" to an index in prog_.frames, so the same call made again reuses
  // one frame.
  std::unordered_map<std::string, int> frameIndex_;
  std::vector<RepeatCount> mainRepeats_;           // repeat counters outside subroutines
  std::unordered_map<int, double> toolTableEdits_; // G10 L1 diameters, mm
  Vec3 splineTangent_;                             // the end tangent of the last G5
  Vec3 toolOffset_;                                // tool length offset in force (G43), mm: the tip
                                                   // lies this far below the spindle's point

  Block block_;
  BlockReader reader_;
  std::string error_;
  std::vector<ReadWarning> readWarnings_;

  // ---- messages
  void diag(Severity s, std::string text, int line) {
    Diagnostic d;
    d.severity = s;
    // Stored 1-based. A line of -1 becomes 0, meaning the file as a whole, which run() uses for
    // its end-of-run feed and speed warnings.
    d.line = line + 1;
    d.file = file_;
    d.text = std::move(text);
    prog_.diagnostics.push_back(std::move(d));
  }
  void warn(std::string text) { diag(Severity::Warning, std::move(text), line_); }
  void info(std::string text) { diag(Severity::Info, std::move(text), line_); }
  void warnOnce(const std::string &key, std::string text) {
    // set::insert reports false for a key already present, so each key gives one warning per
    // Interp.
    if (warned_.insert(key).second) warn(std::move(text));
  }
  [[noreturn]] void fail(std::string message) const { throw Stop{true, std::move(message)}; }
  void check(const MotionStatus &s) {
    if (!s.ok()) fail(s.message);
  }

  // ---- frames and units
  double unit() const { return inch_ ? kMmPerInch : 1.0; }        // mm per program unit
  double machineUnit() const { return MmPer(opt_.machineUnits); } // mm per machine unit
  // Turns a point about Z by this many degrees counterclockwise, e.g. (1,0,z) by 90 gives about
  // (0,1,z). A zero angle returns p untouched, so no rounding is added.
  static Vec3 rotate(Vec3 p, double degrees) {
    if (degrees == 0) return p;
    double c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
    return {p.x * c - p.y * s, p.x * s + p.y * c, p.z};
  }
  // From program to machine: add the G92 offset, rotate, then add the origin; toProgram() does the
  // reverse in the reverse order. For example, origin (100,0,0), no rotation and G92 (5,0,0) put
  // program (1,0,0) at machine (106,0,0).
  Vec3 toMachine(Vec3 p) const { return rotate(p + g92_, rotation_) + origin_; }
  Vec3 toProgram(Vec3 m) const { return rotate(m - origin_, -rotation_) - g92_; }
  // The same inverse as toProgram(), but using the frame saved at setUp, which is the frame that
  // put() stores moves in.
  Vec3 toStart(Vec3 m) const { return rotate(m - startOrigin_, -startRotation_) - startG92_; }
  Vec3 programPos() const { return toProgram(machine_); }
  // Divides start-frame millimetres by MmPer of the program's output units.
  Vec3 out(Vec3 startFrameMm) const { return startFrameMm * (1.0 / MmPer(prog_.units)); }

  // Reads system `system` (expected 1..9) from its parameter block, stored in machine units, and
  // returns the origin in mm. The rotation in degrees comes from offset 9.
  Vec3 originOf(int system, double *rotation) const {
    int base = kFirstOrigin + kOriginStride * (system - 1);
    if (rotation) *rotation = params_.stored(base + 9);
    return Vec3{params_.stored(base), params_.stored(base + 1), params_.stored(base + 2)} * machineUnit();
  }
  // The G92 offset kept in the parameters from kG92Offset on, converted from machine units to mm.
  Vec3 storedG92() const {
    return Vec3{params_.stored(kG92Offset), params_.stored(kG92Offset + 1), params_.stored(kG92Offset + 2)} *
           machineUnit();
  }

  // ---- the run
  void setUp();
  void scanFile(int file);
  bool step();
  void readLine(std::string_view text);
  void control();
  void execute();
  void endOfProgram(const char *why);
  // jumped_ tells control() that an elseif or else line was reached by jumping from a false
  // branch, rather than by falling through from a branch that ran.
  void jumpTo(int line) {
    line_ = line;
    jumped_ = true;
  }
  int internFrame(int parent, int file, int callLine);
  int findSubroutine(const std::string &name);
  bool programNamesMotion();

  // ---- block parts
  void comments();
  void feedAndSpeed();
  void toolChange();
  void dwellBlock();
  void setPlane(int code);
  void setUnits(int code);
  void cutterComp(int code);
  void selectCoordinateSystem(int code);
  void nonModal(int code);
  void motion(int code, bool explicitCode);
  void warnUnusedWords(int ran);
  void stops();

  bool axisWords() const;
  double lengthWord(char letter) const;
  Vec3 findEnd(bool machineCoordinates) const;
  void straight(int code, bool machineCoordinates);
  void arcMove(int code);
  void probe(int code);
  void threading(int code);
  void spline(int code);
  void cycleBlock(int code, bool explicitCode);
  void home(int code);
  void setOrigin();
  void axisOffsets(int code);
  void setToolEntry();
  void toolLength(int code);
  double toolDiameterMm(int tool, bool warnMissing);

  bool emitStraight(MoveKind kind, Vec3 end, uint8_t flags, double feedOverride);
  double programmedFeed() const;
};

// ---------------------------------------------------------------------------------
// Set-up

void Interp::setUp() {
  // Parameter-file values go in first, so the coordinate-system number, origins and G92 offset
  // read below come from the file.
  const ParameterFile *pf = opt_.parameterFile;
  if (pf)
    for (const auto &[index, value] : pf->values) params_.store(index, value);
  // A system number outside 1..9 falls back to 1 (G54). The chosen number is stored back so that
  // #5220 reads it.
  int system = NearestInt(params_.stored(kCoordSystemNumber));
  if (system < 1 || system > 9) system = 1;
  coordSystem_ = system;
  params_.store(kCoordSystemNumber, system);
  origin_ = originOf(system, &rotation_);
  g92_ = storedG92();
  // A copy of the frame as it is now. put() and out() express every stored point in this frame.
  startOrigin_ = origin_;
  startG92_ = g92_;
  startRotation_ = rotation_;
  // The tool starts at machine zero; prog_.start is that point in the start frame and output
  // units.
  machine_ = Vec3{};
  inch_ = startInch_;
  tool_ = selectedTool_ = opt_.defaultTool;
  // The default feed is given in output units and kept here in mm per minute.
  feed_ = opt_.defaultFeed * MmPer(prog_.units);
  feedInForce_ = feed_;
  speed_ = opt_.defaultSpindleSpeed;
  prog_.start = out(toStart(machine_));
  // Frame 0 stands for the main program; internFrame() adds the call frames.
  prog_.frames.assign(1, CallFrame{});
  flows_.clear();
  // One table for each file loaded so far. Only the main file is scanned here; subroutine files
  // are scanned when findSubroutine() loads them.
  flows_.resize(prog_.files.size());
  scanFile(0);
}

void Interp::scanFile(int file) {
  // A file added after setUp gets its table slot here.
  if (static_cast<int>(flows_.size()) <= file) flows_.resize(static_cast<size_t>(file) + 1);
  FileFlow &flow = flows_[static_cast<size_t>(file)];
  const SourceFile &f = prog_.files[static_cast<size_t>(file)];
  struct Open {
    int line;
    OWord kind;
    std::string key;
  };
  // The if, do, while and repeat constructs still open, innermost last. Each is matched by both
  // key and kind.
  std::vector<Open> open;
  std::string sub; // the subroutine being defined
  int subLine = -1;
  std::string name;
  for (int k = 0; k < f.lineCount(); ++k) {
    std::string_view t = f.line(k);
    // Blank means only spaces, tabs and carriage returns. step() compares a '%' line against this
    // line to tell an opening '%' from a closing one.
    if (flow.firstContentLine < 0 && t.find_first_not_of(" \t\r") != std::string_view::npos)
      flow.firstContentLine = k;
    // Only lines that start with an O word (after "/" and an N word) matter.
    size_t p = t.find_first_not_of(" \t");
    if (p == std::string_view::npos) continue;
    char c0 = t[p];
    // A cheap filter: unless the first non-blank character is o, n or /, the line cannot start
    // with an O word, and ScanOWord is skipped.
    if (!(c0 == 'o' || c0 == 'O' || c0 == 'n' || c0 == 'N' || c0 == '/')) continue;
    OWord kind;
    if (!ScanOWord(t, &kind, &name)) continue;
    OLine ol;
    ol.kind = kind;
    // sub, endsub, call and return name subroutines, which are global. Every other O word is local
    // to the subroutine being defined, or to the code outside any subroutine.
    bool global = kind == OWord::Sub || kind == OWord::EndSub || kind == OWord::Call || kind == OWord::Return;
    ol.key = global ? name : sub + "#" + name;
    auto report = [&](std::string text) { flow.problems.push_back(Fmt("line %d: ", k + 1) + text); };
    // Searches from the innermost open construct outwards for one with this line's key and one of
    // the given kinds. Returns its index in open, or -1.
    auto findOpen = [&](std::initializer_list<OWord> kinds) -> int {
      for (int i = static_cast<int>(open.size()) - 1; i >= 0; --i)
        if (open[static_cast<size_t>(i)].key == ol.key &&
            std::find(kinds.begin(), kinds.end(), open[static_cast<size_t>(i)].kind) != kinds.end())
          return i;
      return -1;
    };
    switch (kind) {
    case OWord::Sub:
      // A sub inside another sub is recorded as a problem and opens nothing. Because of the count
      // test below, a name defined twice keeps its first definition in subs_.
      if (!sub.empty()) {
        report("Nested subroutine definition: 'o" + name + " sub' inside 'o" + sub + " sub'");
        break;
      }
      sub = name;
      subLine = k;
      if (subs_.count(name) == 0) subs_[name] = SubDef{file, k, -1};
      break;
    case OWord::EndSub:
      // An endsub whose name differs from the open sub is kept as a line entry but closes nothing.
      if (sub == name) {
        auto it = subs_.find(name);
        if (it != subs_.end() && it->second.file == file && it->second.line == subLine) it->second.end = k;
        if (subLine >= 0) flow.lines[subLine].end = k;
        ol.start = subLine;
        sub.clear();
        subLine = -1;
      }
      break;
    case OWord::If:
    case OWord::Do:
    case OWord::Repeat:
      // if, do and repeat always open a construct. Their closing line fills in the links later.
      open.push_back({k, kind, ol.key});
      break;
    case OWord::While: {
      // For example, in "o1 do / o1 if / o1 while" the if is the innermost open o1, so the while
      // opens a loop; in "o1 do / o1 while" it closes the do.
      int i = findOpen({OWord::Do});
      // A while closes a do of its name when that do is the innermost open construct
      // of the name; otherwise it opens a loop.
      if (i >= 0 && i == findOpen({OWord::Do, OWord::If, OWord::While, OWord::Repeat})) {
        int doLine = open[static_cast<size_t>(i)].line;
        ol.closesDo = true;
        ol.start = doLine;
        flow.lines[doLine].end = k;
        open.erase(open.begin() + i);
      } else {
        open.push_back({k, kind, ol.key});
      }
      break;
    }
    case OWord::ElseIf:
    case OWord::Else: {
      // Walks the if's chain to its last branch and links this line there, so branches chain in
      // source order: if, then each elseif, then else.
      int i = findOpen({OWord::If});
      if (i < 0) {
        report(std::string("'") + OWordName(kind) + "' without 'if'");
        break;
      }
      // Link the previous branch of this if to this line.
      int prev = open[static_cast<size_t>(i)].line;
      while (flow.lines[prev].next >= 0) prev = flow.lines[prev].next;
      flow.lines[prev].next = k;
      ol.start = open[static_cast<size_t>(i)].line;
      break;
    }
    case OWord::EndIf: {
      int i = findOpen({OWord::If});
      if (i < 0) {
        report("'endif' without 'if'");
        break;
      }
      // Every branch gets end = the endif, and the last branch's next points at the endif. For
      // example, with if at 10, else at 14 and endif at 18: 10.next = 14, 14.next = 18, and 10.end
      // = 14.end = 18.
      int ifLine = open[static_cast<size_t>(i)].line;
      int prev = ifLine;
      while (flow.lines[prev].next >= 0) {
        flow.lines[prev].end = k;
        prev = flow.lines[prev].next;
      }
      flow.lines[prev].next = k;
      flow.lines[prev].end = k;
      flow.lines[ifLine].end = k;
      ol.start = ifLine;
      open.erase(open.begin() + i);
      break;
    }
    case OWord::EndWhile:
    case OWord::EndRepeat: {
      // Links both ways: the opener's end is this line, and this line's start is the opener.
      int i = findOpen({kind == OWord::EndWhile ? OWord::While : OWord::Repeat});
      if (i < 0) {
        report(std::string("'") + OWordName(kind) + "' without its loop");
        break;
      }
      int startLine = open[static_cast<size_t>(i)].line;
      flow.lines[startLine].end = k;
      ol.start = startLine;
      open.erase(open.begin() + i);
      break;
    }
    case OWord::Break:
    case OWord::Continue: {
      int i = findOpen({OWord::While, OWord::Do, OWord::Repeat});
      // Linked to the innermost open loop with the same key. With none, start stays -1, and the
      // line fails only if it is run.
      if (i >= 0) ol.start = open[static_cast<size_t>(i)].line;
      break;
    }
    default:
      break;
    }
    // Keeps any next or end already stored for this line, instead of resetting them to ol's
    // defaults.
    auto &slot = flow.lines[k];
    int next = slot.next, end = slot.end;
    slot.kind = ol.kind;
    slot.key = ol.key;
    slot.closesDo = ol.closesDo;
    if (ol.start >= 0) slot.start = ol.start;
    if (next >= 0) slot.next = next;
    if (end >= 0) slot.end = end;
  }
}

// ---------------------------------------------------------------------------------
// Reading and running lines

bool Interp::run() {
  try {
    setUp();
    const SourceFile &mainFile = prog_.files[0];
    int lastProgress = -1;
    for (;;) {
      const SourceFile &f = prog_.files[static_cast<size_t>(file_)];
      // Running past a file's last line is an error inside a call. In the main file, the program
      // is complete without M2 or M30 once compensation has put out what it holds.
      if (line_ >= f.lineCount()) {
        if (!calls_.empty()) fail("File ended inside subroutine o<" + calls_.back().name + ">");
        check(comp_.flush(*this));
        if (percentMode_)
          diag(Severity::Warning, "The program starts with '%' but has no closing '%' line",
               f.lineCount() - 1);
        prog_.complete = true;
        break;
      }
      // Counts every line executed, including O-word lines and repeated passes, so a loop that
      // never ends stops at maxBlocks.
      if (++blocks_ > opt_.limits.maxBlocks)
        fail(Fmt("The program runs more than %lld lines (a loop that never ends?); the rest is not simulated",
                 static_cast<long long>(opt_.limits.maxBlocks)));
      // Every 4096 lines the run checks for a cancel and reports progress; the mask test does this
      // without a division.
      if ((blocks_ & 4095) == 0) {
        if (opt_.cancel && opt_.cancel->load(std::memory_order_relaxed)) throw Stop{false, "cancelled"};
        if (opt_.progress && file_ == 0) {
          int percent = static_cast<int>(100.0 * line_ / std::max(1, mainFile.lineCount()));
          if (percent != lastProgress) {
            lastProgress = percent;
            opt_.progress(line_ / static_cast<double>(std::max(1, mainFile.lineCount())));
          }
        }
      }
      if (!step()) break;
    }
  } catch (const Stop &stop) {
    // A switch request throws this run away entirely, because Interpret runs the program again.
    if (switchCentres_) return false;
    // An error notes that simulation stopped at this line, a cancel becomes a warning, and any
    // other stop is reported as information.
    if (stop.error)
      diag(Severity::Error, stop.message + "; the program is simulated up to here", line_);
    else if (stop.message == "cancelled")
      diag(Severity::Warning, "Reading was cancelled; the program is simulated up to here", line_);
    else
      info(stop.message);
  }
  if (switchCentres_) return false;

  // Moves before the first F word run at the first feed; with no F at all, at the default
  // (said only when some move cuts: a program of rapids has no feed to miss).
  const bool cuts = std::any_of(prog_.moves.begin(), prog_.moves.end(), [](const Move &m) { return m.cutting(); });
  if (!movesWithoutFeed_.empty()) {
    double feedOut = opt_.defaultFeed;
    if (feedGiven_) {
      for (size_t i = movesWithoutFeed_.back() + 1; i < prog_.moves.size(); ++i)
        if (prog_.moves[i].cutting()) {
          feedOut = prog_.moves[i].feed;
          break;
        }
    } else if (cuts) {
      diag(Severity::Warning, Fmt("No feedrate detected in NC file - using default %f", opt_.defaultFeed), -1);
    }
    for (size_t i : movesWithoutFeed_) prog_.moves[i].feed = feedOut;
  }
  // Reported only when a move cuts; an S0 counts as a given speed.
  if (!speedGiven_ && cuts)
    diag(Severity::Warning, Fmt("No spindle speed detected in NC file - using default %f", opt_.defaultSpindleSpeed),
         -1);
  // Records which reading this run used, so the caller can see it.
  prog_.arcCentres = ijkAbsolute_ ? ArcCentres::Absolute : ArcCentres::Relative;
  return true;
}

bool Interp::step() {
  const SourceFile &f = prog_.files[static_cast<size_t>(file_)];
  std::string_view text = f.line(line_);
  readLine(text);
  // '%' on the main file's first non-blank line opens percent mode and is skipped. Any other '%'
  // line, in any file, ends the program.
  if (block_.percent) {
    const FileFlow &flow = flows_[static_cast<size_t>(file_)];
    if (file_ == 0 && line_ == flow.firstContentLine && !percentMode_) {
      percentMode_ = true;
      ++line_;
      jumped_ = false;
      return true;
    }
    endOfProgram(nullptr);
    return false;
  }
  // A '/' line is skipped only when block delete is switched on, and then its parameter settings
  // are skipped too.
  if (block_.blockDelete && opt_.blockDelete) {
    ++line_;
    jumped_ = false;
    return true;
  }
  // Settings take effect after the line was read (all its values use the old ones).
  for (const auto &[index, value] : block_.sets) params_.store(index, value);
  for (const auto &[name, value] : block_.namedSets) params_.writeNamed(name, value);
  // O-word lines do only flow control. control() sets line_ itself on every path, so no increment
  // follows.
  if (block_.oword != OWord::None) {
    control();
    return true;
  }
  // Any other line ends an if-chain jump. An elseif or else reached later without a jump knows
  // that the branch before it ran.
  jumped_ = false;
  // After an M6, the tool's position is read back from the last move's end on the next line that
  // executes, before that line's own codes.
  if (resyncPending_) {
    resyncPending_ = false;
    machine_ = movedTo_;
  }
  int lineBefore = line_, fileBefore = file_;
  execute();
  if (ended_) return false;
  // Advances only when execute() left the position where it was.
  if (line_ == lineBefore && file_ == fileBefore) ++line_;
  return true;
}

void Interp::readLine(std::string_view text) {
  readWarnings_.clear();
  // A line the reader cannot read stops the run with the reader's message.
  if (!reader_.read(text, params_, &block_, &error_, &readWarnings_)) fail(error_);
  // Reader warnings carry a key, so the same problem is reported once per run.
  for (ReadWarning &w : readWarnings_) warnOnce(w.key, w.text);
  // With reverseZ, Z and K are negated as they are read, so every later use sees the mirrored
  // value. Adding 0.0 turns -0.0 into 0.0, so Z0 stays 0.
  if (opt_.reverseZ) {
    for (char c : {'Z', 'K'})
      if (block_.has(c)) block_.values[c - 'A'] = -block_.values[c - 'A'] + 0.0;
  }
}

int Interp::internFrame(int parent, int file, int callLine) {
  // The key is parent frame, file and calling line. The same call made again in a loop reuses its
  // frame, while the same subroutine called from another place or depth gets a new one.
  auto key = std::to_string(parent) + ":" + std::to_string(file) + ":" + std::to_string(callLine);
  auto it = frameIndex_.find(key);
  if (it != frameIndex_.end()) return it->second;
  prog_.frames.push_back(CallFrame{parent, file, callLine});
  int index = static_cast<int>(prog_.frames.size()) - 1;
  frameIndex_.emplace(std::move(key), index);
  return index;
}

// Whether any line from the current one on names a motion code (read once, lazily: only
// programs that give axis words before any motion code need it).
bool Interp::programNamesMotion() {
  if (namesMotion_ >= 0) return namesMotion_;
  namesMotion_ = 0;
  const SourceFile &f = prog_.files[0];
  Block b;
  std::string e;
  for (int k = 0; k < f.lineCount() && !namesMotion_; ++k)
    if (ReadBlock(f.line(k), params_, &b, &e, nullptr) && b.g[GG_MOTION] >= 0) namesMotion_ = 1;
  return namesMotion_;
}

int Interp::findSubroutine(const std::string &name) {
  // A name already known from a scanned file resolves to that file without loading anything.
  auto it = subs_.find(name);
  if (it != subs_.end()) return it->second.file;
  // A subroutine file named after it, in the program's folder.
  std::string path;
  std::string text;
  std::string why;
  // Otherwise, ReadSubroutineFile looks for the name's file next to the main file. The file is
  // appended to prog_.files and scanned.
  if (!ReadSubroutineFile(prog_.files[0].path(), name, &path, &text, &why))
    fail("Unable to open file for subroutine o<" + name + ">: " + why);
  prog_.files.emplace_back(path, std::move(text));
  int index = static_cast<int>(prog_.files.size()) - 1;
  scanFile(index);
  it = subs_.find(name);
  // The newly loaded file must itself define the name, or the run stops.
  if (it == subs_.end() || it->second.file != index)
    fail("File \"" + path + "\" does not define subroutine o<" + name + ">");
  return index;
}

void Interp::control() {
  const Block &b = block_;
  const FileFlow &flow = flows_[static_cast<size_t>(file_)];
  // The table entry for this line carries its links. No entry means the scan did not see an O word
  // on this line.
  auto found = flow.lines.find(line_);
  if (found == flow.lines.end())
    fail("O-word o" + b.oName + " " + OWordName(b.oword) + " cannot be followed (its number is computed)");
  const OLine &ol = found->second;
  // Read and cleared at once, so the flag covers only this line.
  bool arrivedByJump = jumped_;
  jumped_ = false;
  auto next = [&] { ++line_; };
  auto needEnd = [&](const char *what) {
    if (ol.end < 0) fail(std::string("'") + what + "' o" + b.oName + " is not closed");
  };
  CallContext *ctx = calls_.empty() ? nullptr : &calls_.back();
  switch (b.oword) {
  case OWord::Sub:
    // A definition met in the run is passed over.
    needEnd("sub");
    line_ = ol.end + 1;
    return;
  case OWord::EndSub:
  case OWord::Return: {
    // endsub and return share one path. Both set _value and _value_returned (0 when no value is
    // given), so the caller's next line can read them, then resume after the call line in the
    // calling file.
    if (calls_.empty()) {
      if (b.oword == OWord::EndSub) fail("'endsub' o" + b.oName + " without a call");
      fail("'return' o" + b.oName + " outside a subroutine");
    }
    params_.writeNamed("_value", b.hasOValue ? b.oValue : 0.0);
    params_.writeNamed("_value_returned", b.hasOValue ? 1.0 : 0.0);
    CallContext done = std::move(calls_.back());
    calls_.pop_back();
    params_.leaveCall();
    file_ = done.file;
    line_ = done.returnLine;
    return;
  }
  case OWord::Call: {
    // Depth is limited by opt_.limits.maxCallDepth, which counts the calls active now.
    if (static_cast<int>(calls_.size()) >= opt_.limits.maxCallDepth)
      fail(Fmt("Too many nested subroutine calls (more than %d)", opt_.limits.maxCallDepth));
    std::string name = b.oName;
    int subFile = findSubroutine(name);
    // findSubroutine() stops the run unless the name is in subs_, so this lookup finds the
    // definition.
    const SubDef &def = subs_[name];
    if (def.end < 0) fail("Subroutine o<" + name + "> has no 'endsub'");
    CallContext c;
    c.file = file_;
    // The call returns to the line after it, and the body starts on the line after 'sub'. The new
    // frame sits under the caller's frame, which is 0 for the main program.
    c.returnLine = line_ + 1;
    c.name = name;
    int parent = calls_.empty() ? 0 : calls_.back().frame;
    c.frame = internFrame(parent, subFile, line_);
    params_.enterCall(b.callArgs.data(), static_cast<int>(b.callArgs.size()));
    calls_.push_back(std::move(c));
    file_ = subFile;
    line_ = def.line + 1;
    return;
  }
  case OWord::If:
  case OWord::ElseIf:
    if (b.oword == OWord::ElseIf && !arrivedByJump) { // the branch before it ran
      needEnd("elseif");
      line_ = ol.end + 1;
      return;
    }
    if (b.oValue != 0.0) return next();
    if (ol.next < 0) fail("'if' o" + b.oName + " is not closed");
    jumpTo(ol.next);
    return;
  case OWord::Else:
    // Reached by falling through, so the branch above ran; control skips past the endif.
    if (!arrivedByJump) {
      needEnd("else");
      line_ = ol.end + 1;
      return;
    }
    return next();
  case OWord::EndIf:
    return next();
  case OWord::Do:
    return next();
  case OWord::While:
    if (ol.closesDo) { // the end of a do-while
      if (b.oValue != 0.0) {
        line_ = ol.start + 1;
        return;
      }
      return next();
    }
    // A plain while tests its condition on entry. A false condition skips past its endwhile.
    needEnd("while");
    if (b.oValue != 0.0) return next();
    line_ = ol.end + 1;
    return;
  case OWord::EndWhile:
    if (ol.start < 0) fail("'endwhile' o" + b.oName + " without 'while'");
    // Goes back to the while line itself, so its condition is read again.
    line_ = ol.start;
    return;
  case OWord::Repeat: {
    needEnd("repeat");
    // Counters of the running call, or of the main program outside any call.
    auto &repeats = ctx ? ctx->repeats : mainRepeats_;
    // Counts at or above 9.2e18 are held there, so the conversion to long long cannot overflow.
    // Other counts are rounded half up, e.g. 2.5 gives 3; a count of 0 or less skips the body
    // entirely.
    long long count =
        b.oValue >= 9.2e18 ? 9'200'000'000'000'000'000LL : static_cast<long long>(std::floor(b.oValue + 0.5));
    if (count <= 0) {
      line_ = ol.end + 1;
      return;
    }
    // The counter is tied to this repeat line. Only an endrepeat whose start is this line counts
    // it down.
    repeats.push_back({line_, count});
    return next();
  }
  case OWord::EndRepeat: {
    if (ol.start < 0) fail("'endrepeat' o" + b.oName + " without 'repeat'");
    auto &repeats = ctx ? ctx->repeats : mainRepeats_;
    // A counter on top for another line means this endrepeat was reached without its repeat
    // running; it is passed over.
    if (repeats.empty() || repeats.back().line != ol.start) return next();
    // For repeat [3], the count goes 3 to 2 and 1 with a jump back each time, then reaches 0, is
    // popped and falls through: three passes in all.
    if (--repeats.back().left > 0) {
      line_ = ol.start + 1;
      return;
    }
    repeats.pop_back();
    return next();
  }
  case OWord::Break:
  case OWord::Continue: {
    if (ol.start < 0) fail(std::string("'") + OWordName(b.oword) + "' o" + b.oName + " outside a loop");
    const OLine &loop = flow.lines.at(ol.start);
    if (loop.end < 0) fail("the loop o" + b.oName + " is not closed");
    auto &repeats = ctx ? ctx->repeats : mainRepeats_;
    bool isRepeat = loop.kind == OWord::Repeat;
    // break pops the loop's repeat counter, so an enclosing repeat's counter is on top again.
    // continue sends a do to its closing while and a repeat to its endrepeat, where the condition
    // or count is dealt with.
    if (b.oword == OWord::Break) {
      if (isRepeat && !repeats.empty() && repeats.back().line == ol.start) repeats.pop_back();
      line_ = loop.end + 1;
    } else if (loop.kind == OWord::While) {
      line_ = ol.start; // evaluate the condition again
    } else {
      line_ = loop.end; // the closing while of a do, or the endrepeat
    }
    return;
  }
  case OWord::None:
    break;
  }
  next();
}

// ---------------------------------------------------------------------------------
// One block, in LinuxCNC's order of execution

void Interp::execute() {
  const Block &b = block_;
  comments();
  // G96 is warned about and otherwise passed over, so S stays a plain spindle speed.
  if (b.g[GG_SPINDLE] == 960)
    warnOnce("g96", "G96 constant surface speed is read as a constant spindle speed");
  // The feed mode is set before F is read, so an F on the same line as G93 is taken as inverse
  // time.
  if (b.g[GG_FEED] >= 0) feedMode_ = b.g[GG_FEED];
  feedAndSpeed();
  // Tool selection and M6 come before the spindle codes and before any motion on the line.
  toolChange();
  if (b.m[MG_SPINDLE] >= 0) {
    int m = b.m[MG_SPINDLE];
    if (m == 3 || m == 4)
      spindleOn_ = true;
    else if (m == 5)
      spindleOn_ = false;
    if (m == 3 || m == 4 || m == 5)
      spindleTurn_ = m == 3 ? SpindleTurn::Clockwise : m == 4 ? SpindleTurn::CounterClockwise : SpindleTurn::Stopped;
  }
  if (b.m[MG_USER] >= 0)
    warnOnce(Fmt("m%d", b.m[MG_USER]), Fmt("M%d is not followed; it is passed over", b.m[MG_USER]));
  if (b.g[GG_NONMODAL] == 40) dwellBlock();
  if (b.g[GG_PLANE] >= 0) setPlane(b.g[GG_PLANE]);
  // Units change before any axis word is converted, so "G20 X1" on one line moves one inch.
  if (b.g[GG_UNITS] >= 0) setUnits(b.g[GG_UNITS]);
  if (b.g[GG_COMP] >= 0) cutterComp(b.g[GG_COMP]);
  if (b.g[GG_LENGTH] >= 0) toolLength(b.g[GG_LENGTH]);
  if (b.g[GG_COORD] >= 0) selectCoordinateSystem(b.g[GG_COORD]);
  // 900 is G90; any other code in the group means incremental.
  if (b.g[GG_DISTANCE] >= 0) absolute_ = b.g[GG_DISTANCE] == 900;
  if (b.g[GG_IJK] >= 0) {
    ijkAbsolute_ = b.g[GG_IJK] == 901;
    ijkDeclared_ = true;
  }
  if (b.g[GG_RETRACT] >= 0) retractToR_ = b.g[GG_RETRACT] == 990;
  if (b.g[GG_LATHE] >= 0)
    warnOnce("lathe", "G7/G8 lathe diameter modes are not followed; they are passed over");

  int group0 = b.g[GG_NONMODAL];
  // Codes that take the axis words for themselves (then no motion runs).
  bool axisCode = group0 == 100 || group0 == 280 || group0 == 300 || group0 == 520 || group0 == 920 ||
                  b.g[GG_LENGTH] == 431 || b.g[GG_LENGTH] == 432;
  bool words = axisWords();
  // G28 G1 X5, for example, stops the run, while a G80 beside such a code is allowed.
  if (axisCode && b.g[GG_MOTION] >= 0 && b.g[GG_MOTION] != 800 && words)
    fail("Cannot use two G codes that both use axis values");
  // G4 ran above, and G53 is read inside motion() as moves in machine coordinates.
  if (group0 >= 0 && group0 != 40 && group0 != 530) nonModal(group0);

  int code = b.g[GG_MOTION];
  bool explicitCode = code >= 0;
  if (explicitCode) {
    anyMotionCode_ = true;
    // G80 clears the modal motion and ends a cycle series. Any other non-cycle motion, and G76,
    // end the series too.
    if (code == 800) {
      if (words && !axisCode) fail("Cannot use axis values with G80");
      motion_ = kNoMotion;
      cycles_.endSeries();
    } else {
      if (!IsCycle(code) || code == 760) cycles_.endSeries(); // a non-cycle motion ends a series
      motion_ = code;
    }
  }
  if (!axisCode && words && motion_ == kNoMotion && !anyMotionCode_) {
    // Axis words before any motion code: LinuxCNC refuses them. Kerfo reads a program
    // that never names a motion code as moving at feed throughout, and takes the tool
    // at rapid to points given before the first motion code.
    if (!programNamesMotion()) {
      // Reported for the file as a whole. From now on, every line with axis words runs as a G1.
      diag(Severity::Warning, "No G command detected in file, assume G1 throughout", -1);
      motion_ = 10;
      anyMotionCode_ = true;
    } else {
      warnOnce("no-motion", "Axis words before any motion code (G0-G3); the tool is taken there at rapid");
      straight(0, false);
      stops();
      return;
    }
  }
  // The modal motion this block ran, or -1; warnUnusedWords() uses it to excuse words that the
  // motion takes.
  int ran = -1; // the motion the block ran
  // A motion runs when the line names one or gives axis words. Axis words with no modal motion
  // stop the run.
  if (!axisCode && (explicitCode || words)) {
    if (motion_ == kNoMotion) {
      if (words) fail("Cannot use axis values without a G code that uses them");
    } else {
      ran = motion_;
      motion(motion_, explicitCode);
    }
  }
  warnUnusedWords(ran);
  stops();
}

// Words no code of the block used (LinuxCNC refuses them; Kerfo passes them over, once
// said per letter).
void Interp::warnUnusedWords(int ran) {
  const Block &b = block_;
  // Only the letters D, E, H, I, J, K, L, P, Q and R are checked. Axis, F, S, T and the other
  // letters are never reported here.
  const uint32_t candidates = b.letters & Letters("DEHIJKLPQR");
  if (!candidates) return;
  uint32_t used = 0;
  // Each code on the line excuses the letters it takes. For example, in "G1 X5 R2" nothing takes
  // R, so one warning is given for R per run.
  if (ran == 20 || ran == 30) used |= Letters("IJKRP");
  if (ran == 330 || ran == 331) used |= Letters("K");
  if (ran == 50 || ran == 51) used |= Letters("IJPQ");
  if (IsCycle(ran)) used |= Letters("RQPLIJKEH");
  int group0 = b.g[GG_NONMODAL];
  if (group0 == 40) used |= Letters("P");
  if (group0 == 100) used |= Letters("LPR");
  if (b.g[GG_COMP] >= 0) used |= Letters("D");
  if (b.g[GG_LENGTH] >= 0) used |= Letters("H");
  if (b.g[GG_PATH] == 640) used |= Letters("PQ");
  if (b.m[MG_TOOL] == 61) used |= Letters("Q");
  if (b.m[MG_IO] >= 0 || b.m[MG_USER] >= 0) used |= Letters("PQELR");
  if (b.m[MG_SPINDLE] == 19) used |= Letters("RQP");
  for (int k = 0; k < 26; ++k)
    if ((candidates & ~used) & (1u << k))
      warnOnce(std::string("unused-") + static_cast<char>('A' + k),
               Fmt("%c word with no code that uses it; it is passed over", 'A' + k));
}

void Interp::comments() {
  // Only a line's last comment reaches LinuxCNC's message handling.
  for (size_t n = block_.comments.empty() ? 0 : block_.comments.size() - 1; n < block_.comments.size(); ++n) {
    const std::string &c = block_.comments[n];
    size_t k = c.find_first_not_of(" \t");
    if (k == std::string::npos) continue;
    std::string head;
    // head is the text before the first comma, lower-cased, with blanks removed and at most 12
    // characters long. For "MSG, hello", head is "msg" and the text is " hello".
    for (size_t i = k; i < c.size() && head.size() < 12 && c[i] != ','; ++i)
      if (c[i] != ' ' && c[i] != '\t')
        head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c[i]))));
    size_t comma = c.find(',', k);
    // A comment without a comma carries no message.
    if (comma == std::string::npos) continue;
    std::string text = c.substr(comma + 1);
    if (head == "msg") {
      info("Message: " + text);
    } else if (head == "debug" || head == "print") {
      // Parameter values written into the text, as LinuxCNC does.
      std::string shown;
      // #<name> and #n are replaced by their values with %f, e.g. "x=#1" with #1 = 2 shows
      // "x=2.000000". An unknown name, a number of six or more digits, or a bare # keeps the '#'
      // and goes on with the next character.
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '#') {
          shown.push_back(text[i]);
          continue;
        }
        size_t j = i + 1;
        double v = 0;
        bool ok = false;
        if (j < text.size() && text[j] == '<') {
          size_t close = text.find('>', j);
          if (close != std::string::npos) {
            std::string name;
            for (size_t q = j + 1; q < close; ++q)
              if (text[q] != ' ' && text[q] != '\t')
                name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[q]))));
            ok = params_.readNamed(name, &v, nullptr);
            j = close + 1;
          }
        } else {
          size_t q = j;
          while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q]))) ++q;
          // At most five digits, so std::stoi cannot overflow.
          if (q > j && q - j < 6) ok = params_.read(std::stoi(text.substr(j, q - j)), &v, nullptr);
          j = q;
        }
        if (ok) {
          shown += Fmt("%f", v);
          i = j - 1;
        } else {
          shown.push_back('#');
        }
      }
      info("Debug: " + shown);
    }
  }
}

void Interp::feedAndSpeed() {
  const Block &b = block_;
  if (b.has('F')) {
    double f = b.get('F');
    if (f < 0) {
      warn(Fmt("Negative feed rate F%g in line %d ignored; the previous feed rate stays", f, line_ + 1));
    } else if (feedMode_ == 930) {
      feed_ = f; // 1 / minutes of the next move
      feedGiven_ = true;
    } else {
      double mm = f * unit();
      // F0 falls back to the smallest feed seen so far, capped at the default. An earlier F100
      // with a default of 500 mm/min gives 100; with no earlier feed, the default is used.
      if (f == 0) {
        double fallback = smallestFeed_ > 0 ? std::min(smallestFeed_, opt_.defaultFeed * MmPer(prog_.units))
                                            : opt_.defaultFeed * MmPer(prog_.units);
        warn(Fmt("Zero feed rate detected in line %d, using %f instead", line_ + 1,
                 fallback / MmPer(prog_.units)));
        mm = fallback;
      } else if (smallestFeed_ == 0 || mm < smallestFeed_) {
        smallestFeed_ = mm;
      }
      feed_ = mm;
      // Only a G94 feed becomes the one rapids are recorded with. A feed per revolution leaves
      // that unchanged.
      if (feedMode_ == 940) feedInForce_ = mm;
      feedGiven_ = true;
    }
  }
  if (b.has('S')) {
    double s = b.get('S');
    if (s < 0) {
      warn(Fmt("Negative spindle speed S%g in line %d ignored; the previous spindle speed stays", s,
               line_ + 1));
    } else if (s == 0) {
      warn(Fmt("Zero spindle speed detected in line %d, using 5000 instead", line_ + 1));
      speed_ = 5000;
      speedGiven_ = true;
    } else {
      speed_ = s;
      speedGiven_ = true;
    }
  }
}

void Interp::toolChange() {
  const Block &b = block_;
  if (b.has('T')) {
    double t = b.get('T');
    int n = NearestInt(t);
    // A negative T, one more than 0.0001 from a whole number, or one beyond the int range is
    // ignored.
    if (t < 0 || std::fabs(t - n) > 0.0001 || t > 2147483647.0) {
      warn(Fmt("Tool number T%g in line %d ignored; the previous tool stays", t, line_ + 1));
    } else {
      selectedTool_ = n;
      if (!toolChanged_) tool_ = n; // before the first M6 a T word changes the tool at once
    }
  }
  int m = b.m[MG_TOOL];
  // M6 makes the selected tool current and marks the position to be read back from the last move's
  // end before the next line runs.
  if (m == 6) {
    if (comp_.active()) fail("Cannot change tools with cutter radius compensation on");
    toolChanged_ = true;
    tool_ = selectedTool_;
    resyncPending_ = true;
  } else if (m == 61) {
    if (!b.has('Q')) fail("Q word missing with M61");
    tool_ = selectedTool_ = NearestInt(b.get('Q'));
  }
}

void Interp::dwellBlock() {
  if (!block_.has('P')) fail("Dwell time P word missing with G4");
  double seconds = block_.get('P');
  if (seconds < 0) fail("Negative P word used with G4");
  // Under compensation, comp_ is given the dwell instead of it being put out directly.
  if (comp_.active())
    check(comp_.dwell(seconds, *this));
  else
    dwell(seconds);
}

void Interp::setPlane(int code) {
  // 170, 180 and 190 are G17, G18 and G19. Any other code leaves plane_ as it is.
  Plane p = code == 170 ? Plane::XY : code == 180 ? Plane::XZ : code == 190 ? Plane::YZ : plane_;
  if (code % 10) {
    warnOnce("uvw-plane", GName(code) + " (a UVW plane) is read as " + GName(code - 1));
  }
  if (comp_.active() && p != plane_) fail("Cannot change planes with cutter radius compensation on");
  // A rotated coordinate system is followed only in the XY plane, whichever of the two is set
  // first.
  if (p != Plane::XY && rotation_ != 0)
    fail("Arcs outside the XY plane cannot be followed in a rotated coordinate system");
  plane_ = p;
}

void Interp::setUnits(int code) {
  bool inch = code == 200;
  // The first units code met in the run is recorded for the caller; later ones only switch inch_.
  if (!prog_.declaresUnits) {
    prog_.declaresUnits = true;
    prog_.firstUnits = inch ? Units::Inch : Units::Mm;
  }
  inch_ = inch;
}

double Interp::toolDiameterMm(int tool, bool warnMissing) {
  // Lookup order: the tool table (machine units), then the program's own G10 L1 edits (already in
  // mm), then the options' diameters and finally the default diameter (both in output units). A
  // missing tool is warned about once per tool number.
  if (opt_.toolTable)
    if (const ToolTableEntry *e = opt_.toolTable->find(tool)) return e->diameter * machineUnit();
  auto it = toolTableEdits_.find(tool);
  if (it != toolTableEdits_.end()) return it->second;
  auto k = opt_.toolDiameters.find(tool);
  if (k != opt_.toolDiameters.end()) return k->second * MmPer(prog_.units);
  if (warnMissing)
    warnOnce(Fmt("tool-%d", tool),
             Fmt("Tool %d is defined neither in the tool table nor in the tool settings; "
                 "its diameter is taken as %g %s (the default tool)",
                 tool, opt_.defaultToolDiameter, prog_.units == Units::Inch ? "in" : "mm"));
  return opt_.defaultToolDiameter * MmPer(prog_.units);
}

void Interp::cutterComp(int code) {
  const Block &b = block_;
  // G40 turns compensation off through comp_, which may put out moves it still holds.
  if (code == 400) {
    check(comp_.turnOff(*this));
    return;
  }
  if (plane_ == Plane::YZ) fail("Cutter radius compensation allowed only in XY, XZ planes");
  if (comp_.active()) fail("Cannot turn cutter radius comp on when on");
  // 410 and 411 (G41, G41.1) compensate on the left; 420 and 421 on the right.
  CompSide side = (code == 410 || code == 411) ? CompSide::Left : CompSide::Right;
  double diameter;
  int orientation = 0;
  // G41.1 and G42.1 take the diameter straight from D, in program units, converted to mm.
  if (code == 411 || code == 421) {
    if (!b.has('D')) fail(Fmt("G%d.1 with no D word", code / 10));
    diameter = b.get('D') * unit(); // a negative diameter swaps the side
  } else {
    // G41 and G42: D names a tool, by default the current one, whose diameter is looked up.
    int t = tool_;
    if (b.has('D')) {
      double d = b.get('D');
      t = NearestInt(d);
      if (d < 0 || std::fabs(d - t) > 0.0001) fail("D word must be a non-negative tool number");
    }
    diameter = toolDiameterMm(t, true);
    // The orientation comes only from a loaded tool table and stays 0 otherwise.
    if (opt_.toolTable)
      if (const ToolTableEntry *e = opt_.toolTable->find(t)) orientation = e->orientation;
  }
  // turnOn gets the radius, half the diameter: G41.1 D6 in mm gives 3.
  check(comp_.turnOn(side, diameter / 2.0, plane_, orientation));
  // Compensation starts from the programmed point at the tool's current position.
  comp_.setProgrammed(programPos());
}

void Interp::selectCoordinateSystem(int code) {
  // 540 to 590 map to 1 to 6, 591 and 592 to 7 and 8, and any other code to 9.
  int system = code == 540   ? 1
               : code == 550 ? 2
               : code == 560 ? 3
               : code == 570 ? 4
               : code == 580 ? 5
               : code == 590 ? 6
               : code == 591 ? 7
               : code == 592 ? 8
                             : 9;
  if (comp_.active()) fail("Cannot change coordinate systems with cutter radius compensation on");
  coordSystem_ = system;
  // The new number goes to the parameters too, so #5220 reads it.
  params_.store(kCoordSystemNumber, system);
  // Only the origin and rotation change. The G92 offset and the tool's machine position stay, so
  // the program position shifts.
  origin_ = originOf(system, &rotation_);
  if (rotation_ != 0 && plane_ != Plane::XY)
    fail("Arcs outside the XY plane cannot be followed in a rotated coordinate system");
}

bool Interp::axisWords() const {
  const Block &b = block_;
  for (const char *p = kAxisLetters; *p; ++p)
    if (b.has(*p)) return true;
  // The polar radius and angle words count as axis words too.
  return b.hasRadius || b.hasAngle;
}

// Converts a word's value from program units to mm; X1 under G20 gives kMmPerInch.
double Interp::lengthWord(char letter) const { return block_.get(letter) * unit(); }

// The end point of a move in the program frame (mm): words absolute or incremental,
// polar coordinates, missing words from where the program is (the programmed point
// under cutter compensation); G53: the words are machine coordinates.
Vec3 Interp::findEnd(bool machineCoordinates) const {
  const Block &b = block_;
  // Under compensation, positions continue from the programmed point rather than from the offset
  // tool, so incremental and missing words use the point the program means.
  Vec3 here = comp_.takesMoves() ? comp_.programmed() : programPos();
  // G53 words replace those axes of the machine position, less the tool offset, and the result
  // goes back to the program frame. motion() refuses G53 with G91 before this point.
  if (machineCoordinates) {
    // Machine coordinates place the spindle's point; the tip is the tool's length away.
    Vec3 m = machine_;
    if (b.has('X')) m.x = lengthWord('X') - toolOffset_.x;
    if (b.has('Y')) m.y = lengthWord('Y') - toolOffset_.y;
    if (b.has('Z')) m.z = lengthWord('Z') - toolOffset_.z;
    return toProgram(m);
  }
  Vec3 end = here;
  if (b.hasRadius || b.hasAngle) {
    if (b.has('X') || b.has('Y'))
      fail(b.has('X') ? "Cannot specify both polar coordinate and X word"
                      : "Cannot specify both polar coordinate and Y word");
    if (plane_ != Plane::XY) fail("Polar coordinates can only be used in the XY plane");
    // The current XY becomes a radius and an angle about the program origin, which the words then
    // replace (G90) or add to (G91). At (10,0), an incremental angle of 90 ends at about (0,10).
    double r = std::hypot(here.x, here.y), a = std::atan2(here.y, here.x) / kDegToRad;
    if (absolute_) {
      if (b.hasRadius) r = b.radius * unit();
      if (b.hasAngle) a = b.angle;
    } else {
      if (b.hasRadius) r += b.radius * unit();
      if (b.hasAngle) a += b.angle;
    }
    end.x = r * std::cos(a * kDegToRad);
    end.y = r * std::sin(a * kDegToRad);
  } else {
    if (b.has('X')) end.x = absolute_ ? lengthWord('X') : here.x + lengthWord('X');
    if (b.has('Y')) end.y = absolute_ ? lengthWord('Y') : here.y + lengthWord('Y');
  }
  // Z stays Cartesian in both forms.
  if (b.has('Z')) end.z = absolute_ ? lengthWord('Z') : here.z + lengthWord('Z');
  return end;
}

void Interp::motion(int code, bool explicitCode) {
  const Block &b = block_;
  // G53 is the non-modal code 530 on the same line; it makes this line's move use machine
  // coordinates.
  bool machineCoordinates = b.g[GG_NONMODAL] == 530;
  for (char c : {'A', 'B', 'C', 'U', 'V', 'W'})
    if (b.has(c))
      warnOnce("axes", std::string("Axis words A, B, C, U, V, W (here ") + c +
                           ") are read and not followed: Kerfo simulates X, Y and Z");
  // G53 is allowed only with G0 or G1, only under G90, and only without compensation.
  if (machineCoordinates && code != 0 && code != 10) fail("Must use G0 or G1 with G53");
  if (machineCoordinates && !absolute_) fail("Cannot use G53 incremental");
  if (machineCoordinates && comp_.active()) fail("Cannot use g53 with cutter radius comp");
  switch (code) {
  case 0:
  case 10:
    straight(code, machineCoordinates);
    return;
  case 20:
  case 30:
    arcMove(code);
    return;
  case 330:
  case 331:
    threading(code);
    return;
  case 382:
  case 383:
  case 384:
  case 385:
    probe(code);
    return;
  case 50:
  case 51:
  case 52:
  case 53:
    spline(code);
    return;
  default:
    if (IsCycle(code)) return cycleBlock(code, explicitCode);
    fail(GName(code) + " is not a motion Kerfo can follow");
  }
}

void Interp::straight(int code, bool machineCoordinates) {
  Vec3 end = findEnd(machineCoordinates);
  // The first move with a Z word clears the no-Z flag for all later moves.
  if (block_.has('Z')) zGiven_ = true;
  bool rapidMove = code == 0;
  // Under G93, each G1 needs its own F, because F gives that move's time.
  if (!rapidMove && feedMode_ == 930 && !block_.has('F')) fail("F word missing with inverse time G1 move");
  // Moves in machine coordinates never pass through comp_.
  if (comp_.takesMoves() && !machineCoordinates) {
    check(comp_.straight(rapidMove, end, *this));
    return;
  }
  if (rapidMove)
    rapid(end, machineCoordinates ? MOVE_MACHINE : 0);
  else
    feed(end, machineCoordinates ? MOVE_MACHINE : 0);
}

void Interp::arcMove(int code) {
  const Block &b = block_;
  bool clockwise = code == 20;
  if (feedMode_ == 930 && !b.has('F')) fail("F word missing with inverse time arc move");
  PlaneAxes ax = AxesOf(plane_);
  // The plane's axes in the order its centre words run: XY for I J, ZX for K I, and YZ for J K.
  const char *names = plane_ == Plane::XY ? "XY" : plane_ == Plane::XZ ? "ZX" : "YZ";
  // The centre words of the plane's two axes: XY: I J; XZ: K I; YZ: J K.
  char w1 = plane_ == Plane::XY ? 'I' : plane_ == Plane::XZ ? 'K' : 'J';
  char w2 = plane_ == Plane::XY ? 'J' : plane_ == Plane::XZ ? 'I' : 'K';
  // The centre word of the axis normal to the plane plays no part in the arc.
  char unusedWord = plane_ == Plane::XY ? 'K' : plane_ == Plane::XZ ? 'J' : 'I';
  if (b.has(unusedWord))
    warnOnce(std::string("arc-") + unusedWord, std::string(1, unusedWord) + " word in an arc of the " +
                                                   PlaneName(plane_) + " plane is passed over");
  bool radiusFormat = b.has('R');
  int p = 1;
  // P is rounded and must be from 1 to 1000000; without P, one turn is used.
  if (b.has('P')) {
    p = NearestInt(b.get('P'));
    if (p < 1) fail("P value not an integer greater than zero");
    if (p > 1000000) fail("P value beyond 1000000 turns; Kerfo does not follow such an arc");
  }
  // The R form needs an end word in the plane (polar words count in XY). The centre form needs at
  // least one of the two centre words, and the other then defaults to 0.
  if (radiusFormat) {
    bool ok = plane_ == Plane::XY   ? (b.has('X') || b.has('Y') || b.hasRadius || b.hasAngle)
              : plane_ == Plane::XZ ? (b.has('X') || b.has('Z'))
                                    : (b.has('Y') || b.has('Z'));
    if (!ok)
      fail(std::string(names[0] == 'Z'       ? "X and Z"
                       : plane_ == Plane::XY ? "X and Y"
                                             : "Y and Z") +
           " words missing for arc in " + PlaneName(plane_) + " plane");
  } else if (!b.has(w1) && !b.has(w2)) {
    fail(std::string(1, w1) + " and " + std::string(1, w2) + " words missing for arc in " +
         PlaneName(plane_) + " plane");
  }
  Vec3 end = findEnd(false);
  if (b.has('Z')) zGiven_ = true;
  // Centre words in mm, or 0 when absent.
  double i = b.has(w1) ? lengthWord(w1) : 0.0, j = b.has(w2) ? lengthWord(w2) : 0.0;
  // Under compensation, comp_ works out the arc from the words itself. Only the check that an
  // absolute-centre arc has both words is made here.
  if (comp_.takesMoves()) {
    if (ijkAbsolute_ && !radiusFormat) {
      if (!b.has(w1)) fail(Fmt("%c word missing in absolute center arc", w1));
      if (!b.has(w2)) fail(Fmt("%c word missing in absolute center arc", w2));
    }
    ArcWords words;
    words.clockwise = clockwise;
    words.radiusFormat = radiusFormat;
    words.r = radiusFormat ? lengthWord('R') : 0.0;
    words.i = i;
    words.j = j;
    words.ijkAbsolute = ijkAbsolute_;
    words.p = p;
    check(comp_.arc(words, end, *this));
    return;
  }
  Vec3 start = programPos();
  // Tolerances for whether start and end lie on one circle depend on inch_.
  ArcTolerances tol = ArcTolerancesFor(inch_);
  double c1, c2;
  int turns;
  std::string message;
  // The start and end coordinates on the plane's two axes, ax.u and ax.v.
  double s1 = start[ax.u], s2 = start[ax.v], e1 = end[ax.u], e2 = end[ax.v];
  bool ok;
  if (radiusFormat) {
    ok = ArcCentreFromRadius(clockwise, s1, s2, e1, e2, lengthWord('R'), p, tol, &c1, &c2, &turns, &message);
  } else {
    // An absolute centre needs both of the plane's words (LinuxCNC).
    auto fits = [&](bool absolute, double *o1, double *o2, int *t, std::string *why) {
      if (absolute && !(b.has(w1) && b.has(w2))) {
        *why = Fmt("%c word missing in absolute center arc", b.has(w1) ? w2 : w1);
        return false;
      }
      ArcPlaneNames pn{names[0], names[1]};
      return ArcCentreFromOffsets(clockwise, s1, s2, e1, e2, absolute, i, j, p, tol, pn, 1.0 / unit(), o1, o2,
                                  t, why);
    };
    ok = fits(ijkAbsolute_, &c1, &c2, &turns, &message);
    // Until the program declares G90.1 or G91.1, each centre-form arc is tried both ways. The
    // first arc that fits only the other reading, with no earlier arc fitting only the current
    // one, stops the run for a second pass when detect_ is on. If an earlier arc fitted only this
    // way, the run goes on and this arc fails with its own message.
    if (!ijkDeclared_) {
      // Would the other reading of I, J, K fit? (arc-centre detection)
      double o1, o2;
      int ot;
      std::string otherMessage;
      bool other = fits(!ijkAbsolute_, &o1, &o2, &ot, &otherMessage);
      if (ok && !other) ++fitsThisWay_;
      if (!ok && other) {
        ++fitsOtherWay_;
        if (detect_ && fitsThisWay_ == 0) {
          switchCentres_ = true;
          throw Stop{false, "switch"};
        }
      }
    }
  }
  if (!ok) fail(message);
  // The centre keeps the start's coordinate on the third axis; put() sets that coordinate again
  // from the start.
  Vec3 centre = start;
  centre[ax.u] = c1;
  centre[ax.v] = c2;
  arc(end, centre, plane_, turns, 0);
}

void Interp::probe(int code) {
  if (comp_.active()) fail("Cannot probe with cutter radius comp on");
  if (feedMode_ == 930) fail("Cannot probe with inverse time feed rate mode on");
  Vec3 end = findEnd(false);
  if (block_.has('Z')) zGiven_ = true;
  Vec3 start = programPos();
  feed(end, MOVE_PROBE);
  // The probe result parameters get the programmed end in program units.
  for (int k = 0; k < 3; ++k) params_.store(kProbeResult + k, end[k] / unit());
  // LinuxCNC's model machine then backs off 0.254 mm towards where the probe came from;
  // what follows starts there.
  double length = Length(end - start);
  // For a 10 mm probe move, the next move starts 9.746 mm from the probe's start, while the stored
  // probe move still ends at the programmed point.
  if (length > 0) machine_ = toMachine(end - (end - start) * (0.254 / length));
  params_.store(kProbeSuccess, 1.0);
  warnOnce("probe",
           "G38 probing moves are followed to the programmed point (where a probe that touches nothing "
           "would stop); the probe result parameters take that point");
}

void Interp::threading(int code) {
  const Block &b = block_;
  if (comp_.active()) fail("Cannot use G33 with cutter radius compensation on");
  if (!b.has('K')) fail(code == 331 ? "K word missing with G33.1" : "K word missing with G33");
  // Pitch K in mm per revolution, with the sign dropped. The feed is pitch times speed_, e.g. K1.5
  // at S1000 gives 1500 mm per minute, whether or not the spindle is on.
  double pitch = std::fabs(lengthWord('K'));
  double speed = speed_;
  Vec3 start = programPos();
  Vec3 end = findEnd(false);
  if (b.has('Z')) zGiven_ = true;
  double f = pitch * speed;
  // The negated comparison also catches a NaN feed.
  if (!(f > 0)) fail("Spindle speed is zero with spindle-synchronised motion");
  feedAt(end, f, MOVE_SYNCHED);
  // G33.1 puts out a second synchronised move back to the start at the same feed.
  if (code == 331) feedAt(start, f, MOVE_SYNCHED); // rigid tapping comes back out
}

void Interp::spline(int code) {
  const Block &b = block_;
  // G5.2 and G5.3 stop the run.
  if (code == 52 || code == 53) {
    fail(GName(code) + " NURBS blocks are not followed; the program is simulated up to here");
  }
  if (comp_.active()) fail("Cannot convert spline with cutter radius compensation");
  if (plane_ != Plane::XY) fail("G5 and G5.1 splines need the XY plane");
  Vec3 p0 = programPos();
  Vec3 p3 = findEnd(false);
  if (b.has('Z')) zGiven_ = true;
  // Control points: G5 cubic (I J from the start, P Q from the end; I J default to the
  // previous G5's end tangent); G5.1 quadratic (I J from the start).
  auto evalAndEmit = [&](auto point) {
    const int pieces = 64;
    for (int k = 1; k <= pieces; ++k) {
      double t = static_cast<double>(k) / pieces;
      Vec3 q = k == pieces ? p3 : point(t);
      if (!feed(q, 0)) return;
    }
  };
  // For G5, P and Q place the second control point relative to the end point.
  if (code == 50) {
    if (!b.has('P') || !b.has('Q')) fail("G5 needs P and Q words");
    Vec3 p1 = p0, p2 = p3;
    if (b.has('I') || b.has('J')) {
      p1.x += b.has('I') ? lengthWord('I') : 0.0;
      p1.y += b.has('J') ? lengthWord('J') : 0.0;
    } else {
      p1 = p0 + splineTangent_;
    }
    p2.x += lengthWord('P');
    p2.y += lengthWord('Q');
    splineTangent_ = p3 - p2;
    evalAndEmit([&](double t) {
      double u = 1 - t;
      // Cubic Bernstein form; the quadratic one for G5.1 follows below.
      return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
    });
  } else {
    if (!b.has('I') && !b.has('J')) fail("G5.1 needs I or J");
    Vec3 p1 = p0;
    p1.x += b.has('I') ? lengthWord('I') : 0.0;
    p1.y += b.has('J') ? lengthWord('J') : 0.0;
    evalAndEmit([&](double t) {
      double u = 1 - t;
      return p0 * (u * u) + p1 * (2 * u * t) + p3 * (t * t);
    });
  }
}

void Interp::cycleBlock(int code, bool explicitCode) {
  const Block &b = block_;
  if (comp_.active()) fail(code == 760 ? "Bug code not g0 or g1" : "Cannot use canned cycles with cutter compensation on");
  CycleBlock c;
  c.code10 = code;
  c.codeGiven = explicitCode;
  c.plane = plane_;
  c.incremental = !absolute_;
  c.retractToR = retractToR_;
  // Words a cycle may take are copied along with their presence bits. Lengths are converted to mm,
  // while P, L and H stay as given.
  for (char l : {'X', 'Y', 'Z', 'R', 'Q', 'I', 'J', 'K', 'H', 'E', 'P', 'L', 'D'}) {
    if (!b.has(l)) continue;
    c.letters |= 1u << (l - 'A');
    bool length = l != 'P' && l != 'L' && l != 'H';
    c.values[l - 'A'] = length ? lengthWord(l) : b.get(l);
  }
  // With reverseZ in the XY plane, R is negated here, as readLine() already negated Z and K.
  if (opt_.reverseZ && plane_ == Plane::XY && c.has('R')) c.values['R' - 'A'] = -c.values['R' - 'A'];
  c.inverseTime = feedMode_ == 930;
  c.spindle = spindleTurn_;
  c.hasRadius = b.hasRadius;
  c.hasAngle = b.hasAngle;
  c.radius = b.radius * unit();
  c.angle = b.angle;
  if (b.has('Z')) zGiven_ = true;
  check(cycles_.run(c, *this));
}

void Interp::home(int code) {
  const Block &b = block_;
  if (comp_.active()) fail("Cannot use g28 or g30 with cutter radius comp");
  int base = code == 280 ? kG28Home : kG30Home;
  // The stored home is in machine units for the spindle's point. Subtracting the tool offset gives
  // the machine position, as for G53 words.
  Vec3 homeMachine{params_.stored(base), params_.stored(base + 1), params_.stored(base + 2)};
  homeMachine = homeMachine * machineUnit() - toolOffset_;
  bool any = axisWords();
  // With axis words, the tool first goes at rapid to the given point, then in machine coordinates
  // to home on the named axes only. G28 Z10, for example, goes to Z10 and then to the home Z, with
  // X and Y unchanged.
  if (any) {
    Vec3 via = findEnd(false);
    rapid(via, 0);
    Vec3 m = machine_;
    if (b.has('X')) m.x = homeMachine.x;
    if (b.has('Y')) m.y = homeMachine.y;
    if (b.has('Z')) m.z = homeMachine.z;
    rapid(toProgram(m), MOVE_MACHINE);
  } else {
    rapid(programPos(), 0); // LinuxCNC passes through the current point first
    rapid(toProgram(homeMachine), MOVE_MACHINE);
  }
  // Without axis words every axis goes home, so Z counts as given.
  if (b.has('Z') || !any) zGiven_ = true;
}

void Interp::setOrigin() {
  const Block &b = block_;
  if (!b.has('L')) fail("Line with G10 does not have L word");
  // G10 L1, L10 and L11 edit a tool entry rather than an origin.
  int l = NearestInt(b.get('L'));
  if (l == 1 || l == 10 || l == 11) return setToolEntry();
  if (l != 2 && l != 20) fail("Line with G10 does not have L2, L20, L1, L10 or L11");
  if (!b.has('P')) fail("P word missing with G10 L2 or L20");
  int p = NearestInt(b.get('P'));
  // P0 means the active system; 1 to 9 name G54 to G59.3.
  if (p < 0 || p > 9) fail("P value out of range with G10 L2");
  if (comp_.active() && (p == 0 || p == coordSystem_))
    fail("Cannot change the active coordinate system with cutter radius compensation on");
  int system = p == 0 ? coordSystem_ : p;
  int base = kFirstOrigin + kOriginStride * (system - 1);
  // R sets the rotation in degrees; without R, the stored rotation stays.
  double rot = params_.stored(base + 9);
  if (b.has('R')) rot = b.get('R');
  Vec3 origin = originOf(system, nullptr);
  // L2: the words set the origin directly in mm, on their own axes only.
  if (l == 2) {
    if (b.has('X')) origin.x = lengthWord('X');
    if (b.has('Y')) origin.y = lengthWord('Y');
    if (b.has('Z')) origin.z = lengthWord('Z');
  } else {
    // L20: the origin that makes the current position read as the given coordinates.
    Vec3 given = programPos();
    if (b.has('X')) given.x = lengthWord('X');
    if (b.has('Y')) given.y = lengthWord('Y');
    if (b.has('Z')) given.z = lengthWord('Z');
    // With the tool at machine X 50, no rotation and no G92 offset, "L20 X10" gives origin X 40.
    Vec3 o = machine_ - rotate(given + g92_, rot);
    if (b.has('X')) origin.x = o.x;
    if (b.has('Y')) origin.y = o.y;
    if (b.has('Z')) origin.z = o.z;
  }
  // Stored in machine units in the system's parameter block.
  params_.store(base, origin.x / machineUnit());
  params_.store(base + 1, origin.y / machineUnit());
  params_.store(base + 2, origin.z / machineUnit());
  params_.store(base + 9, rot);
  // Only a change to the active system moves the frame in force.
  if (system == coordSystem_) {
    origin_ = origin;
    rotation_ = rot;
    if (rotation_ != 0 && plane_ != Plane::XY)
      fail("Arcs outside the XY plane cannot be followed in a rotated coordinate system");
  }
}

void Interp::setToolEntry() {
  const Block &b = block_;
  if (!b.has('P')) fail("P word missing with G10 L1");
  int t = NearestInt(b.get('P'));
  // Only R is used: it becomes a diameter in mm with the sign dropped, e.g. R3 gives 6.
  // toolDiameterMm() still prefers a loaded tool table over these edits.
  if (b.has('R')) toolTableEdits_[t] = 2 * std::fabs(lengthWord('R'));
}

// G43 (H: a tool's length from the tool table; H0 or none: the tool in the spindle),
// G43.1 (given), G43.2 (added), G49 (none). Programmed points keep meaning the tip; the
// offset places the tip for moves in machine coordinates (G53, G28, G30).
void Interp::toolLength(int code) {
  const Block &b = block_;
  if (comp_.active()) fail("Cannot change tool offset with cutter radius compensation on");
  Vec3 offset;
  if (code == 490) {
    lengthOffset_ = false;
  } else if (code == 431) {
    offset = Vec3{b.has('X') ? lengthWord('X') : 0.0, b.has('Y') ? lengthWord('Y') : 0.0,
                  b.has('Z') ? lengthWord('Z') : 0.0};
    lengthOffset_ = true;
  } else {
    // An H from -1 to 0, or no H at all, means the tool in the spindle.
    int t = tool_;
    if (b.has('H')) {
      double h = b.get('H');
      t = NearestInt(h);
      if (h < -1) fail("Negative H word used");
      if (std::fabs(h - t) > 0.0001) fail("H word is not a tool number");
      if (t <= 0) t = tool_;
    }
    Vec3 table;
    // A tool missing from the table, or no table at all, gives a zero offset. G43.2 adds the table
    // offset to the one already in force.
    if (opt_.toolTable)
      if (const ToolTableEntry *e = opt_.toolTable->find(t))
        table = Vec3{e->offset[0], e->offset[1], e->offset[2]} * machineUnit();
    offset = code == 432 ? toolOffset_ + table : table;
    lengthOffset_ = true;
  }
  // The tip stays where it is: the program's idea of its position moves by the change
  // (LinuxCNC's current position does), so a following move without a Z word keeps it.
  machine_ = machine_ - (offset - toolOffset_);
  // For example, an offset with Z -10 replacing none adds 10 to machine_.z.
  toolOffset_ = offset;
}

void Interp::axisOffsets(int code) {
  const Block &b = block_;
  if (comp_.active()) fail("Cannot change axis offsets with cutter radius comp");
  // G92 makes the current position read as the words: the offset is raw minus word, so raw X 30
  // with G92 X10 gives offset 20. G52 takes the words as the offset itself.
  if (code == 920 || code == 520) {
    if (!axisWords()) fail("All axes missing with G92");
    Vec3 raw = rotate(machine_ - origin_, -rotation_); // the position before any G92 offset
    for (int k = 0; k < 3; ++k) {
      char letter = static_cast<char>('X' + k);
      if (!b.has(letter)) continue;
      g92_[k] = code == 920 ? raw[k] - lengthWord(letter) : lengthWord(letter);
    }
    // G92 and G52 both store the offset in machine units and mark it enabled.
    params_.store(kG92Enabled, 1.0);
    for (int k = 0; k < 3; ++k) params_.store(kG92Offset + k, g92_[k] / machineUnit());
  } else if (code == 921 || code == 922) {
    // G92.1 and G92.2 both drop the offset in use. Only G92.1 zeroes the nine stored values, so
    // G92.3 after G92.2 brings the old offset back.
    g92_ = Vec3{};
    params_.store(kG92Enabled, 0.0);
    if (code == 921)
      for (int k = 0; k < 9; ++k) params_.store(kG92Offset + k, 0.0);
  } else if (code == 923) {
    g92_ = storedG92();
    params_.store(kG92Enabled, 1.0);
  }
}

void Interp::nonModal(int code) {
  switch (code) {
  case 100:
    setOrigin();
    return;
  case 280:
  case 300:
    home(code);
    return;
  // G28.1 and G30.1 store the spindle's point (the tip's machine position plus the tool offset) in
  // machine units as the new home.
  case 281:
  case 301: {
    if (comp_.active()) fail("Cannot set reference point with cutter compensation in effect");
    int base = code == 281 ? kG28Home : kG30Home;
    for (int k = 0; k < 3; ++k) params_.store(base + k, (machine_[k] + toolOffset_[k]) / machineUnit());
    return;
  }
  case 520:
  case 920:
  case 921:
  case 922:
  case 923:
    axisOffsets(code);
    return;
  // Any other group-0 code is passed over silently.
  default:
    return;
  }
}

void Interp::stops() {
  int m = block_.m[MG_STOP];
  if (m == 2 || m == 30) {
    endOfProgram(m == 2 ? "M2" : "M30");
  } else if (m == 0 || m == 1 || m == 60) {
    // A pause on the machine: nothing for the path, but compensation puts out what it
    // holds (LinuxCNC does).
    check(comp_.flush(*this));
  }
}

void Interp::endOfProgram(const char *why) {
  (void)why;
  // Compensation puts out what it holds before the run is marked complete; ended_ makes step()
  // stop the loop.
  check(comp_.flush(*this));
  prog_.complete = true;
  ended_ = true;
}

// ---------------------------------------------------------------------------------
// Moves

// The feed a cutting move made now runs at, mm per minute; in inverse time (G93) the
// move's own time, negated (-F: 1 / minutes), until put() knows the move's length.
double Interp::programmedFeed() const {
  switch (feedMode_) {
  case 930:
    return -feed_;
  // For example, 0.1 mm per revolution at S2000 gives 200 mm per minute.
  case 950: // per revolution
    return feed_ * speed_;
  default:
    return feed_;
  }
}

// Every move records the block it comes from; cutting moves the feed programmed now.
// Cutter compensation keeps such a record and puts the move out later.
Move Interp::attributes() const {
  Move m;
  m.line = line_;
  // Moves made inside a subroutine belong to the running call's frame.
  m.frame = calls_.empty() ? 0 : calls_.back().frame;
  m.tool = tool_;
  m.spindleSpeed = static_cast<float>(speed_);
  m.feed = programmedFeed();
  m.plane = plane_;
  // These flags record the state at the moment the move is made. put() removes kNoFeedYet before
  // the move is stored.
  if (!zGiven_) m.flags |= MOVE_NO_Z_YET;
  if (feedMode_ != 940) m.flags |= MOVE_FEED_NOT_PER_MINUTE;
  if (!feedGiven_) m.flags |= kNoFeedYet;
  return m;
}

bool Interp::emitStraight(MoveKind kind, Vec3 end, uint8_t flags, double feedOverride) {
  Move m = attributes();
  m.kind = kind;
  m.end = end;
  m.flags |= flags;
  if (kind == MoveKind::Feed && feedOverride >= 0) {
    m.feed = feedOverride; // spindle-synchronised: given, never back-filled
    m.flags &= static_cast<uint8_t>(~kNoFeedYet);
  }
  return put(m);
}

bool Interp::arc(Vec3 end, Vec3 centre, Plane plane, int turns, uint8_t flags) {
  Move m = attributes();
  m.kind = MoveKind::Arc;
  m.end = end;
  m.centre = centre;
  m.plane = plane;
  m.turns = turns;
  m.flags |= flags;
  return put(m);
}

bool Interp::dwell(double seconds) {
  Move m = attributes();
  m.kind = MoveKind::Dwell;
  // A dwell is stored as a move that ends where the tool already is.
  m.end = programPos();
  m.dwellSeconds = seconds;
  return put(m);
}

// Puts a move made in the program frame (mm, feeds mm per minute) into the program.
bool Interp::put(const Move &in) {
  // The cap on stored moves stops the run through fail(), like any other error.
  if (prog_.moves.size() >= opt_.limits.maxMoves)
    fail(Fmt("The program makes more than %zu moves; the rest is not simulated", opt_.limits.maxMoves));
  // One block can make very many moves (a cycle of tiny pecks, a loop on one line).
  if ((prog_.moves.size() & 0xFFFF) == 0xFFFF && opt_.cancel && opt_.cancel->load(std::memory_order_relaxed))
    throw Stop{false, "cancelled"};
  Move m = in;
  // For example, F2 (half a minute) on a 100 mm move gives a feed of 200 mm per minute.
  if (!m.cutting()) {
    m.feed = feedInForce_; // what the simulation scales by its rapid factor
  } else if (m.feed < 0) {
    // Inverse time: the move takes 1 / F minutes, so its feed is its length times F.
    m.feed = MoveLength(programPos(), m) * -m.feed;
  }
  bool noFeed = m.flags & kNoFeedYet;
  m.flags &= static_cast<uint8_t>(~kNoFeedYet);
  // The machine position before this move, needed for the arc centre's third axis.
  Vec3 startMachine = machine_;
  Vec3 endMachine = toMachine(m.end);
  double scale = 1.0 / MmPer(prog_.units);
  m.end = toStart(endMachine) * scale;
  if (m.kind == MoveKind::Arc) {
    PlaneAxes ax = AxesOf(m.plane);
    Vec3 c = toStart(toMachine(m.centre)) * scale;
    // The centre's coordinate on the plane's normal axis is set to the start's, so the stored
    // centre lies in the plane of the arc's start.
    c[ax.w] = toStart(startMachine)[ax.w] * scale;
    m.centre = c;
  } else {
    m.centre = Vec3{};
  }
  // The feed goes into output units per minute, with the same scale as the points.
  m.feed *= scale;
  m.end = m.end + Vec3{0.0, 0.0, 0.0}; // no negative zeros
  m.centre = m.centre + Vec3{0.0, 0.0, 0.0};
  if (!std::isfinite(m.end.x) || !std::isfinite(m.end.y) || !std::isfinite(m.end.z))
    fail("The move's end point is out of range");
  // After a tool change, step() copies movedTo_ back into machine_.
  machine_ = endMachine;
  movedTo_ = endMachine;
  // Taken before push_back, so this is the new move's index in prog_.moves.
  if (noFeed) movesWithoutFeed_.push_back(prog_.moves.size());
  prog_.moves.push_back(m);
  return true;
}

// ---------------------------------------------------------------------------------
// Parameters the interpreter answers

bool Interp::numbered(int index, double *value) const {
  // 5420 to 5422 give X, Y and Z of the program position in program units, and 5423 to 5428 give
  // 0. Under compensation none of them is answered here.
  if (index >= 5420 && index <= 5428) {
    if (comp_.active()) return false;
    Vec3 p = programPos();
    *value = index <= 5422 ? p[index - 5420] / unit() : 0.0;
    return true;
  }
  if (index == 5400) {
    *value = tool_;
    return true;
  }
  // toolDiameterMm() is non-const. With warnMissing false it only looks values up.
  if (index == 5410) {
    *value = const_cast<Interp *>(this)->toolDiameterMm(tool_, false) / unit();
    return true;
  }
  // The rest of 5401 to 5413 read as 0.
  if (index > 5400 && index <= 5413) {
    *value = 0;
    return true;
  }
  return false;
}

bool Interp::predefined(std::string_view name, double *value) const {
  // Every name is answered in program units or as a mode code, from the state at the time of the
  // read.
  Vec3 p = programPos();
  auto is = [&](const char *n) { return name == n; };
  // name[1] - 'x' maps _x, _y and _z to 0, 1 and 2.
  if (is("_x") || is("_y") || is("_z")) {
    *value = p[name[1] - 'x'] / unit();
  } else if (is("_a") || is("_b") || is("_c") || is("_u") || is("_v") || is("_w")) {
    *value = 0;
  } else if (is("_abs_x") || is("_abs_y") || is("_abs_z")) {
    *value = machine_[name[5] - 'x'] / unit();
  } else if (is("_line")) {
    *value = line_ + 1;
  } else if (is("_motion_mode")) {
    *value = motion_ / 10.0;
  } else if (is("_plane")) {
    *value = plane_ == Plane::XY ? 170 : plane_ == Plane::XZ ? 180 : 190;
  } else if (is("_ccomp")) {
    *value = comp_.side() == CompSide::Off ? 400 : comp_.side() == CompSide::Left ? 410 : 420;
  } else if (is("_metric")) {
    *value = inch_ ? 0 : 1;
  } else if (is("_imperial")) {
    *value = inch_ ? 1 : 0;
  } else if (is("_absolute")) {
    *value = absolute_ ? 1 : 0;
  } else if (is("_incremental")) {
    *value = absolute_ ? 0 : 1;
  } else if (is("_inverse_time")) {
    *value = feedMode_ == 930;
  } else if (is("_units_per_minute")) {
    *value = feedMode_ == 940;
  } else if (is("_units_per_rev")) {
    *value = feedMode_ == 950;
  } else if (is("_coord_system")) {
    // coordSystem_ stays within 1..9, so the index is always in range; e.g. system 7 gives 591,
    // for G59.1.
    static const int codes[] = {540, 550, 560, 570, 580, 590, 591, 592, 593};
    *value = codes[coordSystem_ - 1];
  } else if (is("_tool_offset")) {
    *value = lengthOffset_;
  } else if (is("_retract_r_plane")) {
    *value = retractToR_;
  } else if (is("_retract_old_z")) {
    *value = !retractToR_;
  } else if (is("_spindle_rpm_mode")) {
    *value = 1;
  } else if (is("_spindle_css_mode")) {
    *value = 0;
  } else if (is("_ijk_absolute_mode")) {
    *value = ijkAbsolute_;
  } else if (is("_lathe_diameter_mode")) {
    *value = 0;
  } else if (is("_lathe_radius_mode")) {
    *value = 1;
  } else if (is("_spindle_on")) {
    *value = spindleOn_;
  } else if (is("_spindle_cw")) {
    *value = 1;
  } else if (is("_mist") || is("_flood") || is("_feed_hold") || is("_adaptive_feed")) {
    *value = 0;
  } else if (is("_speed_override") || is("_feed_override")) {
    *value = 1;
  } else if (is("_feed")) {
    *value = feedMode_ == 930 ? feed_ : feed_ / unit();
  } else if (is("_rpm")) {
    *value = speed_;
  } else if (is("_current_tool") || is("_tool_in_spindle")) {
    *value = tool_;
  } else if (is("_selected_tool")) {
    *value = selectedTool_;
  } else if (is("_current_pocket") || is("_selected_pocket")) {
    *value = 0;
  } else if (is("_call_level")) {
    *value = static_cast<double>(calls_.size());
  } else if (is("_remap_level")) {
    *value = 0;
  } else if (is("_vmajor")) {
    *value = 2;
  } else if (is("_vminor")) {
    *value = 9;
  } else if (is("_task")) {
    *value = 0;
  } else {
    return false;
  }
  return true;
}

} // namespace

// ---------------------------------------------------------------------------------

bool Interpret(NCProgram &program, const InterpreterOptions &options) {
  // The program is cut back to its main file; subroutine files are loaded again as the run calls
  // them.
  if (program.files.empty()) program.files.emplace_back();
  program.files.resize(1);
  // Clears everything a run writes, so the second pass starts from the same state as the first.
  auto reset = [&] {
    program.moves.clear();
    program.frames.clear();
    program.diagnostics.clear();
    program.complete = false;
    program.declaresUnits = false;
    program.firstUnits = Units::Mm;
    program.arcCentresDetected = false;
    program.units = options.units;
  };
  reset();
  // A program that says its units starts in the machine's, as LinuxCNC starts; one that
  // never does is read in the units chosen for it.
  Units declared;
  // DeclaredUnits looks through the whole main file for a readable G20 or G21 line.
  bool startInch = DeclaredUnits(program.files[0], &declared) ? options.machineUnits == Units::Inch
                                                              : options.units == Units::Inch;
  {
    // A successful run returns at once. The interpreter is destroyed before any second pass.
    Interp interp(program, options, options.relativeArcCentres, options.detectArcCentres, startInch);
    if (interp.run()) return program.complete;
  }
  // Only the other reading of I, J, K fits the file's arcs: read it that way.
  reset();
  program.files.resize(1);
  // The second pass uses the opposite reading with detection off, so it cannot ask for another
  // switch.
  Interp again(program, options, !options.relativeArcCentres, false, startInch);
  again.run();
  program.arcCentresDetected = true;
  Diagnostic d;
  d.severity = Severity::Info;
  d.text = options.relativeArcCentres
               ? "The arcs' I, J, K fit only as absolute centres; they are read that way (G90.1)"
               : "The arcs' I, J, K fit only as offsets from the arc start; they are read that way (G91.1)";
  program.diagnostics.insert(program.diagnostics.begin(), d);
  return program.complete;
}

namespace {

// Whether a line may hold G20 or G21 (letters in either case, blanks and leading zeros
// allowed): a cheap look before reading it properly.
bool MayNameUnits(std::string_view t) {
  // Looks at every g or G in the line, so a match can also come from a comment.
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c != 'g' && c != 'G') continue;
    size_t j = i + 1;
    while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '0')) ++j;
    // After the g, blanks and zeros are skipped, then "20" or "21" must follow. "G 020" passes,
    // and so does "G200"; the full read in DeclaredUnits decides.
    if (j + 1 < t.size() && t[j] == '2' && (t[j + 1] == '0' || t[j + 1] == '1')) return true;
  }
  return false;
}

} // namespace

bool DeclaredUnits(const SourceFile &file, Units *units) {
  // A fresh parameter store, separate from any run's, so the look is independent of what a run has
  // set.
  Parameters params;
  Block block;
  BlockReader reader;
  std::string error;
  for (int k = 0; k < file.lineCount(); ++k) {
    std::string_view t = file.line(k);
    // The first line that reads and carries a units code decides; lines that fail to read are
    // skipped.
    if (!MayNameUnits(t) || !reader.read(t, params, &block, &error, nullptr)) continue;
    if (block.g[GG_UNITS] >= 0) {
      *units = block.g[GG_UNITS] == 200 ? Units::Inch : Units::Mm;
      return true;
    }
  }
  return false;
}

} // namespace kerfo
