// The checks that read what the stock engine reports while a program runs: the material
// removal rate of each move against the page's limit, and rapid moves that cut the stock.
//
// A move's removal rate is the volume it removed (the engine's measure: each lowered
// node's lowering x the cell area) over the time it takes at its effective feed, so it
// does not depend on the simulation's steps. Checks run once per move, when the move has
// been cut whole.
//
// Messages: each offending line is logged once per run (a line that makes many moves,
// or runs many times, is named once), the first time one of its moves offends; at the
// end of a run one summary gives how many moves offended, the worst rate and where
// ("Material removal rate too high on 212 moves of 3 lines, worst 31.9 MM^3/Min at line
// 13 (N130), above the limit of 20 MM^3/Min (State > Simulation Parameters, Max MRR)."),
// and, when more than one rapid move cut, how many and the first. Every message names
// the line as the editor numbers it (with its N word, and the calling line for a
// subroutine body); each line's message also names the file and the line's text, and
// where a setting acted (a pause, a lowered feed) which one it was.
//
// Units: volumes in the program's units cubed, times in minutes, rates in volume per
// minute.
#pragma once

#include "nc/program.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// A move whose removal rate was above the limit.
struct MRREvent {
  size_t move;          // index of the move
  int line;             // its line in the program's file, 1-based (the calling line for a subroutine body)
  double rate;          // the measured rate, volume per minute
  double effectiveFeed; // the move's effective feed after the check (lowered or not)
};
// A rapid move that cut the stock.
struct G0CutEvent {
  size_t move;
  int line; // 1-based, as MRREvent
};

// The feed that brings a motion measured at `rate` (volume per minute) while running at
// `effectiveFeed` down to `maxRate`: maxRate x effectiveFeed / rate, kept only when
// smaller than the effective feed, truncated toward zero to one decimal, never below
// 0.1 (nor above the effective feed).
double LoweredFeed(double maxRate, double effectiveFeed, double rate);

// A removal rate as the messages show it: three significant digits, whole numbers from
// 1000 up (never an exponent for a finite rate).
std::string RateText(double rate);

struct CutCheckSettings {
  double maxRate = 0;       // "MaxRemoveRate": volume per minute; 0 (or less): no limit
  bool updateFeeds = false; // "UpdateFeedRate": lower the effective feed of an offending move
  bool pauseOnError = false;
  const char *rateUnit = "MM^3/Min"; // for the messages
  // A rapid move that removes no more than this (volume units) cut nothing: rounding
  // where a move re-cuts what the one before left.
  double noiseVolume = 0;
};

class CutChecks {
public:
  // A new run: forgets the lines reported and the run's counts (the events stay).
  void startRun();
  // Move n of `program` was cut whole: it removed `volume` in `minutes`. Logs and
  // records what offends (a rate above the limit; a rapid that removed material, unless
  // it only rises), lowers effectiveFeeds[n] when asked. True when the page should pause
  // (PauseOnError and something offended).
  bool moveCut(const kerfo::NCProgram &program, const std::string &fileName, size_t n, double volume,
               double minutes, const CutCheckSettings &settings, std::vector<double> &effectiveFeeds);
  // The run ended: the summary of the rate check (when any move offended) and of the
  // rapid moves that cut (when more than one line did).
  void endRun(const kerfo::NCProgram &program, const CutCheckSettings &settings);

  // Every rate event and rapid cut since the page was created (one per offending move).
  std::vector<MRREvent> mrrEvents;
  std::vector<G0CutEvent> g0CutEvents;
  // This run's counts.
  size_t runRateMoves = 0, runRapidMoves = 0;
  double worstRate = 0;
  size_t worstMove = 0;
  size_t firstRapidMove = 0; // the first rapid move of this run that cut

private:
  std::set<int64_t> rateLines_, rapidLines_; // lines reported this run (file index x 2^32 + line)
};
