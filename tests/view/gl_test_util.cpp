/*
 * Starts the GUI toolkit once per process without running its event loop, and drives a frame that
 * holds a single KerfoOGLClass canvas for drawing tests. Frames are captured through the canvas's
 * frameDrawnHook, which reads the back buffer into a Pixels value before the buffers swap; this
 * works whether drawing comes from a direct Render() call or from a real paint event. Pixels keeps
 * OpenGL's bottom-row-first order, so at() and savePng() flip rows to window order. Events are
 * posted to the canvas's handler and then pumped with ProcessEvents, so each post* call returns
 * only after its handler has run.
 */
#include "gl_test_util.h"

#include "app/core/command_line.h"
#include "app/core/settings_instance.h"
#include "kernel/safe_file.h"
#include "view/camera.h"
#include "view/ogl_canvas.h"

#include <GL/gl.h>
#include <filesystem>
#include <png.h>
#include <wx/wx.h>

namespace kerfo_gl_test {

namespace {

// Installed only after a successful start: each toolkit assertion is printed to stderr and the
// handler returns, so the run goes on.
void QuietAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                 const wxString &msg) {
  fprintf(stderr, "toolkit assertion %s:%d %s: %s %s\n", static_cast<const char *>(file.utf8_str()), line,
          static_cast<const char *>(func.utf8_str()), static_cast<const char *>(cond.utf8_str()),
          static_cast<const char *>(msg.utf8_str()));
}

// libpng write callback: each encoded chunk is appended to the std::string registered through
// png_set_write_fn, so the whole file is built in memory first.
void PngAppend(png_structp png, png_bytep data, png_size_t n) {
  auto *out = static_cast<std::string *>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char *>(data), n);
}

// Nothing is buffered outside the string, so there is nothing to flush.
void PngFlush(png_structp) {}

} // namespace

bool StartToolkit() {
  // The answer is cached, so a failed start is not retried on later calls.
  static int state = 0; // 0 not tried, 1 running, 2 failed
  if (state == 0) {
    // Static so that argc and argv outlive this call, because wxEntryStart receives them by
    // reference and pointer.
    static int argc = 1;
    static char name[] = "kerfo-view-test";
    static char *argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    // Because of short-circuit evaluation, CallOnInit runs only when wxEntryStart has succeeded;
    // either failure records state 2.
    state = wxEntryStart(argc, argv) && wxTheApp->CallOnInit() ? 1 : 2;
    if (state == 1) wxSetAssertHandler(QuietAssert);
  }
  return state == 1;
}

// The new settings are built completely (start-up values first, then the derived values) before
// they replace the global ones. The camera is reset last.
void ResetViewerSettings() {
  ProgramSettings fresh;
  SetStartupValues(fresh.display);
  DeriveDisplaySettings(fresh, ProgramCommandLine{});
  TheProgramSettings() = std::move(fresh);
  ResetCamera();
}

// Three rounds, because handling one event can queue another, for example a size change that leads
// to a paint.
void ProcessEvents() {
  for (int i = 0; i < 3; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
  }
}

// Stored rows run bottom first, so window row y is stored row height-1-y; with height 240, y=0
// reads stored row 239. Out-of-range coordinates give black.
Rgb Pixels::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0};
  const unsigned char *p = &rgb[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

bool Pixels::savePng(const std::string &path) const {
  // An empty picture fails before libpng is involved.
  if (width <= 0 || height <= 0) return false;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by longjmp to this point; the structs are destroyed and false is
  // returned. A failed allocation is handled in the same way.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &out, PngAppend, PngFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG rows go top first, so they are taken from the end of the bottom-first buffer.
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(height - 1 - y) * width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The file is written only once the whole encoded picture exists.
  return WriteFileAtomically(path, out, nullptr, true);
}

CanvasWindow::CanvasWindow(int width, int height) {
  frame_ = new wxFrame(nullptr, wxID_ANY, "kerfo view test", wxPoint(0, 0), wxDefaultSize);
  canvas_ = new KerfoOGLClass(frame_);
  frame_->SetClientSize(width, height);
  frame_->Show();
  // Waits at most 50 rounds of events plus 5 ms for the canvas to be shown, then goes on whether
  // or not it is.
  for (int i = 0; i < 50 && !canvas_->IsShownOnScreen(); ++i) {
    ProcessEvents();
    wxMilliSleep(5);
  }
  ProcessEvents();
  // The canvas must know its size even if the size event came before it was shown.
  wxSizeEvent size(canvas_->GetSize(), canvas_->GetId());
  // ProcessEvent dispatches synchronously, so the canvas has its size when the constructor
  // returns.
  size.SetEventObject(canvas_);
  canvas_->GetEventHandler()->ProcessEvent(size);
}

CanvasWindow::~CanvasWindow() {
  frame_->Destroy();
  // The event rounds give the toolkit a chance to carry out the frame's destruction before the
  // next window is made.
  ProcessEvents();
}

// The size comes from the canvas's clientWidth and clientHeight; a zero size gives empty Pixels.
// Pack alignment 1 stops row padding: width 321 is read as 963 bytes per row, matching the buffer
// size.
Pixels CanvasWindow::readBack() const {
  Pixels p;
  p.width = canvas_->clientWidth;
  p.height = canvas_->clientHeight;
  if (p.width <= 0 || p.height <= 0) return p;
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, p.width, p.height, GL_RGB, GL_UNSIGNED_BYTE, p.rgb.data());
  return p;
}

