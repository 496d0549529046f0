#include "app/artwork.h"

#include "app/core/control_ids.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <memory>

namespace {

// A transparent picture of size x size and a context to draw on it; the picture is
// complete when the context is gone.
struct Canvas {
  wxImage image;
  std::unique_ptr<wxGraphicsContext> gc;
  explicit Canvas(int size) : image(size, size) {
    image.InitAlpha();
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) image.SetAlpha(x, y, 0);
    gc.reset(wxGraphicsContext::Create(image));
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
  }
  wxBitmap done() {
    gc.reset();
    return wxBitmap(image);
  }
};

const wxColour kRun(30, 140, 50);
const wxColour kStep(30, 90, 170);
const wxColour kStop(190, 35, 35);
const wxColour kPause(200, 130, 0);
const wxColour kSpeed(90, 60, 140);

void Fill(wxGraphicsContext &gc, const wxColour &c) {
  gc.SetBrush(wxBrush(c));
  gc.SetPen(wxPen(c.ChangeLightness(70), 1));
}

// A triangle pointing right (dir 1) or left (dir -1) in the box x0..x1, y0..y1.
void Triangle(wxGraphicsContext &gc, double x0, double x1, double y0, double y1, int dir) {
  wxGraphicsPath p = gc.CreatePath();
  const double tipX = dir > 0 ? x1 : x0, backX = dir > 0 ? x0 : x1;
  p.MoveToPoint(backX, y0);
  p.AddLineToPoint(tipX, (y0 + y1) / 2);
  p.AddLineToPoint(backX, y1);
  p.CloseSubpath();
  gc.DrawPath(p);
}

// "x2" or "x1/2" style speed marks: a triangle and a bold label.
void SpeedIcon(wxGraphicsContext &gc, bool faster) {
  Fill(gc, kSpeed);
  if (faster) {
    Triangle(gc, 2, 10, 5, 19, 1);
    Triangle(gc, 10, 18, 5, 19, 1);
    gc.SetPen(wxPen(kSpeed, 2));
    gc.StrokeLine(19.5, 12, 23, 12);
    gc.StrokeLine(21.25, 10.25, 21.25, 13.75);
  } else {
    Triangle(gc, 8, 15, 7, 17, 1);
    gc.SetPen(wxPen(kSpeed, 2));
    gc.StrokeLine(17, 12, 22, 12);
    gc.SetPen(wxPen(kSpeed, 1.5));
    // a small clock face: slower
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawEllipse(1.5, 7.5, 9, 9);
    gc.StrokeLine(6, 12, 6, 9.5);
    gc.StrokeLine(6, 12, 8, 12);
  }
}

// The stock in section against the part's surface (the dashed line): a notch cut below
// it in red (a gouge), material left above it in blue (excess).
void CompareIcon(wxGraphicsContext &gc) {
  const double top = 11;
  gc.SetBrush(wxBrush(wxColour(200, 175, 120)));
  gc.SetPen(wxPen(wxColour(120, 95, 60), 1));
  gc.DrawRectangle(2, top, 20, 10);
  // Excess: a block standing on the surface.
  gc.SetBrush(wxBrush(wxColour(40, 90, 220)));
  gc.SetPen(wxPen(wxColour(0, 30, 150), 1));
  gc.DrawRectangle(13, 5, 8, top - 5);
  // Gouge: a notch below the surface.
  gc.SetBrush(wxBrush(wxColour(220, 40, 30)));
  gc.SetPen(wxPen(wxColour(110, 0, 0), 1));
  wxGraphicsPath notch = gc.CreatePath();
  notch.MoveToPoint(3.5, top);
  notch.AddLineToPoint(11, top);
  notch.AddLineToPoint(9, 17);
  notch.AddLineToPoint(5.5, 17);
  notch.CloseSubpath();
  gc.DrawPath(notch);
  // The part's surface.
  wxPen line(wxColour(20, 20, 20), 1.5);
  line.SetStyle(wxPENSTYLE_SHORT_DASH);
  gc.SetPen(line);
  gc.StrokeLine(0.5, top, 23.5, top);
}

} // namespace

