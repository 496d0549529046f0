// What the simulation core needs from the viewer's process-wide display settings.
// The core sits below the application and cannot read them itself: the GUI installs
// these at start-up (reading its live settings each time); without a GUI the defaults
// hold (one tile, adaptive tessellation, nothing to update).
#pragma once

#include <functional>

struct SimDisplayLink {
  // "OGLDispLists": the viewer keeps one display list per stock tile, so the grid is
  // divided into up to 10 x 10 tiles (else one tile). Unset: off.
  std::function<bool()> useDisplayLists;
  // "PolygonOpti" is 0: the viewer tessellates surfaces uniformly and "PlgnFineNess" is
  // a fineness, not a tolerance, so the tool build must not overwrite it. Unset: false.
  std::function<bool()> uniformTessellation;
  // Sets "PlgnFineNess" (the viewer's surface tolerance) to the tool tolerance, so the
  // drawn tool matches the cutting one. Unset: nothing happens.
  std::function<void(double tolerance)> setPolygonTolerance;
};

// The one link of the process.
SimDisplayLink &SimDisplay();
