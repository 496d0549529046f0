// The viewer pane of the main window as the frame uses it: the canvas, the scene of the
// current page, the camera presets, tile lists and frame skip, and geometry files read
// for display. Keeps the viewer's classes out of the frame's code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <wx/string.h>

class KerfoSimulationClass;
class wxWindow;
struct GeomObject;

// Called after every frame any display paints (benchmarks, tests).
std::function<void()> &DisplayFrameHook();

class KerfoDisplay {
public:
  // Creates the canvas on `parent` (window name "KerfoOGLClass").
  explicit KerfoDisplay(wxWindow *parent);
  ~KerfoDisplay();

  wxWindow *window() const;
  // Draws `page` from now on (null: nothing).
  void showPage(KerfoSimulationClass *page);
  // The page's stored view, or a refit when `force` is set or it has none yet.
  void restoreView(KerfoSimulationClass *page, bool force);
  // The View menu's presets (view/camera.h): refit to the page's geometry looking from
  // the front, the right, the top or the isometric corner; Autoscale keeps the direction.
  enum class Preset { Autoscale, Front, Right, Top, Isometric };
  void resetView(KerfoSimulationClass *page, Preset preset);
  // The page's geometry changed (import, page switch): recompile and redraw.
  void invalidatePage(KerfoSimulationClass *page);
  void invalidateTileLists();
  int frameSkip() const;
  void setUseDisplayLists(bool on);
  void refresh();
  void pageDestroyed(KerfoSimulationClass *page);
  // Receives "%.2f FPS, %d Polys" after every frame.
  void setStatusHook(std::function<void(const wxString &)> hook);

  // Reads a geometry file for display (view matrices in it take effect); null when
  // nothing was read (the reader has said why).
  static GeomObject *LoadGeometry(const std::string &path);

  // The canvas itself (KerfoOGLClass) for the rendering-parameters dialog.
  wxWindow *canvas() const { return window(); }

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
