/*
 * Builds, for each move, its path length and duration in minutes, plus running sums that start
 * with a zero, so that seeks are binary searches and steps touch only the moves they cross. A step
 * walks index_ forward or backward, using up each move's remaining time or length. It then snaps
 * to the program's end or start when no further move takes any of that measure. setDone keeps
 * distance_ and time_ in proportion within one move. Each step, seek and restore ends in
 * updatePosition, which turns distance_ into a point, so position() matches index_ and distance_.
 */
#include "nc/cursor.h"

#include "kernel/log.h"

#include <cmath>

namespace kerfo {

Cursor::Cursor(Vec3 start, std::span<const Move> moves, double rapidFactor, std::span<const double> feeds,
               const MoveLineNamer &lineName, bool quiet)
    : start_(start), moves_(moves), position_(start) {
  // Written as a negation so that NaN is caught as well as zero and negative factors.
  if (!(rapidFactor > 0)) {
    if (!quiet)
      LogMessage(LOG_WARNING,
                 "Rapid move factor %g is not positive; rapid moves go at %g times their feed.\n",
                 rapidFactor, kMinRapidFactor);
    rapidFactor = kMinRapidFactor;
  }
  const size_t n = moves.size();
  bool ownFeeds = feeds.empty();
  // A span of the wrong length is dropped as a whole, and every move then uses Move::feed.
  if (!ownFeeds && feeds.size() != n) {
    if (!quiet)
      LogMessage(LOG_WARNING,
                 "The simulation got %zu feed rates for %zu moves; it uses the programmed feeds.\n",
                 feeds.size(), n);
    ownFeeds = true;
  }
  length_.reserve(n);
  duration_.reserve(n);
  cumulativeLength_.reserve(n + 1);
  cumulativeTime_.reserve(n + 1);
  cumulativeLength_.push_back(0.0);
  cumulativeTime_.push_back(0.0);
  bool speedWarned = false, jumpWarned = false;
  Vec3 from = start;
  for (size_t i = 0; i < n; ++i) {
    const Move &m = moves[i];
    double length = MoveLength(from, m), duration = 0;
    if (m.kind == MoveKind::Dwell) {
      // Seconds become minutes; a dwell whose seconds are not finite or not positive takes no
      // time.
      duration = std::isfinite(m.dwellSeconds) && m.dwellSeconds > 0 ? m.dwellSeconds / 60 : 0.0;
    } else if (length > 0) {
      double feed = ownFeeds ? m.feed : feeds[i];
      double speed = m.kind == MoveKind::Rapid ? feed * rapidFactor : feed;
      // The negation also catches a NaN feed. For example, feed 0 gives speed 1e-3, so a 2 mm move
      // takes 2000 minutes.
      if (!(speed >= kMinSpeed)) {
        if (!speedWarned && !quiet)
          LogMessage(LOG_WARNING,
                     "Feed rate %g in %s is too small to move at; the simulation moves at %g there.\n", feed,
                     NameMoveLine(lineName, m).c_str(), kMinSpeed);
        speedWarned = true;
        speed = kMinSpeed;
      }
      duration = length / speed;
    }
    // The sums are tried before they are pushed, so a move that would make them non-finite can be
    // turned into a jump first.
    const double lengthSum = cumulativeLength_.back() + length, timeSum = cumulativeTime_.back() + duration;
    const bool jump = (length == 0 && m.kind != MoveKind::Dwell && !(from == m.end)) ||
                      !std::isfinite(lengthSum) || !std::isfinite(timeSum);
    if (jump) {
      if (!jumpWarned && !quiet)
        LogMessage(LOG_WARNING,
                   "The move of %s cannot be followed (its coordinates are not finite or too far apart); "
                   "the simulation jumps to its end point.\n",
                   NameMoveLine(lineName, m).c_str());
      jumpWarned = true;
      // Zeroing keeps both running sums finite and non-decreasing, which the lower_bound calls in
      // the seeks rely on.
      length = duration = 0;
    }
    length_.push_back(length);
    duration_.push_back(duration);
    cumulativeLength_.push_back(cumulativeLength_.back() + length);
    cumulativeTime_.push_back(cumulativeTime_.back() + duration);
    if (m.kind == MoveKind::Rapid)
      rapidLength_ += length;
    else if (m.cutting())
      cuttingLength_ += length;
    from = m.end;
  }
  // SIZE_MAX means that no move takes any of that measure; step then treats the whole program as
  // one end.
  firstWithTime_ = firstWithLength_ = lastWithTime_ = lastWithLength_ = SIZE_MAX;
  for (size_t i = 0; i < n; ++i) {
    if (duration_[i] > 0) {
      if (firstWithTime_ == SIZE_MAX) firstWithTime_ = i;
      lastWithTime_ = i;
    }
    if (length_[i] > 0) {
      if (firstWithLength_ == SIZE_MAX) firstWithLength_ = i;
      lastWithLength_ = i;
    }
  }
  setAtStartOf(0);
  updatePosition();
}

double Cursor::moveSpeed(size_t n) const {
  if (n >= moves_.size() || moves_[n].kind == MoveKind::Dwell) return 0.0;
  // Uses the stored values, so the kMinSpeed floor shows here too. A positive length with zero
  // duration reports an infinite speed.
  if (duration_[n] > 0) return length_[n] / duration_[n];
  return length_[n] > 0 ? HUGE_VAL : 0.0;
}

double Cursor::elapsedTime() const { return moves_.empty() ? 0.0 : cumulativeTime_[index_] + time_; }

double Cursor::travelledDistance() const {
  return moves_.empty() ? 0.0 : cumulativeLength_[index_] + distance_;
}

bool Cursor::atEnd() const {
  if (moves_.empty()) return true;
  size_t last = moves_.size() - 1;
  // Both measures must be full, as setAtEndOf leaves them.
  return index_ == last && distance_ == length_[last] && time_ == duration_[last];
}

double Cursor::measureOf(size_t n, Measure measure) const {
  return measure == Measure::Time ? duration_[n] : length_[n];
}

// Converts the measure given into the other one in proportion. For example, length 10 and duration
// 2 with a time of 0.5 give a distance of 2.5. std::min keeps rounding from going past the total.
void Cursor::setDone(double done, Measure measure) {
  const double length = length_[index_], duration = duration_[index_];
  if (measure == Measure::Time) {
    time_ = std::clamp(done, 0.0, duration);
    distance_ = duration > 0 ? std::min(length, length * (time_ / duration)) : 0.0;
  } else {
    distance_ = std::clamp(done, 0.0, length);
    time_ = length > 0 ? std::min(duration, duration * (distance_ / length)) : 0.0;
  }
}

void Cursor::setAtStartOf(size_t n) {
  index_ = n;
  distance_ = time_ = 0;
}

void Cursor::setAtEndOf(size_t n) {
  index_ = n;
  distance_ = n < length_.size() ? length_[n] : 0.0;
  time_ = n < duration_.size() ? duration_[n] : 0.0;
}

void Cursor::updatePosition() {
  if (moves_.empty()) {
    position_ = start_;
    return;
  }
  const Move &m = moves_[index_];
  const Vec3 from = moveStart(index_);
  // The arc is recomputed only when the current move changes, so steps within one arc reuse it.
  if (m.kind == MoveKind::Arc && geometryIndex_ != index_) {
    arc_ = ArcOf(from, m);
    geometryIndex_ = index_;
  }
  static const ArcGeometry kStraight;
  position_ = PointAtLength(from, m, m.kind == MoveKind::Arc ? arc_ : kStraight, length_[index_], distance_);
}

CursorStep Cursor::step(double amount, Measure measure) {
  CursorStep result;
  const size_t n = moves_.size();
  if (std::isnan(amount)) amount = 0;
  if (n == 0) {
    result.end = amount < 0 ? CursorEnd::Start : CursorEnd::End;
    return result;
  }
  const bool forward = amount > 0, backward = amount < 0;
  if (forward) {
    for (;;) {
      const double total = measureOf(index_, measure), done = doneIn(measure), rest = total - done;
      if (amount < rest) {
        setDone(done + amount, measure);
        break;
      }
      // Landing exactly on the end stays in this move instead of moving to the start of the next.
      if (amount == rest || index_ + 1 == n) { // ends in this move, at its end
        setAtEndOf(index_);
        break;
      }
      amount -= rest;
      ++index_;
      ++result.crossed;
      setAtStartOf(index_);
    }
    // At the end of the last move that takes any of the measure: the end of the program.
    const size_t last = measure == Measure::Time ? lastWithTime_ : lastWithLength_;
    // Once past the last move that takes the measure, the trailing zero-measure moves are skipped
    // and counted as crossed, so the cursor rests at the end of the final move.
    if (doneIn(measure) == measureOf(index_, measure) && (last == SIZE_MAX || index_ >= last)) {
      result.crossed += n - 1 - index_;
      setAtEndOf(n - 1);
    }
  } else if (backward) {
    amount = -amount;
    for (;;) {
      const double done = doneIn(measure);
      if (amount < done) {
        setDone(done - amount, measure);
        break;
      }
      if (amount == done || index_ == 0) { // ends in this move, at its start
        setAtStartOf(index_);
        break;
      }
      amount -= done;
      --index_;
      ++result.crossed;
      setAtEndOf(index_);
    }
    const size_t first = measure == Measure::Time ? firstWithTime_ : firstWithLength_;
    // This mirrors the forward case: leading moves that take none of the measure are skipped back
    // to move 0.
    if (doneIn(measure) == 0 && (first == SIZE_MAX || index_ <= first)) {
      result.crossed += index_;
      setAtStartOf(0);
    }
  }
  updatePosition();
  // A step of 0 still reports End or Start when the cursor already sits there; a forward step
  // never reports Start.
  if (!backward && atEnd())
    result.end = CursorEnd::End;
  else if (!forward && atStart())
    result.end = CursorEnd::Start;
  return result;
}

CursorStep Cursor::stepTime(double minutes) { return step(minutes, Measure::Time); }

CursorStep Cursor::stepDistance(double length) { return step(length, Measure::Distance); }

void Cursor::seekMove(size_t n) {
  if (moves_.empty()) return;
  setAtStartOf(std::min(n, moves_.size() - 1));
  updatePosition();
}

void Cursor::seekTime(double minutes) {
  if (moves_.empty()) return;
  if (!(minutes > 0)) {
    setAtStartOf(0);
  } else if (minutes >= totalTime()) {
    setAtEndOf(moves_.size() - 1);
  } else {
    // The move whose time runs over `minutes`: cumulativeTime_[i] < minutes <= [i + 1].
    auto it = std::lower_bound(cumulativeTime_.begin() + 1, cumulativeTime_.end(), minutes);
    size_t i = static_cast<size_t>(it - cumulativeTime_.begin()) - 1;
    setAtStartOf(i);
    // On an exact boundary the cursor stays at the end of move i rather than at the start of move
    // i + 1.
    if (minutes >= cumulativeTime_[i + 1])
      setAtEndOf(i);
    else
      setDone(minutes - cumulativeTime_[i], Measure::Time);
  }
  updatePosition();
}

void Cursor::seekDistance(double length) {
  if (moves_.empty()) return;
  if (!(length > 0)) {
    setAtStartOf(0);
  } else if (length >= totalLength()) {
    setAtEndOf(moves_.size() - 1);
  } else {
    auto it = std::lower_bound(cumulativeLength_.begin() + 1, cumulativeLength_.end(), length);
    size_t i = static_cast<size_t>(it - cumulativeLength_.begin()) - 1;
    setAtStartOf(i);
    if (length >= cumulativeLength_[i + 1])
      setAtEndOf(i);
    else
      setDone(length - cumulativeLength_[i], Measure::Distance);
  }
  updatePosition();
}

void Cursor::restore(const CursorState &state) {
  if (moves_.empty()) return;
  index_ = std::min(state.move, moves_.size() - 1);
  // Each field is clamped on its own, and non-finite values become 0; time is not derived again
  // from distance.
  distance_ = std::isfinite(state.distance) ? std::clamp(state.distance, 0.0, length_[index_]) : 0.0;
  time_ = std::isfinite(state.time) ? std::clamp(state.time, 0.0, duration_[index_]) : 0.0;
  updatePosition();
}

} // namespace kerfo
