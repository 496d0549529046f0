/*
 * Implements the canvas's non-drawing side: choosing GL attributes and creating the context,
 * keeping the client size and square viewport, turning keys and mouse events into camera calls
 * (ZoomViewAt, OrbitView, PanView), fitting or restoring a page's view, ray picking on the tool
 * path, and dropping display-list caches. The handlers share clientWidth and clientHeight, the
 * last mouse position, mouseButton and mouseTransform. OnSize must run before the size-dependent
 * calls give real results. Until then the client size is -1, which ResetView clamps to 1. Every GL
 * call is guarded by MakeCurrent, so nothing touches GL while the window is hidden.
 */
#include "view/ogl_canvas.h"

#include "app/core/settings_instance.h"
#include "kernel/errors.h"
#include "kernel/geom_ops.h"
#include "kernel/log.h"
#include "view/object_draw.h"
#include "view/pick.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <wx/dcclient.h>

// clang-format off
wxBEGIN_EVENT_TABLE(KerfoOGLClass, wxGLCanvas)
  EVT_SIZE(KerfoOGLClass::OnSize)
  EVT_PAINT(KerfoOGLClass::OnPaint)
  EVT_ERASE_BACKGROUND(KerfoOGLClass::OnEraseBackground)
  EVT_KEY_DOWN(KerfoOGLClass::OnKeyDown)
  EVT_KEY_UP(KerfoOGLClass::OnKeyUp)
  EVT_MOUSE_EVENTS(KerfoOGLClass::OnMouse)
  EVT_MOUSE_CAPTURE_LOST(KerfoOGLClass::OnCaptureLost)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace {

  // RGBA, double buffered, a depth buffer, and an accumulation buffer when the display
  // has one (the jittered anti-aliasing needs it); else the toolkit's defaults.
  wxGLAttributes CanvasAttributes() {
    wxGLAttributes accum;
    // The accumulation buffer asks for 16 bits per colour channel and none for alpha, with a
    // 24-bit depth buffer; if the display rejects this whole set, the plain toolkit defaults below
    // are used instead.
    accum.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).MinAcumRGBA(16, 16, 16, 0).EndList();
    if (wxGLCanvas::IsDisplaySupported(accum)) return accum;
    wxGLAttributes plain;
    plain.PlatformDefaults().Defaults().EndList();
    return plain;
  }

} // namespace