Pixels CanvasWindow::render() {
  Pixels p;
  // The hook captures p by reference and is cleared before returning, so it never outlives the
  // local.
  canvas_->frameDrawnHook = [&] { p = readBack(); };
  canvas_->Render();
  canvas_->frameDrawnHook = nullptr;
  return p;
}

Pixels CanvasWindow::paint() {
  Pixels p;
  canvas_->frameDrawnHook = [&] { p = readBack(); };
  // Refresh plus Update request a paint, and the event rounds deliver it. If no paint handler
  // draws, p stays empty.
  canvas_->Refresh(false);
  canvas_->Update();
  ProcessEvents();
  canvas_->frameDrawnHook = nullptr;
  return p;
}

void CanvasWindow::project(const double p[3], int *x, int *y) const {
  UpdateFrameMatrix(TheDisplaySettings().ViewMode);
  const CameraState &c = Camera();
  double q[4];
  const double h[4] = {p[0], p[1], p[2], 1};
  MatTransformHomog(c.FrameMatrix, h, q);
  const double nx = q[0] / q[3], ny = q[1] / q[3];
  const SquareViewport v = ViewportFor(canvas_->clientWidth, canvas_->clientHeight);
  // Normalized coordinates in [-1, 1] map onto the square viewport. If the viewport is x=40, y=0,
  // size 240 in a 320x240 canvas, nx=ny=0 gives GL (160, 120), and the flip to y-down gives window
  // pixel (160, 119).
  const double gx = v.x + (nx + 1) / 2 * v.size, gy = v.y + (ny + 1) / 2 * v.size; // GL window coordinates
  *x = static_cast<int>(std::floor(gx));
  *y = canvas_->clientHeight - 1 - static_cast<int>(std::floor(gy));
}

void CanvasWindow::postMouse(int type, int x, int y, bool left, bool middle, bool right, bool shift,
                             bool control) {
  // The button and modifier states are set explicitly on the event, and the events are pumped
  // after posting so the handler has run before the call returns.
  wxMouseEvent e(static_cast<wxEventType>(type));
  e.SetEventObject(canvas_);
  e.SetId(canvas_->GetId());
  e.SetPosition(wxPoint(x, y));
  e.SetLeftDown(left);
  e.SetMiddleDown(middle);
  e.SetRightDown(right);
  e.SetShiftDown(shift);
  e.SetControlDown(control);
  wxPostEvent(canvas_->GetEventHandler(), e);
  ProcessEvents();
}

void CanvasWindow::postWheel(int x, int y, int rotation) {
  wxMouseEvent e(wxEVT_MOUSEWHEEL);
  e.SetEventObject(canvas_);
  e.SetId(canvas_->GetId());
  e.SetPosition(wxPoint(x, y));
  e.m_wheelRotation = rotation;
  // 120 is one notch, so a rotation of 60 is half a notch.
  e.m_wheelDelta = 120;
  e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
  wxPostEvent(canvas_->GetEventHandler(), e);
  ProcessEvents();
}

void CanvasWindow::postKey(int key) {
  wxKeyEvent e(wxEVT_KEY_DOWN);
  e.SetEventObject(canvas_);
  e.SetId(canvas_->GetId());
  e.m_keyCode = key;
  wxPostEvent(canvas_->GetEventHandler(), e);
  ProcessEvents();
}

// Creation errors are ignored through the error code; the path is returned even if the folder
// could not be made.
std::string ScreenshotFolder() {
  std::string dir = std::string(KERFO_BINARY_DIR) + "/view_screenshots";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

} // namespace kerfo_gl_test