wxBitmap ToolBarIcon(int id) {
  Canvas c(24);
  wxGraphicsContext &gc = *c.gc;
  switch (id) {
  case KERFO_ID_SPEED_DOWN:
    SpeedIcon(gc, false);
    break;
  case KERFO_ID_RUN_BACKWARD:
    Fill(gc, kRun);
    Triangle(gc, 5, 19, 4, 20, -1);
    break;
  case KERFO_ID_STEP_BACKWARD:
    Fill(gc, kStep);
    gc.DrawRectangle(4, 5, 3, 14);
    Triangle(gc, 8, 20, 5, 19, -1);
    break;
  case KERFO_ID_STOP:
    Fill(gc, kStop);
    gc.DrawRoundedRectangle(5, 5, 14, 14, 2);
    break;
  case KERFO_ID_PAUSE:
    Fill(gc, kPause);
    gc.DrawRectangle(6, 5, 4, 14);
    gc.DrawRectangle(14, 5, 4, 14);
    break;
  case KERFO_ID_STEP_FORWARD:
    Fill(gc, kStep);
    Triangle(gc, 4, 16, 5, 19, 1);
    gc.DrawRectangle(17, 5, 3, 14);
    break;
  case KERFO_ID_RUN_FORWARD:
    Fill(gc, kRun);
    Triangle(gc, 5, 19, 4, 20, 1);
    break;
  case KERFO_ID_SPEED_UP:
    SpeedIcon(gc, true);
    break;
  case KERFO_ID_SIMULATE_TO_END:
    // Two run arrows against a bar: straight to the end.
    Fill(gc, kRun);
    Triangle(gc, 2, 10, 5, 19, 1);
    Triangle(gc, 10, 18, 5, 19, 1);
    gc.DrawRectangle(19, 5, 3, 14);
    break;
  case KERFO_ID_COMPARE_PART:
    CompareIcon(gc);
    break;
  default:
    break;
  }
  return c.done();
}

namespace {

// A stock block seen from above and in front with a milled groove and an end mill.
void DrawMill(wxGraphicsContext &gc, double s) {
  // Block: top, front and side faces, each a quadrilateral of (x, y) fractions of s.
  struct Face {
    double xy[8];
    wxColour fill;
  };
  const Face faces[] = {
      {{0.08, 0.62, 0.42, 0.48, 0.92, 0.62, 0.58, 0.78}, wxColour(215, 190, 140)},
      {{0.08, 0.62, 0.58, 0.78, 0.58, 0.94, 0.08, 0.78}, wxColour(175, 145, 95)},
      {{0.58, 0.78, 0.92, 0.62, 0.92, 0.78, 0.58, 0.94}, wxColour(150, 120, 80)},
  };
  gc.SetPen(wxPen(wxColour(120, 95, 60), std::max(1.0, s / 16)));
  for (const Face &face : faces) {
    gc.SetBrush(wxBrush(face.fill));
    wxGraphicsPath path = gc.CreatePath();
    path.MoveToPoint(face.xy[0] * s, face.xy[1] * s);
    for (int k = 2; k < 8; k += 2) path.AddLineToPoint(face.xy[k] * s, face.xy[k + 1] * s);
    path.CloseSubpath();
    gc.DrawPath(path);
  }
  // The groove already cut.
  gc.SetPen(wxPen(wxColour(110, 80, 45), std::max(1.5, s / 14)));
  gc.StrokeLine(0.22 * s, 0.62 * s, 0.5 * s, 0.7 * s);
  // The end mill: shank and flutes.
  gc.SetPen(wxPen(wxColour(60, 60, 70), std::max(1.0, s / 32)));
  gc.SetBrush(wxBrush(wxColour(185, 190, 200)));
  gc.DrawRectangle(0.47 * s, 0.06 * s, 0.12 * s, 0.3 * s);
  gc.SetBrush(wxBrush(wxColour(140, 145, 160)));
  gc.DrawRectangle(0.49 * s, 0.36 * s, 0.08 * s, 0.34 * s);
}

} // namespace

wxIcon FrameIcon() {
  Canvas c(32);
  DrawMill(*c.gc, 32);
  wxIcon icon;
  icon.CopyFromBitmap(c.done());
  return icon;
}

wxBitmap SplashPicture() {
  const int size = 400;
  wxImage image(size, size);
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
  gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
  wxGraphicsBrush sky =
      gc->CreateLinearGradientBrush(0, 0, 0, size, wxColour(25, 45, 80), wxColour(70, 110, 160));
  gc->SetBrush(sky);
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->DrawRectangle(0, 0, size, size);
  gc->PushState();
  gc->Translate(80, 120);
  DrawMill(*gc, 240);
  gc->PopState();
  gc->SetFont(wxFont(wxFontInfo(40).Bold().Family(wxFONTFAMILY_SWISS)), *wxWHITE);
  double w, h;
  gc->GetTextExtent("Kerfo", &w, &h);
  gc->DrawText("Kerfo", (size - w) / 2, 24);
  gc->SetFont(wxFont(wxFontInfo(13).Family(wxFONTFAMILY_SWISS)), wxColour(220, 230, 245));
  const char *line = "3-axis NC milling simulation";
  gc->GetTextExtent(line, &w, &h);
  gc->DrawText(line, (size - w) / 2, 84);
  gc.reset();
  return wxBitmap(image);
}
