#include "nc/canned_cycles.h"

#include "nc/program.h"

#include <cmath>
#include <string>

namespace kerfo {

namespace {

constexpr double kPi = 3.14159265358979323846;
// How far G73 backs off after each peck and G83 stops above the last depth on its way
// back down: 0.010 inch, in the program's units (LinuxCNC's G83_RAPID_DELTA).
constexpr double kPeckClearanceInch = 0.010;

MotionStatus Error(std::string message) { return MotionStatus::error(std::move(message)); }
MotionStatus Stopped() { return MotionStatus::error("stopped"); }

// LinuxCNC's reading of a word that must be a whole number (L, H): within 0.0001 of one.
bool WholeNumber(double v, long long *n) {
  if (!(std::fabs(v) < 2147483647.0)) return false;
  double f = std::floor(v);
  if (v - f > 0.9999)
    f = std::ceil(v);
  else if (v - f > 0.0001)
    return false;
  *n = static_cast<long long>(f);
  return true;
}

const char *PlaneWord(Plane p) { return p == Plane::XY ? "xy" : p == Plane::XZ ? "xz" : "yz"; }

// Emits a cycle's moves given in program units; after the first refused move it emits
// nothing more (`ok` false: the run stops).
class Mover {
public:
  Mover(MotionOut &out, double unit) : out_(out), unit_(unit) {}
  bool ok = true;
  void rapid(Vec3 p) {
    if (ok) ok = out_.rapid(p * unit_, MOVE_CYCLE);
  }
  void feed(Vec3 p) {
    if (ok) ok = out_.feed(p * unit_, MOVE_CYCLE);
  }
  // Spindle-synchronised: `pitch` program units per revolution along the move.
  void feedSynched(Vec3 p, double pitch) {
    if (ok) ok = out_.feedAt(p * unit_, pitch * unit_ * out_.spindleSpeed(), MOVE_CYCLE | MOVE_SYNCHED);
  }
  // A dwell record made here (MotionOut::dwell cannot mark it as the cycle's); LinuxCNC
  // passes a negative P on, a dwell of no time.
  void dwell(double seconds) {
    if (!ok) return;
    Move m = out_.attributes();
    m.kind = MoveKind::Dwell;
    m.end = out_.position();
    m.dwellSeconds = seconds > 0 ? seconds : 0.0;
    m.flags |= MOVE_CYCLE;
    ok = out_.put(m);
  }

private:
  MotionOut &out_;
  double unit_;
};

// Checks of words LinuxCNC makes while reading any block (L and H are whole numbers, L
// not negative, H not below -1).
MotionStatus CheckReadWords(const CycleBlock &b, long long *l, long long *h) {
  if (b.has('L')) {
    if (!WholeNumber(b.get('L'), l)) return Error("Non integer value for integer");
    if (*l < 0) return Error("Negative l word used");
  }
  if (b.has('H')) {
    if (!WholeNumber(b.get('H'), h)) return Error("Non integer value for integer");
    if (*h < -1) return Error("Negative h word used");
  }
  return {};
}

} // namespace

void CannedCycles::endSeries() {
  lastCode_ = 0;
  levelSet_ = false;
}

// Where LinuxCNC counts the tool (mm): after a cycle that left it elsewhere, as long as
// nothing moved since.
Vec3 CannedCycles::currentPosition(const MotionOut &out) const {
  Vec3 here = out.position();
  if (counted_ && Length(here - endedAt_) <= 1e-9 * (1.0 + Length(here))) return countedAt_;
  return here;
}

MotionStatus CannedCycles::run(const CycleBlock &block, MotionOut &out) {
  Vec3 here = currentPosition(out);
  counted_ = false;
  if (block.code10 == 760) {
    endSeries(); // G76 is a motion of its own for LinuxCNC, not one of the cycles
    return thread(block, out, here);
  }
  return drill(block, out, here);
}

// ---------------------------------------------------------------------------------
// G73, G74, G81-G89

MotionStatus CannedCycles::drill(const CycleBlock &b, MotionOut &out, Vec3 hereMm) {
  const int code = b.code10;
  const double unit = out.inch() ? kMmPerInch : 1.0;
  auto word = [&](char c) { return b.get(c) / unit; }; // lengths in program units

  long long l = 1, h = 0;
  if (MotionStatus s = CheckReadWords(b, &l, &h); !s.ok()) return s;
  if (b.hasRadius || b.hasAngle) {
    if (b.plane != Plane::XY) return Error("Cannot use polar coordinate except in G17 plane");
    if (b.has('X')) return Error("Cannot specify both polar coordinate and X word");
    if (b.has('Y')) return Error("Cannot specify both polar coordinate and Y word");
  }
  if (b.codeGiven && !b.has('X') && !b.has('Y') && !b.has('Z') && !b.hasRadius && !b.hasAngle)
    return Error("All axes missing with motion code");
  if (b.inverseTime) return Error("Cannot use inverse time feed with canned cycles");

  const bool sameCycle = lastCode_ == code;
  double rWord;
  if (b.has('R'))
    rWord = word('R');
  else if (sameCycle)
    rWord = stickyR_;
  else
    return Error("R clearance plane unspecified in cycle");
  if (b.has('L') && l == 0) return Error("Cannot do zero repeats of cycle");
  if (!b.has('L')) l = 1;

  // The plane's axes a, b and the depth axis c (LinuxCNC's aa, bb, cc).
  const PlaneAxes ax = AxesOf(b.plane);
  const char aLetter = "XYZ"[ax.u], bLetter = "XYZ"[ax.v], cLetter = "XYZ"[ax.w];
  const std::string planeWord = PlaneWord(b.plane);
  if (!sameCycle && !b.has(cLetter))
    return Error(std::string(1, cLetter) + " value unspecified in " + planeWord + " plane canned cycle");
  const double depthWord = b.has(cLetter) ? word(cLetter) : stickyDepth_;

  const Vec3 here = hereMm * (1.0 / unit);
  if (!levelSet_) {
    level_ = here[ax.w];
    levelSet_ = true;
  }
  double oldLevel = level_;
  // Polar words (G17): a point by its distance and angle about the origin; in G91 steps
  // of them from where each repeat starts.
  const bool polar = b.hasRadius || b.hasAngle;
  double r, bottom, a, bb, aStep = 0, bStep = 0, radiusStep = 0, angleStep = 0;
  if (!b.incremental) {
    r = rWord;
    bottom = depthWord;
    if (polar) {
      double radius = b.hasRadius ? b.radius / unit : std::hypot(here.y, here.x);
      double angle = b.hasAngle ? b.angle * kPi / 180.0 : std::atan2(here.y, here.x);
      a = radius * std::cos(angle);
      bb = radius * std::sin(angle);
    } else {
      a = b.has(aLetter) ? word(aLetter) : here[ax.u];
      bb = b.has(bLetter) ? word(bLetter) : here[ax.v];
    }
  } else {
    if (b.has(aLetter)) aStep = word(aLetter);
    if (b.has(bLetter)) bStep = word(bLetter);
    if (polar && b.hasRadius) radiusStep = b.radius / unit;
    if (polar && b.hasAngle) angleStep = b.angle * kPi / 180.0;
    r = rWord + oldLevel;
    bottom = r + depthWord;
    a = here[ax.u];
    bb = here[ax.v];
  }
  if (r < bottom)
    return Error("R less than " + std::string(1, static_cast<char>(cLetter - 'A' + 'a')) + " in cycle in " +
                 planeWord + " plane");

  Mover m(out, unit);
  auto at = [&](double pa, double pb, double pc) {
    Vec3 p;
    p[ax.u] = pa;
    p[ax.v] = pb;
    p[ax.w] = pc;
    return p;
  };
  // Below the R plane: straight up to it first (also when the initial level is below R
  // and the tool is already there).
  double levelNow = here[ax.w];
  if (oldLevel < r) {
    Vec3 p = here;
    p[ax.w] = r;
    m.rapid(p);
    oldLevel = r;
    levelNow = r;
  }
  const double clear = b.retractToR ? r : oldLevel;

  // What each cycle needs beyond R and the depth.
  double p = 0, q = 0, middle = 0, aOffset = 0, bOffset = 0;
  auto dwellWord = [&](const char *name) -> MotionStatus {
    if (!sameCycle && (!b.has('P') || b.get('P') == -1.0))
      return Error(std::string("Dwell time p word missing with ") + name);
    p = b.has('P') && b.get('P') != -1.0 ? b.get('P') : stickyP_;
    return {};
  };
  switch (code) {
  case 820:
  case 860:
  case 880:
  case 890: {
    const char *name = code == 820 ? "g82" : code == 860 ? "g86" : code == 880 ? "g88" : "g89";
    if (MotionStatus s = dwellWord(name); !s.ok()) return s;
    break;
  }
  case 740:
  case 840:
    p = b.has('P') && b.get('P') != -1.0 ? b.get('P') : stickyP_;
    break;
  case 730:
  case 830: {
    bool given = b.has('Q') && word('Q') != -1.0;
    if (!sameCycle && !given)
      return Error(code == 730 ? "Q word missing with g73" : "Q word missing with g83");
    q = given ? word('Q') : stickyQ_;
    break;
  }
  case 870: {
    if (!sameCycle) {
      if (!b.has('I')) return Error("I word missing with g87");
      if (!b.has('J')) return Error("J word missing with g87");
      if (!b.has('K')) return Error("K word missing with g87");
    }
    if (b.has('I')) stickyI_ = word('I');
    if (b.has('J')) stickyJ_ = word('J');
    if (b.has('K')) stickyK_ = word('K');
    // The offsets along the plane's axes and the top of the back bore, by axis: I for
    // X, J for Y, K for Z.
    const double ijk[3] = {stickyI_, stickyJ_, stickyK_};
    aOffset = ijk[ax.u];
    bOffset = ijk[ax.v];
    middle = b.incremental ? bottom + ijk[ax.w] : ijk[ax.w];
    break;
  }
  default:
    break;
  }

  // The spindle: turning at all (G86-G88), or the way the tap needs (G84 clockwise, G74
  // counter-clockwise). LinuxCNC checks it after moving over the hole.
  auto spindleCheck = [&]() -> MotionStatus {
    bool turning =
        b.spindle == SpindleTurn::Unknown ? out.spindleSpeed() > 0 : b.spindle != SpindleTurn::Stopped;
    if (code == 840 || code == 740) {
      const char *g = code == 840 ? "G84" : "G74";
      if (!turning) return Error(std::string("Spindle not turning in ") + g);
      if (code == 740 && b.spindle == SpindleTurn::Clockwise)
        return Error("Spindle turning clockwise in G74");
      if (code == 840 && b.spindle == SpindleTurn::CounterClockwise)
        return Error("Spindle turning counterclockwise in G84");
    } else if (code == 860 || code == 870 || code == 880) {
      if (!turning)
        return Error(std::string("Spindle not turning in ") + (code == 860   ? "g86"
                                                               : code == 870 ? "g87"
                                                                             : "g88"));
    }
    return {};
  };
  // G84/G74 put their two feeds (to `level` along the depth axis) at permuted
  // coordinates outside G17, as LinuxCNC does.
  auto tapPoint = [&](double level) {
    if (b.plane == Plane::XZ) return Vec3{level, a, bb}; // X = depth, Y = z, Z = x
    if (b.plane == Plane::YZ) return Vec3{bb, level, a}; // X = z, Y = depth, Z = y
    return at(a, bb, level);
  };

  for (long long k = 0; k < l && m.ok; ++k) {
    a += aStep;
    bb += bStep;
    for (int step = 0; step < 2; ++step) { // the distance first, then the angle
      const double by = step == 0 ? radiusStep : angleStep;
      if (by == 0) continue;
      if (a == 0 && bb == 0)
        return Error("Incremental motion with polar coordinates is indeterminate when at the origin");
      const double angle = std::atan2(bb, a) + (step == 1 ? by : 0.0);
      const double radius = std::hypot(bb, a) + (step == 0 ? by : 0.0);
      a = radius * std::cos(angle);
      bb = radius * std::sin(angle);
    }
    if (k == 0 && levelNow > r) {
      m.rapid(at(a, bb, levelNow));
      m.rapid(at(a, bb, r));
    } else {
      m.rapid(at(a, bb, clear));
      if (clear > r) m.rapid(at(a, bb, r));
    }
    if (MotionStatus s = spindleCheck(); !s.ok()) return s;
    switch (code) {
    case 810:
      m.feed(at(a, bb, bottom));
      m.rapid(at(a, bb, clear));
      break;
    case 820:
    case 860:
      m.feed(at(a, bb, bottom));
      m.dwell(p);
      m.rapid(at(a, bb, clear));
      break;
    case 730:
    case 830: {
      if (q <= 0.0) return Error("Negative or zero q value used");
      const double back = out.inch() ? kPeckClearanceInch : kPeckClearanceInch * kMmPerInch;
      double depth;
      for (depth = r - q; depth > bottom && m.ok; depth -= q) {
        m.feed(at(a, bb, depth));
        if (code == 830) m.rapid(at(a, bb, r));
        m.rapid(at(a, bb, depth + back));
      }
      m.feed(at(a, bb, bottom));
      m.rapid(at(a, bb, clear));
      break;
    }
    case 740:
    case 840:
      m.feed(tapPoint(bottom));
      m.dwell(p);
      m.feed(tapPoint(clear));
      break;
    case 850:
      m.feed(at(a, bb, bottom));
      m.feed(at(a, bb, r));
      m.rapid(at(a, bb, clear));
      break;
    case 870: {
      const double oa = a + aOffset, ob = bb + bOffset;
      m.rapid(at(oa, ob, r));
      m.rapid(at(oa, ob, bottom));
      m.rapid(at(a, bb, bottom));
      m.feed(at(a, bb, middle));
      m.feed(at(a, bb, bottom));
      m.rapid(at(oa, ob, bottom));
      m.rapid(at(oa, ob, clear));
      m.rapid(at(a, bb, clear));
      break;
    }
    case 880:
      m.feed(at(a, bb, bottom));
      m.dwell(p);
      break;
    case 890:
      m.feed(at(a, bb, bottom));
      m.dwell(p);
      m.feed(at(a, bb, clear));
      break;
    default:
      return Error(std::to_string(code / 10).insert(0, 1, 'G') + " is not a canned cycle");
    }
  }
  if (!m.ok) return Stopped();

  if (code == 820 || code == 860 || code == 880 || code == 890 || code == 840 || code == 740) stickyP_ = p;
  if (code == 730 || code == 830) stickyQ_ = q;
  stickyDepth_ = depthWord;
  stickyR_ = rWord;
  lastCode_ = code;
  // LinuxCNC counts the tool over the last hole at the retract level.
  countedAt_ = at(a, bb, clear) * unit;
  endedAt_ = out.position();
  counted_ = Length(countedAt_ - endedAt_) > 1e-9 * (1.0 + Length(endedAt_));
  return {};
}

// ---------------------------------------------------------------------------------
// G76: threading, LinuxCNC's lathe cycle (X is the diameter's axis, Z the thread's)

MotionStatus CannedCycles::thread(const CycleBlock &b, MotionOut &out, Vec3 hereMm) {
  const double unit = out.inch() ? kMmPerInch : 1.0;
  auto word = [&](char c) { return b.get(c) / unit; };

  long long l = -1, h = 0;
  if (MotionStatus s = CheckReadWords(b, &l, &h); !s.ok()) return s;
  if (b.codeGiven && !b.has('X') && !b.has('Y') && !b.has('Z'))
    return Error("All axes missing with motion code");
  // P (the pitch, program units per turn) is not a length in CycleBlock.
  if (!b.has('P') || b.get('P') == -1.0) return Error("P word missing with G76");
  if (!b.has('I') || !b.has('J') || !b.has('K')) return Error("I J or K words missing with G76");
  bool turning =
      b.spindle == SpindleTurn::Unknown ? out.spindleSpeed() > 0 : b.spindle != SpindleTurn::Stopped;
  if (!turning) return Error("Chosen spindle (0) not turning in G76");
  const double i = word('I'), j = word('J'), k = word('K');
  if (i == 0) return Error("In G76, I must not be 0");
  if (j <= 0) return Error("In G76, J must be greater than 0");
  if (k <= j) return Error("In G76, K must be greater than J");

  const Vec3 start = hereMm * (1.0 / unit);
  Vec3 end = start;
  for (int c = 0; c < 3; ++c) {
    char letter = static_cast<char>('X' + c);
    if (b.has(letter)) end[c] = b.incremental ? start[c] + word(letter) : word(letter);
  }

  const bool boring = i > 0; // the thread is inside: the tool cuts towards +X
  const double safeX = start.x;
  const double fullDiaDepth = std::fabs(i);
  const double startDepth = std::fabs(i) + std::fabs(j);
  const double cutIncrement = std::fabs(j);
  const double threadHeight = std::fabs(k);
  const double endDepth = std::fabs(k) + std::fabs(i);
  const double pitch = b.get('P');
  // Q and R are not lengths for G76 (degrees, a ratio), H and L are counts.
  double angle = b.has('Q') ? word('Q') : -1.0;
  if (angle == -1.0) angle = 0;
  angle *= kPi / 180.0;
  if (end.z > start.z) angle = -angle;
  const long long springCuts = b.has('H') ? h : 0;
  double degression = b.has('R') ? word('R') : 1.0;
  if (degression < 1.0) degression = 1.0;
  double taper = b.has('E') ? word('E') : 0.0;
  if (taper < 0.0) taper = 0.0;
  const double taperPitch = taper > 0.0 ? pitch * std::hypot(taper, threadHeight) / taper : pitch;
  if (end.z > start.z) taper = -taper;
  const long long taperFlags = l < 0 ? 0 : l;
  const bool entryTaper = taperFlags & 1, exitTaper = taperFlags & 2;
  const double targetZ = end.z + threadHeight * std::tan(angle);

  Mover m(out, unit);
  auto cutX = [&](double d) { return boring ? safeX + d : safeX - d; };
  auto pass = [&](double depth, double zoff) {
    const double z0 = start.z - zoff, z1 = targetZ - zoff;
    m.rapid({cutX(depth - endDepth), start.y, z0}); // back
    if (taper != 0 && entryTaper) {
      m.feedSynched({cutX(depth - threadHeight), start.y, z0}, taperPitch); // in
      m.feedSynched({cutX(depth), start.y, z0 - taper}, taperPitch);        // angled in
    } else {
      m.rapid({cutX(depth), start.y, z0}); // in
    }
    if (taper != 0 && exitTaper) {
      m.feedSynched({cutX(depth), start.y, z1 + taper}, pitch);             // along
      m.feedSynched({cutX(depth - threadHeight), start.y, z1}, taperPitch); // angled out
    } else {
      m.feedSynched({cutX(depth), start.y, z1}, pitch); // along
    }
    m.rapid({cutX(depth - endDepth), start.y, z1}); // out
  };
  double depth = startDepth;
  long long passes = 1;
  while (depth < endDepth && m.ok) {
    pass(depth, (depth - fullDiaDepth) * std::tan(angle));
    depth = fullDiaDepth + cutIncrement * std::pow(static_cast<double>(++passes), 1.0 / degression);
  }
  // The full depth, at least once, again for each spring pass.
  for (long long n = 0; n < springCuts + 1 && m.ok; ++n)
    pass(endDepth, (endDepth - fullDiaDepth) * std::tan(angle));
  m.rapid(end);
  return m.ok ? MotionStatus{} : Stopped();
}

} // namespace kerfo
