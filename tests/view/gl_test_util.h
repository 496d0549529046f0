// A minimal toolkit set-up for drawing tests and benchmarks: the toolkit started without
// an event loop, a frame holding one KerfoOGLClass canvas, frames rendered on demand or
// through real paint events, pixels read back from the frame just drawn, PNG pictures
// of them, and mouse events posted to the canvas. Needs an X display (Xvfb in the
// tests); GUI thread only. Free of the test framework, so benchmarks use it too.
#pragma once

#include "kernel/matrix.h"

#include <string>
#include <vector>

class KerfoOGLClass;
class wxFrame;

namespace kerfo_gl_test {

// Starts the toolkit once per process (later calls return the first answer). False when
// no display can be opened.
bool StartToolkit();
// The process-wide settings as the program starts them (built-in values, start-up values,
// derived colours and lights; no configuration file) and the initial camera.
void ResetViewerSettings();
// Delivers pending events (posted events, paints, sizes).
void ProcessEvents();

struct Rgb {
  int r, g, b;
};

// A frame read back from the canvas: `width` x `height` RGB pixels.
struct Pixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb; // bottom row first, as OpenGL reads them
  // The pixel at window coordinates (x right, y down); black outside.
  Rgb at(int x, int y) const;
  // How many pixels of the rectangle [x0, x1] x [y0, y1] (window coordinates) satisfy f.
  template <class F> int count(int x0, int y0, int x1, int y1, F f) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (f(at(x, y))) ++n;
    return n;
  }
  // Writes the picture as a PNG file; false when it cannot be written.
  bool savePng(const std::string &path) const;
};

// A shown frame whose client area is one canvas of `width` x `height` pixels.
class CanvasWindow {
public:
  CanvasWindow(int width, int height);
  ~CanvasWindow();
  CanvasWindow(const CanvasWindow &) = delete;
  CanvasWindow &operator=(const CanvasWindow &) = delete;

  KerfoOGLClass *canvas() const { return canvas_; }
  // Draws one frame with Render() and returns it (read before the buffers swap).
  Pixels render();
  // Asks for a repaint and lets the paint event draw it; returns the frame the paint
  // handler drew (empty when no paint came).
  Pixels paint();
  // Reads the frame that the canvas has in its back buffer (before the swap).
  Pixels readBack() const;
  // The window pixel (x right, y down) where a model point appears with the current view
  // (the frame matrix is brought up to date first).
  void project(const double p[3], int *x, int *y) const;
  // Posts a mouse event of `type` (wxEVT_LEFT_DOWN, wxEVT_MOTION, ...) at (x, y) with the
  // given buttons held and Shift, and delivers it.
  void postMouse(int type, int x, int y, bool left = false, bool middle = false, bool right = false,
                 bool shift = false, bool control = false);
  // A turn of the vertical mouse wheel at (x, y): `rotation` in units of 120 a notch,
  // positive forward (away from the user).
  void postWheel(int x, int y, int rotation);
  // A key pressed on the canvas (wxEVT_KEY_DOWN), `key` a wx key code ('F', WXK_HOME).
  void postKey(int key);

private:
  wxFrame *frame_;
  KerfoOGLClass *canvas_;
};

// The folder where tests put their pictures (created on demand): <build>/view_screenshots.
std::string ScreenshotFolder();

} // namespace kerfo_gl_test
