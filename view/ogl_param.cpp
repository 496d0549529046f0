/*
 * Builds and runs the modeless rendering-parameters dialog. The constructor lays out seven rows
 * whose controls are bound straight to DisplaySettings fields, canvas fields and the dialog's own
 * light arrays. Real-valued fields write their variable and then call OnRealValue through one
 * shared callback. Spin, check-box, button and colour handlers write the settings or the canvas,
 * set rebuildLists when compiled lists are affected, and end with RefreshMainFrame. Light edits
 * reach GL only through ApplyDialogLight, which needs the canvas's context to be current.
 */
#include "view/ogl_param.h"

#include "app/core/control_ids.h"
#include "app/core/settings_instance.h"
#include "kernel/cnum.h"
#include "view/colour_pick.h"
#include "view/dialog_util.h"
#include "view/lights.h"
#include "view/ogl_canvas.h"
#include "view/real_spin_ctrl.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

namespace {

// A ViewMode of 2 is labelled orthographic; any other value is labelled perspective.
const char *ProjectionLabel(int viewMode) { return viewMode == 2 ? "Orthographic" : "Perspective"; }
const char *StyleLabel(bool solid) { return solid ? "Solid" : "WireFrame"; }

// The draw flags in the order of their check boxes (ids 7073..7078).
bool *DrawFlag(KerfoOGLClass *canvas, int id) {
  // Every check box's event reaches OnDrawFlag, so an id not listed here gives null.
  switch (id) {
  case KERFO_ID_DRAW_AXES:
    return &canvas->drawAxes;
  case KERFO_ID_DRAW_TOOL:
    return &canvas->drawTool;
  case KERFO_ID_DRAW_TOOL_PATH:
    return &canvas->drawToolPath;
  case KERFO_ID_DRAW_STOCK:
    return &canvas->drawStock;
  case KERFO_ID_DRAW_PART:
    return &canvas->drawPart;
  case KERFO_ID_DRAW_OTHER:
    return &canvas->drawOther;
  default:
    return nullptr;
  }
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(KerfoOGLParamClass, wxDialog)
  EVT_TEXT(KERFO_ID_LINE_WIDTH, KerfoOGLParamClass::OnSpinText)
  EVT_SPINCTRL(KERFO_ID_LINE_WIDTH, KerfoOGLParamClass::OnSpin)
  EVT_TEXT(KERFO_ID_FRAME_SKIP, KerfoOGLParamClass::OnSpinText)
  EVT_SPINCTRL(KERFO_ID_FRAME_SKIP, KerfoOGLParamClass::OnSpin)
  EVT_CHECKBOX(wxID_ANY, KerfoOGLParamClass::OnDrawFlag)
  EVT_BUTTON(KERFO_ID_VIEW_MODE, KerfoOGLParamClass::OnProjection)
  EVT_BUTTON(KERFO_ID_DRAW_STYLE, KerfoOGLParamClass::OnStyle)
  EVT_BUTTON(KERFO_ID_LIGHT0_COLOR, KerfoOGLParamClass::OnColour)
  EVT_BUTTON(KERFO_ID_LIGHT1_COLOR, KerfoOGLParamClass::OnColour)
  EVT_BUTTON(KERFO_ID_BACKGROUND_COLOR, KerfoOGLParamClass::OnColour)
  EVT_BUTTON(KERFO_ID_RENDERING_OK, KerfoOGLParamClass::OnOK)
wxEND_EVENT_TABLE()
    // clang-format on

    KerfoOGLParamClass::KerfoOGLParamClass(wxWindow *parent, KerfoOGLClass *canvasWindow)
    : wxDialog(parent, wxID_ANY, "Rendering Parameters", wxDefaultPosition, wxDefaultSize, wxCAPTION),
      canvas(canvasWindow) {
  DisplaySettings &d = TheDisplaySettings();
  // Only the light positions are copied from the settings; the colour arrays keep their white
  // defaults.
  for (int k = 0; k < 4; ++k) {
    light0Position[k] = d.lights[0].position[k];
    light1Position[k] = d.lights[1].position[k];
  }
  auto *column = new wxBoxSizer(wxVERTICAL);
  auto label = [this](const char *text) { return new wxStaticText(this, wxID_ANY, text); };
  // A single callback serves every real field, and the field's id arrives as `which`.
  const RealSpinCtrlClass::Callback changed = [this](double value, int which) { OnRealValue(value, which); };
  auto real = [this, &changed](int id, double *variable, double lo, double hi, double h, double v,
                               int width) {
    return NewRealField(this, id, variable, lo, hi, h, v, width, changed);
  };

  // Row 1: projection, style, line width.
  wxSizer *row = AddRow(column);
  projection_ = NewButton(this, KERFO_ID_VIEW_MODE, ProjectionLabel(d.ViewMode));
  style_ = NewButton(this, KERFO_ID_DRAW_STYLE, StyleLabel(d.DrawStyle));
  // The range 1..100 matches the bounds SetLineWidth accepts.
  lineWidth_ = NewSpinCtrl(this, KERFO_ID_LINE_WIDTH, 1, 100, d.LineWidth);
  AddToRow(row, projection_);
  AddToRow(row, style_);
  AddToRow(row, label("Line\nWidth:"));
  AddToRow(row, lineWidth_);

  // Row 2: background colour, mouse sensitivity, frame skip.
  row = AddRow(column);
  background_ = NewButton(this, KERFO_ID_BACKGROUND_COLOR, "Bkgrnd Color");
  ShowColorOnButton(d.backgroundColor, background_);
  sensitivity_ = real(KERFO_ID_MOUSE_SENSITIVITY, &d.mouseSensitivity, 0.001, 1000, 0.01, 0.001, 45);
  // The range 1..1000 matches SetFrameSkip.
  frameSkip_ = NewSpinCtrl(this, KERFO_ID_FRAME_SKIP, 1, 1000, canvas->frameSkip);
  AddToRow(row, background_);
  AddToRow(row, label("Sensitivity\nof Mouse:"));
  AddToRow(row, sensitivity_);
  AddToRow(row, label("Frame\nSkip:"));
  AddToRow(row, frameSkip_);

  // Rows 3 and 4: the lights' colours and positions.
  for (int i = 0; i < 2; ++i) {
    row = AddRow(column);
    const int colourId = i == 0 ? KERFO_ID_LIGHT0_COLOR : KERFO_ID_LIGHT1_COLOR;
    const int positionId = i == 0 ? KERFO_ID_LIGHT0_POSITION : KERFO_ID_LIGHT1_POSITION;
    lightColor_[i] = NewButton(this, colourId, i == 0 ? "Light0 Color" : "Light1 Color");
    AddToRow(row, lightColor_[i]);
    double *position = i == 0 ? light0Position : light1Position;
    for (int k = 0; k < 4; ++k) {
      // x, y and z range from -1000 to 1000 and w from 0 to 1000. All four fields of a light share
      // one id, so OnRealValue cannot tell the coordinates apart.
      lightPosition_[i][k] = real(positionId, &position[k], k < 3 ? -1000 : 0, 1000, 0.1, 0.01, 45);
      AddToRow(row, lightPosition_[i][k]);
    }
  }

  // Row 5: what is drawn.
  row = AddRow(column);
  AddToRow(row, label("Draw:"), 2);
  const char *flagLabels[6] = {"Axes", "Tool", "TPath", "Stock", "Part", "Other"};
  for (int k = 0; k < 6; ++k) {
    // The ids are consecutive, so flagLabels must follow DrawFlag's order; the dereference needs
    // every id in this range to map to a flag.
    const int id = KERFO_ID_DRAW_AXES + k;
    drawFlags_[k] = NewCheckBox(this, id, flagLabels[k], *DrawFlag(canvas, id));
    AddToRow(row, drawFlags_[k], 2);
  }

  // Row 6: the transformations' sensitivity and the axes.
  row = AddRow(column);
  // This field and sensitivity_ edit the same d.mouseSensitivity, but this one allows values down
  // to 0.
  transformSensitivity_ = real(KERFO_ID_MOUSE_SENSITIVITY_2, &d.mouseSensitivity, 0, 1000, 0.1, 0.01, 55);
  axesSize_ = real(KERFO_ID_AXES_SIZE, &canvas->axesSize, 0, 1000, 1.0, 0.1, 65);
  AddToRow(row, label("Mouse Sensitivity\nTransformations:"));
  AddToRow(row, transformSensitivity_);
  AddToRow(row, label("Axes Size:"));
  AddToRow(row, axesSize_);

  // Row 7.
  row = AddRow(column);
  AddToRow(row, new wxButton(this, KERFO_ID_RENDERING_OK, "OK"));
  // There is nothing to cancel: Escape hides the dialog like "OK".
  SetEscapeId(KERFO_ID_RENDERING_OK);

  SetSizerAndFit(column);
}

wxCheckBox *KerfoOGLParamClass::drawFlag(int id) const {
  // Turns the id into an index 0..5; any other id gives null.
  const int k = id - KERFO_ID_DRAW_AXES;
  return k >= 0 && k < 6 ? drawFlags_[k] : nullptr;
}

void KerfoOGLParamClass::RefreshMainFrame() {
  // The refresh does not erase the background first.
  if (canvas) canvas->Refresh(false);
}

void KerfoOGLParamClass::ApplyDialogLight(int index) {
  // An index other than 0 or 1, or a missing canvas, does nothing.
  if (index < 0 || index > 1 || !canvas) return;
  const double *p = index == 0 ? light0Position : light1Position;
  const int *c = index == 0 ? light0Color : light1Color;
  const float position[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
  // Colours are scaled from 0..255 to 0..1; for example, 128 becomes about 0.502.
  const double colour[3] = {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
  // The lights belong to the canvas's context; with the canvas hidden they keep their
  // last values.
  if (canvas->MakeCurrent()) setLights(index, position, colour);
}

void KerfoOGLParamClass::SetLineWidth(int width) {
  if (width < 1 || width > 100) return; // a partly typed or out-of-range number
  TheDisplaySettings().LineWidth = width;
  // The canvas recompiles its lists on the next frame.
  canvas->rebuildLists = true;
}

void KerfoOGLParamClass::SetFrameSkip(int skip) {
  if (skip < 1 || skip > 1000) return;
  // The countdown restarts too, so the new value counts from the very next step.
  canvas->frameSkip = canvas->frameSkipCountdown = skip;
  // The hook is optional and runs only after the range check has passed.
  if (frameSkipChanged) frameSkipChanged(skip);
}

void KerfoOGLParamClass::TakeSpinValue(int id, int value) {
  // Every id other than the line width is treated as the frame skip.
  if (id == KERFO_ID_LINE_WIDTH)
    SetLineWidth(value);
  else
    SetFrameSkip(value);
  RefreshMainFrame();
}

void KerfoOGLParamClass::OnSpinText(wxCommandEvent &event) {
  int value = 0;
  // Text typed so far is applied only when it reads as a number; otherwise only the refresh
  // happens.
  if (ReadSpinText(event.GetString(), &value))
    TakeSpinValue(event.GetId(), value);
  else
    RefreshMainFrame(); // not a number: ignored
}

void KerfoOGLParamClass::OnSpin(wxSpinEvent &event) { TakeSpinValue(event.GetId(), event.GetPosition()); }

void KerfoOGLParamClass::OnDrawFlag(wxCommandEvent &event) {
  if (bool *flag = DrawFlag(canvas, event.GetId())) *flag = event.IsChecked();
  RefreshMainFrame();
}

void KerfoOGLParamClass::OnProjection(wxCommandEvent &event) {
  DisplaySettings &d = TheDisplaySettings();
  // Toggles between 1 and 2, and any other value becomes 2; for example, 0 gives 2.
  d.ViewMode = d.ViewMode == 2 ? 1 : 2;
  projection_->SetLabel(ProjectionLabel(d.ViewMode));
  // The new label can change the button's width, so the row is laid out again.
  Layout();
  RefreshMainFrame();
}

void KerfoOGLParamClass::OnStyle(wxCommandEvent &event) {
  DisplaySettings &d = TheDisplaySettings();
  d.DrawStyle = !d.DrawStyle;
  style_->SetLabel(StyleLabel(d.DrawStyle));
  // The style change reaches the scene only through recompiled lists.
  canvas->rebuildLists = true;
  Layout();
  RefreshMainFrame();
}

void KerfoOGLParamClass::OnColour(wxCommandEvent &event) {
  DisplaySettings &d = TheDisplaySettings();
  const int id = event.GetId();
  int *target = id == KERFO_ID_LIGHT0_COLOR   ? light0Color
                : id == KERFO_ID_LIGHT1_COLOR ? light1Color
                                              : d.backgroundColor;
  auto *button = wxDynamicCast(event.GetEventObject(), wxButton);
  // Falls back to a lookup by id when the event did not come from a button.
  if (!button) button = wxDynamicCast(FindWindow(id), wxButton);
  const bool picked = PickColour(this, target);
  // The button is repainted even when no colour was picked.
  ShowColorOnButton(target, button);
  if (picked) {
    if (id == KERFO_ID_LIGHT0_COLOR)
      ApplyDialogLight(0);
    else if (id == KERFO_ID_LIGHT1_COLOR)
      ApplyDialogLight(1);
    else
      // The clear and fog colours follow the setting from the next frame on.
      d.BackGround = CFormat("%d, %d, %d", target[0], target[1], target[2]);
  }
  RefreshMainFrame();
}

// The dialog is hidden rather than destroyed, so the canvas's paramDialog pointer stays valid for
// the next opening.
void KerfoOGLParamClass::OnOK(wxCommandEvent &event) { Hide(); }

void KerfoOGLParamClass::OnRealValue(double value, int id) {
  // The axes size and the light positions reapply both lights; the sensitivity fields only trigger
  // a refresh.
  if (id == KERFO_ID_AXES_SIZE || id == KERFO_ID_LIGHT0_POSITION || id == KERFO_ID_LIGHT1_POSITION) {
    ApplyDialogLight(0);
    ApplyDialogLight(1);
  }
  RefreshMainFrame();
}

void KerfoOGLClass::OpenRenderingParameters(wxWindow *parent) {
  // The dialog is built on the first call only; later calls show and raise the same one.
  if (!paramDialog) paramDialog = new KerfoOGLParamClass(parent, this);
  paramDialog->Show();
  paramDialog->Raise();
}
