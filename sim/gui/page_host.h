// What a simulation page needs from the main window that holds it: the status bar, the
// tool bar's line widgets, repainting, the viewer's tile lists and frame skip, and the
// view of the page when it becomes current. The main frame implements it; tests may
// give a page a host of their own.
#pragma once

#include <wx/string.h>

class KerfoSimulationClass;

class KerfoPageHost {
public:
  virtual ~KerfoPageHost() = default;

  // The page commands act on; only the current page writes the status and line widgets.
  virtual KerfoSimulationClass *currentPage() const = 0;
  // Status bar field 1 (position), 2 (tool, feed and rate) or 0 (the deviation from the
  // final part at the tool while the comparison is shown).
  virtual void setStatusField(int field, const wxString &text) = 0;
  // The line spin (0 without a current motion), the current line's text and the
  // position slider (0..10000).
  virtual void setLineWidgets(int line, const wxString &text, int sliderPosition) = 0;
  // The line spin's range.
  virtual void setLineRange(int first, int last) = 0;
  // Repaints the main window (and with it the viewer).
  virtual void refreshMainWindow() = 0;
  // A fresh run with display lists: every compiled stock tile is stale.
  virtual void invalidateTileLists() = 0;
  // Simulation steps between repaints (the viewer's setting).
  virtual int frameSkip() const = 0;
  // The page became current: the viewer shows its stored view, or refits it when
  // `resetView` is set or the page has none yet.
  virtual void restorePageView(KerfoSimulationClass *page, bool resetView) = 0;
  // The page is being destroyed: forget every pointer into it.
  virtual void pageDestroyed(KerfoSimulationClass *page) = 0;
};