KerfoOGLClass::KerfoOGLClass(wxWindow *parent)
    : wxGLCanvas(parent, CanvasAttributes(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxBORDER_THEME | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE, "KerfoOGLClass") {
  // -1 in every one of the 100 tile slots means no list has been compiled for that tile yet.
  std::fill(tileLists, tileLists + 100, -1);
  useDisplayLists = TheDisplaySettings().OGLDispLists;
  context_ = new wxGLContext(this);
  if (!context_->IsOK()) {
    std::fputs("Open GL context creation failed\n", stderr);
    std::exit(1);
  }
  // Before the window is shown this returns false and does nothing; the result is not needed here.
  MakeCurrent();
  DrawPolyHook = DrawPolyObject;
}

KerfoOGLClass::~KerfoOGLClass() {
  // The hook is cleared only while it still points at this canvas's function, so a hook installed
  // by other code afterwards is left alone.
  if (DrawPolyHook == DrawPolyObject) DrawPolyHook = nullptr;
  delete context_;
}

bool KerfoOGLClass::MakeCurrent() {
  if (!IsShownOnScreen()) return false;
  return SetCurrent(*context_);
}

void KerfoOGLClass::setPage(ScenePage *page) {
  // Only a different page pointer forces recompilation; setting the same page again keeps the
  // compiled lists.
  if (page != page_) rebuildLists = true;
  page_ = page;
}

// ---- Events

void KerfoOGLClass::OnSize(wxSizeEvent &event) {
  const wxSize size = GetClientSize();
  clientWidth = size.x;
  clientHeight = size.y;
  // The size is stored first because both ViewportFor and SetViewport read clientWidth and
  // clientHeight.
  viewportOffset = ViewportFor(clientWidth, clientHeight).offset;
  if (MakeCurrent()) SetViewport();
  // Skipped so the base class still gets the size event.
  event.Skip();
}

void KerfoOGLClass::SetViewport() {
  const SquareViewport v = ViewportFor(clientWidth, clientHeight);
  // Width and height are both v.size, so the drawing area is square inside the client rectangle.
  glViewport(v.x, v.y, v.size, v.size);
}

void KerfoOGLClass::OnPaint(wxPaintEvent &) {
  wxPaintDC dc(this); // answers the paint request whatever is drawn
  Render();
}

// Handled without Skip, so the default background erase never runs under the GL frame.
void KerfoOGLClass::OnEraseBackground(wxEraseEvent &) {}

void KerfoOGLClass::OnKeyDown(wxKeyEvent &event) {
  lastKeyCode = event.GetKeyCode();
  // Shift alone is let through because '+' is typed with Shift on many layouts; any other modifier
  // sends the key on to other handlers.
  if (event.HasAnyModifiers() && event.GetModifiers() != wxMOD_SHIFT) {
    event.Skip();
    return;
  }
  bool changed = false;
  switch (lastKeyCode) {
  case 'F':
  case 'f':
  case WXK_HOME:
  case WXK_NUMPAD_HOME:
    if (!page_) break;
    ResetView(page_, Autoscale);
    changed = true;
    break;
  case '+':
  case '=':
  case WXK_NUMPAD_ADD:
    // One wheel notch inward, zoomed about the normalized centre (0, 0); the minus keys below use
    // -1 for one notch outward.
    changed = ZoomViewAt(WheelZoomFactor(1, 1, 1), 0, 0);
    break;
  case '-':
  case WXK_NUMPAD_SUBTRACT:
    changed = ZoomViewAt(WheelZoomFactor(-1, 1, 1), 0, 0);
    break;
  default:
    // Unhandled keys go on to the parent, and no refresh is done.
    event.Skip();
    return;
  }
  if (changed) Refresh(true);
}

void KerfoOGLClass::OnKeyUp(wxKeyEvent &event) { event.Skip(); }

// With mouseButton at 0, later Dragging events fail the 1..3 test and move nothing.
void KerfoOGLClass::OnCaptureLost(wxMouseCaptureLostEvent &) { mouseButton = 0; }

void KerfoOGLClass::OnMouse(wxMouseEvent &event) {
  const int x = event.GetX(), y = event.GetY();
  // A click gives the view the keyboard (F, Home, + and -).
  if (event.ButtonDown() && !HasFocus()) SetFocus();
  // The pick returns before the capture and before lastMouseX and lastMouseY are updated.
  if (event.LeftDown() && event.ShiftDown()) {
    PickToolPath(x, y);
    return;
  }
  auto begin = [&](int button, MouseTransform kind) {
    // Capturing keeps drag events coming when the pointer leaves the canvas.
    if (!HasCapture()) CaptureMouse();
    mouseButton = button;
    mouseTransform = kind;
  };
  const double sensitivity = TheDisplaySettings().mouseSensitivity;
  if (event.LeftDown()) {
    // Ctrl with the left button pans, for a touchpad without a middle or right button.
    begin(1, event.ControlDown() ? MouseTransform::Translate : MouseTransform::Rotate);
  } else if (event.MiddleDown()) {
    begin(2, MouseTransform::Translate);
  } else if (event.RightDown()) {
    begin(3, MouseTransform::Translate);
  } else if (event.LeftUp() || event.MiddleUp() || event.RightUp()) {
    mouseButton = 0;
    if (HasCapture()) ReleaseMouse();
  } else if (event.GetEventType() == wxEVT_MOUSEWHEEL) {
    // Horizontal wheel motion is ignored.
    if (event.GetWheelAxis() == wxMOUSE_WHEEL_VERTICAL) {
      double nx, ny;
      ScreenToNormalized(x, y, &nx, &ny);
      if (ZoomViewAt(WheelZoomFactor(event.GetWheelRotation(), event.GetWheelDelta(), sensitivity), nx, ny))
        Refresh(true);
    }
  } else if (event.Dragging() && mouseButton >= 1 && mouseButton <= 3) {
    // Window y grows downward, so dy is flipped. Example: at sensitivity 0.5, a move from (100,
    // 200) to (110, 190) gives dx = 5 and dy = 5.
    const double dx = (x - lastMouseX) * sensitivity, dy = (lastMouseY - y) * sensitivity;
    bool changed = false;
    if (mouseTransform == MouseTransform::Rotate)
      changed = OrbitView(dx, dy, TheDisplaySettings().TransMode);
    else if (mouseTransform == MouseTransform::Translate)
      changed = PanView(dx, dy, std::max(clientWidth, clientHeight));
    if (changed) Refresh(true);
  }
  // Every event records the position, so the first drag step is measured from the button-down
  // point.
  lastMouseX = x;
  lastMouseY = y;
}

// ---- Camera

bool KerfoOGLClass::ApplyMouseTransform(double dx, double dy, MouseTransform kind) {
  return ComposeViewIncrement(dx, dy, kind, TheDisplaySettings().TransMode);
}

void KerfoOGLClass::ScreenToNormalized(int x, int y, double *nx, double *ny) const {
  ::ScreenToNormalized(x, y, clientWidth, clientHeight, nx, ny);
}

void KerfoOGLClass::ResetView(ScenePage *page, ViewPreset preset) {
  if (!page) return;
  // The tool path is preferred for fitting, and other geometry is used only when the page has no
  // tool path.
  GeomObject *fit = page->toolPathDisplay();
  if (!fit) fit = page->otherGeometry();
  if (!fit) return;
  GeomBBox box;
  // If no box can be made, the camera and stored view stay as they are.
  if (!ObjectChainBBox(fit, &box)) return;
  // The stock too, once it is cut: it reaches past the tool path's sides.
  if (page->stockSimulated()) {
    double lo[3], hi[3];
    page->stockBox(lo, hi);
    for (int k = 0; k < 3; ++k)
      if (std::isfinite(lo[k]) && std::isfinite(hi[k]) && lo[k] <= hi[k]) {
        box.min[k] = std::min(box.min[k], lo[k]);
        box.max[k] = std::max(box.max[k], hi[k]);
      }
  }
  CameraState &c = Camera();
  // The clamp to 1 covers a zero size or the -1 held before the first OnSize; the two ratios give
  // each client side relative to the square viewport's side.
  const SquareViewport v = ViewportFor(std::max(clientWidth, 1), std::max(clientHeight, 1));
  FitViewMatrix(box, preset, c.ViewMatrix, c.ViewMatrix,
                static_cast<double>(std::max(clientWidth, 1)) / v.size,
                static_cast<double>(std::max(clientHeight, 1)) / v.size);
  // Stored in the page so RestorePageView can bring it back later.
  page->setStoredView(c.ViewMatrix);
}

void KerfoOGLClass::RestorePageView(ScenePage *page, bool force) {
  if (!page) return;
  GeomMatrix stored;
  page->storedView(stored);
  // A stored unit matrix (within 1e-5) counts as no view stored yet.
  if (force || MatIsIdentity(stored, 1e-5))
    ResetView(page, Autoscale);
  else
    MatCopy(stored, Camera().ViewMatrix);
}

void KerfoOGLClass::PickToolPath(int x, int y) {
  ScenePage *page = page_;
  if (!page) return;
  GeomObject *path = page->toolPathDisplay();
  if (!page->otherGeometry() && !page->partGeometry() && !page->bboxFrame() && !path) return;
  // The frame matrix is recomputed for the current ViewMode so that its inverse matches what is on
  // screen.
  UpdateFrameMatrix(TheDisplaySettings().ViewMode);
  const CameraState &c = Camera();
  if (!c.inverseValid) return;
  double nx, ny;
  ScreenToNormalized(x, y, &nx, &ny);
  // The same normalized point at depth 0 and depth 1 is unprojected into two world points; dir
  // runs from near to far and is not normalized.
  const double near[3] = {nx, ny, 0}, far[3] = {nx, ny, 1};
  double p0[3], p1[3], dir[3];
  MatTransformPoint(c.InverseFrameMatrix, near, p0);
  MatTransformPoint(c.InverseFrameMatrix, far, p1);
  for (int k = 0; k < 3; ++k) dir[k] = p1[k] - p0[k];
  // The previous cutoff is saved here and put back after the search.
  const double previousCutoff = SetPickCutoff(PICK_NO_HIT);
  double best = PICK_NO_HIT, point[3] = {0, 0, 0};
  if (path) {
    if (path->kind != ObjKind::List) {
      PrsrReportError(PRSR_ERR_LIST_EXPECTED);
    } else {
      // The loop ends at the first null item.
      for (int i = 0; GeomObject *item = ListGetItem(path, i); ++i) {
        // Items without a valid box get one cached, and their flag is set, before the distance
        // test.
        if (!(item->flags & OBJ_FLAG_BBOX_VALID)) {
          GeomBBox box;
          if (ObjectBBox(item, &box)) {
            std::copy(box.min, box.min + 3, item->bbox[0]);
            std::copy(box.max, box.max + 3, item->bbox[1]);
            item->flags |= OBJ_FLAG_BBOX_VALID;
          }
        }
        double nearest[3];
        const double d = RayObjectDistance(item, p0, dir, nearest);
        // The comparison is strict, so among equal distances the first item wins.
        if (d < best) {
          best = d;
          std::copy(nearest, nearest + 3, point);
        }
      }
    }
  }
  SetPickCutoff(previousCutoff);
  if (best < PICK_NO_HIT)
    LogMessage(LOG_INFO, "Picked toolpath location %f %f %f.\n", point[0], point[1], point[2]);
}

// ---- Display caches

void KerfoOGLClass::InvalidatePageDisplay(ScenePage *page) {
  rebuildLists = true;
  if (page) {
    // The same cache clearing runs on each of the page's five object chains.
    for (GeomObject *chain : {page->otherGeometry(), page->toolPathDisplay(), page->bboxFrame(),
                              page->partGeometry(), page->toolObject()})
      ClearDisplayCachesDeep(chain, true, true, false, false);
  }
  Refresh(true);
}

void KerfoOGLClass::DeleteTileLists() {
  if (!useDisplayLists || !page_) return;
  int columns, rows;
  if (!page_->stockTiles(&columns, &rows)) return;
  // The ids are reset whether or not the context is current; while it is hidden, the lists are
  // forgotten without being deleted.
  const bool current = MakeCurrent();
  for (int i = 0; i < std::min(columns, 10); ++i)
    for (int j = 0; j < std::min(rows, 10); ++j) {
      // The grid is clamped to 10 by 10 to fit the 100 slots; for example, tile (2, 3) is slot 23.
      int &id = tileLists[10 * i + j];
      if (id >= 0 && current) glDeleteLists(static_cast<GLuint>(id), 1);
      id = -1;
    }
}

// No GL call is made, so this needs no current context.
void KerfoOGLClass::ResetTileLists() { std::fill(tileLists, tileLists + 100, -1); }
