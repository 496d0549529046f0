// Walking the moves of a program by time or by distance, as the simulation moves the tool.
//
// A Cursor reads a span of moves (move.h) that the caller keeps alive and unchanged
// while the cursor exists, and the position the first move starts from. Its state is a
// current move and the path length (and, for dwells, the time) already done in it; the
// tool position is the point of the move at that length (move_geometry.h): a tool
// moving at the move's speed along its exact path. Steps go forward (positive) or
// backward (negative), crossing into following or preceding moves as needed; seeks
// jump to the start of a move, to an elapsed time or to a travelled distance in
// O(log n), from the cumulative times and lengths built once when the cursor is made.
//
// Speeds (length units per minute): a feed or an arc moves at its effective feed (the
// caller's override for the move, or Move::feed), a rapid at that feed times the rapid
// factor. A speed below kMinSpeed (zero, negative, not a number) is raised to kMinSpeed,
// with one warning per cursor, so that every step makes progress; a rapid factor that
// is not positive is raised to kMinRapidFactor with a warning. A dwell takes
// dwellSeconds / 60 minutes at its point and no distance. Times are in minutes.
//
// Moves that take nothing of what a step is measured in (no time for time steps, no
// length for distance steps: zero-length moves, and dwells when stepping by distance)
// are passed over, their time or length counted in full; the cursor only stops in them
// when it is at an end of the program or was put there by seekMove. A move that cannot
// be followed (its length is not finite, or the program's sums would not be) is a jump
// to its end point taking no time and no length, with one warning per cursor. A step
// that ends exactly where a move ends (going backward: where it starts) stays in that
// move. At the end of the program the cursor is at the end of the last move; at its
// start, at the start of the first.
//
// Steps and seeks allocate nothing; a step evaluates one point. Nothing here throws.
#pragma once

#include "nc/move.h"
#include "nc/move_geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kerfo {

// The slowest speed a move goes at (length units per minute), and the smallest rapid
// factor.
constexpr double kMinSpeed = 1e-3;
constexpr double kMinRapidFactor = 1e-3;

enum class CursorEnd : uint8_t {
  None,  // the cursor is inside the program
  Start, // at the start of the program (after a backward step, or a step of 0 there)
  End,   // at the end of the program (after a forward step or a step of 0 there)
};

// What a step did besides moving the cursor.
struct CursorStep {
  size_t crossed = 0;              // move boundaries crossed (a move left for the next or the previous)
  CursorEnd end = CursorEnd::None; // an end of the program reached (or still there)
};

// The cursor's position in the program, without a curve parameter.
struct CursorState {
  size_t move = 0;     // index of the current move
  double distance = 0; // path length done in it (0 for a dwell)
  double time = 0;     // minutes spent in it (for a move of positive length: distance / speed)
};

class Cursor {
public:
  // An empty program: the tool stands at (0, 0, 0).
  Cursor() = default;
  // `feeds` holds every move's effective feed (length units per minute), or is empty to
  // use Move::feed; a span of another length is ignored with a warning. The warnings
  // name a move's line with `lineName`; `quiet` leaves them out (a cursor remade over
  // moves whose warnings were given already).
  Cursor(Vec3 start, std::span<const Move> moves, double rapidFactor, std::span<const double> feeds = {},
         const MoveLineNamer &lineName = {}, bool quiet = false);

  // Advances the cursor by `minutes` (by `length` along the path); negative: backward.
  // A step that is not a number stands still.
  CursorStep stepTime(double minutes);
  CursorStep stepDistance(double length);

  // Puts the cursor at the start of move n (clamped to the moves).
  void seekMove(size_t n);
  // Puts the cursor where it is after `minutes` of the program (after travelling
  // `length` of its path), as stepping forward from the start would; clamped to the
  // program's time (length). A time inside a dwell stops in the dwell; a distance at
  // which dwells follow stops before them.
  void seekTime(double minutes);
  void seekDistance(double length);
  // Puts the cursor in a state it had before (one of this cursor's states).
  void restore(const CursorState &state);

  size_t size() const { return moves_.size(); }
  size_t current() const { return index_; }
  CursorState state() const { return {index_, distance_, time_}; }
  Vec3 position() const { return position_; }
  double elapsedTime() const;       // minutes since the start of the program
  double travelledDistance() const; // path length since the start of the program
  bool atStart() const { return index_ == 0 && time_ == 0 && distance_ == 0; }
  bool atEnd() const;

  // The whole program: its time (minutes) and path length; the length of the feeds and
  // arcs, and of the rapids (totalLength() is their sum).
  double totalTime() const { return cumulativeTime_.empty() ? 0.0 : cumulativeTime_.back(); }
  double totalLength() const { return cumulativeLength_.empty() ? 0.0 : cumulativeLength_.back(); }
  double cuttingLength() const { return cuttingLength_; }
  double rapidLength() const { return rapidLength_; }

  // Move n's start point, path length, duration (minutes) and speed (0 for a dwell), and
  // the time and path length of the program before it.
  Vec3 moveStart(size_t n) const { return n == 0 || n > moves_.size() ? start_ : moves_[n - 1].end; }
  double moveLength(size_t n) const { return n < length_.size() ? length_[n] : 0.0; }
  double moveDuration(size_t n) const { return n < duration_.size() ? duration_[n] : 0.0; }
  double moveSpeed(size_t n) const;
  double timeBefore(size_t n) const {
    return cumulativeTime_.empty() ? 0.0 : cumulativeTime_[std::min(n, size())];
  }
  double lengthBefore(size_t n) const {
    return cumulativeLength_.empty() ? 0.0 : cumulativeLength_[std::min(n, size())];
  }

private:
  enum class Measure { Time, Distance };

  Vec3 start_;
  std::span<const Move> moves_;
  std::vector<double> length_;           // per move: path length
  std::vector<double> duration_;         // per move: minutes
  std::vector<double> cumulativeLength_; // moves + 1 entries: path length before each move
  std::vector<double> cumulativeTime_;   // moves + 1 entries: minutes before each move
  double cuttingLength_ = 0, rapidLength_ = 0;
  size_t lastWithTime_ = 0, lastWithLength_ = 0;   // the last move with positive time / length
  size_t firstWithTime_ = 0, firstWithLength_ = 0; // the first such move

  size_t index_ = 0;
  double distance_ = 0, time_ = 0;
  Vec3 position_;
  // The arc of the move at geometryIndex_, for the position of the steps within it.
  size_t geometryIndex_ = SIZE_MAX;
  ArcGeometry arc_;

  CursorStep step(double amount, Measure measure);
  double measureOf(size_t n, Measure measure) const;
  double doneIn(Measure measure) const { return measure == Measure::Time ? time_ : distance_; }
  void setDone(double done, Measure measure);
  void setAtStartOf(size_t n);
  void setAtEndOf(size_t n);
  void updatePosition();
};

} // namespace kerfo
