// The viewer's camera: the process-wide view and perspective matrices, the frame matrix
// rebuilt for every paint, the square viewport, the mouse-drag increments and the
// preset views. Pure arithmetic (no OpenGL), so it can be tested without a display.
//
// Matrices are 4x4 doubles in the row-vector convention of kernel/matrix.h (a point p
// maps to p M; A · B applies A first). ViewMatrix places the scene in the unit view
// square [-1, 1] x [-1, 1] with z towards the viewer.
#pragma once

#include "kernel/geom_ops.h"
#include "kernel/matrix.h"

enum class MouseTransform { None, Rotate, Scale, Translate };
// Argument of ResetView (the View menu's presets), named by what they show of a machine
// whose Z axis points up: Top looks down on the X-Y plane (X right, Y up); Front looks
// from the operator's side, -Y (X right, Z up); Right from +X (Y right, Z up); Isometric
// from the front right corner above (X to the lower right, Y to the upper right, Z up).
// Autoscale keeps the current orientation.
enum ViewPreset { Autoscale = 0, FrontView = 1, RightView = 2, TopView = 3, IsometricView = 4 };

struct CameraState {
  GeomMatrix ViewMatrix;         // changed by drags, presets, page switches and files
  GeomMatrix PerspectiveMatrix;  // applied after ViewMatrix in perspective mode
  GeomMatrix FrameMatrix;        // ViewMatrix (· PerspectiveMatrix), rebuilt per paint
  GeomMatrix InverseFrameMatrix; // its inverse (unspecified when singular)
  bool inverseValid = false;     // FrameMatrix could be inverted
};

// The camera of the process, with its initial values on first use.
CameraState &Camera();
// Back to the initial values: the isometric view matrix (x left-down, y right-down,
// z up, looking from (1, 1, 1)) and the perspective matrix w' = w - 0.35 z.
void ResetCamera();
void InitialViewMatrix(GeomMatrix m);
void InitialPerspectiveMatrix(GeomMatrix m);

// FrameMatrix := ViewMatrix · PerspectiveMatrix for viewMode 1 (perspective), a copy of
// ViewMatrix otherwise; InverseFrameMatrix its inverse.
void UpdateFrameMatrix(int viewMode);

// The increment of a drag: Rotate turns 0.3 degree per unit about Y by dx and about X
// by -dy; Translate moves by (dx, dy) / 300; Scale multiplies by 1 + 2 dx (dx >= 0) or
// 1 / (1 - 2 dx) (dx < 0), ignoring dy. False (m untouched) for None.
bool MouseTransformMatrix(double dx, double dy, MouseTransform kind, GeomMatrix m);
// Composes the increment into ViewMatrix: transMode 1 in screen space (View · M), 2 in
// object space (M · View). Returns whether the view changed.
bool ComposeViewIncrement(double dx, double dy, MouseTransform kind, int transMode);

// The looking-around of the canvas (mouse and keys); each composes an increment into
// ViewMatrix and returns whether the view changed.
//
// Orbit by a drag of (dx, dy) pixels (dy positive upwards), 0.3 degree per pixel, as a
// turntable: dx turns the scene about the model's Z axis (which stays upright on the
// screen), dy tilts it about the screen's horizontal axis. The pivot is the view centre
// (transMode 1) or the model's origin (2).
bool OrbitView(double dx, double dy, int transMode);
// Pan by (dx, dy) pixels (dy up) in a square viewport of `viewportSize` pixels: in
// orthographic views the point under the pointer follows the pointer.
bool PanView(double dx, double dy, int viewportSize);
// Scales the scene by `factor` (> 1 enlarges) about the view-square point (nx, ny): the
// point there stays where it is. Refused (false) when the view's scale would leave
// 1e-9 .. 1e9.
bool ZoomViewAt(double factor, double nx, double ny);
// The zoom factor of a wheel turn of `rotation` (a notch is `delta`; forward is positive
// and enlarges): 1.2 per notch, the exponent multiplied by `sensitivity`.
double WheelZoomFactor(int rotation, int delta, double sensitivity);

// The orientation of a view matrix: its 3x3 block with scale removed (the nearest
// orthogonal matrix), no translation; the unit matrix when the scale is 0.
void ViewOrientation(const GeomMatrix view, GeomMatrix orientation);
// The rotation of a preset (the unit matrix for Autoscale, which has none of its own).
void PresetOrientation(ViewPreset preset, GeomMatrix orientation);
// The view matrix that fits `box` into the view square with a preset: centred, scaled by
// 1 / (largest side, at least 1e-5), then turned to the preset's orientation (Autoscale:
// the orientation of `current`). `visibleX`, `visibleY` (each in (0, 1]) are how much of
// the view square the canvas shows along x and y (SquareViewport: the shorter side's
// share); where the turned box would reach past 95 % of that, it is scaled down further
// to fit. False (result untouched) for an empty box.
bool FitViewMatrix(const GeomBBox &box, ViewPreset preset, const GeomMatrix current, GeomMatrix result,
                   double visibleX = 1, double visibleY = 1);

// The square viewport of a client area w x h: side max(w, h), centred, so the view square
// fills the longer side. `offset` is half the difference of the sides.
struct SquareViewport {
  int offset;
  int x, y, size;
};
SquareViewport ViewportFor(int width, int height);
// A window pixel (x right, y down) in view-square coordinates [-1, 1] (y up).
void ScreenToNormalized(int x, int y, int width, int height, double *nx, double *ny);
