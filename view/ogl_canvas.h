// KerfoOGLClass: the OpenGL canvas of the main window. It owns the GL context, draws
// the current page's scene on every paint (axes, other geometry, tool path, stock box
// frame, final part, tool, machined stock), turns the mouse and keys into view changes,
// picks tool-path points with a shift-click, and reports the frame rate and polygon
// count.
//
// Looking around (view/camera.h): the wheel zooms about the pointer; a left drag orbits
// (a turntable about the model's Z axis); a right or middle drag, or Ctrl with a left
// drag, pans with the pointer; Shift-click picks. With the keyboard (after a click on
// the view): F or Home fits the scene (Autoscale), + and - zoom about the centre.
//
// The canvas reaches the page only through ScenePage (view/scene_page.h) and reads the
// process-wide display settings (app/core/settings_instance.h) and camera
// (view/camera.h). Object chains are drawn through display lists (slot k: list
// listBase + k; the chain's first object carries the list id in "OGLDL"); with
// useDisplayLists the stock tiles have a list each (tile (i, j): listBase + 10 + i +
// 10 j), recompiled only when cut since the last frame.
//
// While the page colours its stock (its comparison with the final part), the tiles are
// drawn with a colour per vertex, all of them recompiled when the colouring changes, and
// the colours' legend is drawn over the frame in the canvas's top right corner. A page
// that colours nothing is drawn exactly as without this.
//
// GUI thread only. Nothing is drawn without a page.
#pragma once

#include "view/camera.h"
#include "view/scene_page.h"

#include <functional>
#include <wx/glcanvas.h>

class KerfoOGLParamClass;

class KerfoOGLClass : public wxGLCanvas {
public:
  // Creates the canvas (with an accumulation buffer when the display offers one) and its
  // GL context, and installs DrawPolyObject as the kernel's polygon drawing hook. A
  // context that cannot be created ends the process ("Open GL context creation failed").
  explicit KerfoOGLClass(wxWindow *parent);
  ~KerfoOGLClass() override;

  // ---- What is drawn: the current page (null: nothing), the main frame's status field.
  void setPage(ScenePage *page);
  ScenePage *page() const { return page_; }
  // Receives "%.2f FPS, %d Polys" after every frame.
  std::function<void(const wxString &text)> statusHook;
  // Called after a frame is drawn, before the buffers are swapped (the frame can be read
  // back from the back buffer there).
  std::function<void()> frameDrawnHook;

  // ---- State (edited by the rendering dialog, the page and the main frame)
  int viewportOffset = -1;
  int clientWidth = -1, clientHeight = -1;
  int lastKeyCode = 0;
  int lastMouseX = -1, lastMouseY = -1;
  int mouseButton = -1; // 1 left, 2 middle, 3 right during a drag; 0 after release
  bool rebuildLists = true;
  double axesSize = 100.0;
  bool drawAxes = true, drawTool = true, drawToolPath = true, drawStock = true, drawPart = true,
       drawOther = true;
  int frameSkip = 10;          // simulation steps between redraws
  int frameSkipCountdown = 10; // steps left until the next redraw
  int listBase = -1;           // first of the block of 110 display lists
  int tileLists[100];          // tile (i, j) at 10 i + j; -1: not compiled
  // What the drag does: Rotate (orbit) for the left button, Translate (pan) for the
  // middle and right buttons and for Ctrl with the left.
  MouseTransform mouseTransform = MouseTransform::None;
  bool useDisplayLists; // stock tiles through display lists (from OGLDispLists)
  double framesPerSecond = 0;
  int polygonCount = 0; // primitives emitted in the last frame
  bool hasAccumBuffer = false;

  // Statistics for tests and benchmarks: display lists compiled so far.
  long tileListCompiles = 0, objectListCompiles = 0;

  // ---- Camera operations
  // Refits the view to the page's tool path (else its other geometry) with a preset and
  // stores it in the page; nothing happens when the page has neither.
  void ResetView(ScenePage *page, ViewPreset preset);
  // On page activation: the page's stored view, or a refit (Autoscale) when `force` is
  // set or the stored view is the unit matrix.
  void RestorePageView(ScenePage *page, bool force);
  // The drag increment of `kind` composed by the display settings' TransMode (the
  // camera's ComposeViewIncrement).
  bool ApplyMouseTransform(double dx, double dy, MouseTransform kind);
  void ScreenToNormalized(int x, int y, double *nx, double *ny) const;
  // Logs the tool-path point nearest to the pick line through window pixel (x, y).
  void PickToolPath(int x, int y);

  // ---- Scene
  // Draws one frame now (what the paint handler does inside its paint context).
  void Render();
  void InitGL();
  void DrawScene(const GeomMatrix m);
  void DrawObjectList(GeomObject *first, int slot);
  void DrawAxes();
  void DrawStockBase();
  // Recompiles everything on the next frame and forgets the page's cached
  // approximations (page switch, simulation parameters changed).
  void InvalidatePageDisplay(ScenePage *page);
  // Deletes the compiled tile lists of the current grid.
  void DeleteTileLists();
  // Forgets the tile lists without deleting them (a new grid: stock reset).
  void ResetTileLists();

  // The frame-rate figure after a frame drawn from t0 to t1 (seconds of the tick
  // counter): the average (1 / (t1 - t0) + 3 previous) / 4, at most 100; 100 when both
  // fall in the same tick.
  static double NextFramesPerSecond(double previous, double t0, double t1);

  // Makes the canvas's context current; false while the window is not shown.
  bool MakeCurrent();

  // ---- The rendering-parameters dialog (view/ogl_param.h): built over `parent` on the
  // first call, shown (modeless) on every call. Null until first opened.
  void OpenRenderingParameters(wxWindow *parent);
  KerfoOGLParamClass *paramDialog = nullptr;

private:
  void OnSize(wxSizeEvent &event);
  void OnPaint(wxPaintEvent &event);
  void OnEraseBackground(wxEraseEvent &event);
  void OnKeyDown(wxKeyEvent &event);
  void OnKeyUp(wxKeyEvent &event);
  void OnMouse(wxMouseEvent &event);
  void OnCaptureLost(wxMouseCaptureLostEvent &event);
  void SetViewport();
  void DrawTool();
  void DrawStockTiles();
  void DrawStockLegend();

  wxGLContext *context_ = nullptr;
  ScenePage *page_ = nullptr;
  bool glReady_ = false;
  GeomObject *slotChains_[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The colouring the compiled stock tiles were made with (none, or a version and alpha).
  bool tilesColored_ = false;
  uint64_t tilesColoring_ = 0;
  unsigned char tilesColorAlpha_ = 255;

  wxDECLARE_EVENT_TABLE();
};
