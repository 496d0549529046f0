/*
 * A modeless dialog that edits one simulation page's settings and its current tool in place. Most
 * number fields are bound by address to members of the page's PageSettings, so a value is already
 * stored when OnRealValue runs. The handlers then mark the settings changed, rebuild the tool
 * geometry, stop a running simulation or repaint. refreshFromPage and refreshField copy page
 * values back into the controls with callbacksOn_ cleared, so these updates do not re-enter the
 * handlers. Once the page is destroyed, page_ becomes null and most handlers return at once.
 * InstallSimulationParamDialog fills the page's hooks, so the page creates, refreshes and finishes
 * this dialog.
 */
#include "sim/gui/simulation_param.h"

#include "app/core/control_ids.h"
#include "app/core/file_filters.h"
#include "kernel/cnum.h"
#include "kernel/data_file.h"
#include "kernel/log.h"
#include "nc/program.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"
#include "sim/triangle_zbuffer.h"
#include "view/colour_pick.h"
#include "view/dialog_util.h"
#include "view/real_spin_ctrl.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

namespace {

// The kernel's "infinity": the upper end of the open ranges.
constexpr double kInfinity = ZBUFFER_INFINITY;

// Any mode other than SIM_REAL_TIME is labelled as fixed step.
const char *SimModeLabel(int mode) { return mode == SIM_REAL_TIME ? "Real Time Sim" : "Fixed Step Sim"; }
// The newline splits the label over two lines, so it stays narrow beside the step field. The same
// rule as SimModeLabel picks the text.
const char *StepLabel(int mode) {
  return mode == SIM_REAL_TIME ? "Simulation\nTime Step" : "Simulation\nFixed Step";
}
// The leading spaces keep the label apart from the control before it in the row. The unit text
// comes from RateUnitLabel.
wxString MaxRateText(int units) { return wxString::Format("   Max MRR\n   (%s)", RateUnitLabel(units)); }
wxString FeedRateText(int units) { return wxString::Format("Feed Rate:\n(%s)", FeedUnitLabel(units)); }

// The labels and parameters of the shaped stocks that take numbers.
struct ShapeParamLabels {
  // Both the number of labels in use and the number of shapeParams entries the parameter dialog
  // edits. It is at most 7, which the cylinder uses.
  int count;
  const char *labels[7];
};
// The plane shape edits the first four entries of the page's shapeParams.
const ShapeParamLabels kPlane = {4, {"Plane A Coef.:", "Plane B Coef.:", "Plane C Coef.:", "Plane D Coef.:"}};
const ShapeParamLabels kSphere = {
    4, {"Sphere Center, X:", "Sphere Center, Y:", "Sphere Center, Z:", "Sphere Radius:"}};
const ShapeParamLabels kCylinder = {
    7,
    {"Cylinder Point 1, X:", "Cylinder Point 1, Y:", "Cylinder Point 1, Z:", "Cylinder Point 2, X:",
     "Cylinder Point 2, Y:", "Cylinder Point 2, Z:", "Cylinder Radius:"}};

// A cap and a cavity share one set of labels. Any other shape gives null, and chooseStockShape
// then shows no parameter dialog.
const ShapeParamLabels *ParamLabelsOf(int shape) {
  switch (shape) {
  case STOCK_PLANE:
    return &kPlane;
  case STOCK_SPHERE_CAP:
  case STOCK_SPHERE_CAVITY:
    return &kSphere;
  case STOCK_CYLINDER_CAP:
  case STOCK_CYLINDER_CAVITY:
    return &kCylinder;
  default:
    return nullptr;
  }
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(KerfoSimulationParamClass, wxDialog)
  EVT_CHECKBOX(KERFO_ID_NC_ZBUFFER, KerfoSimulationParamClass::OnCheckBox)
  EVT_CHECKBOX(KERFO_ID_PAUSE_ON_ERROR, KerfoSimulationParamClass::OnCheckBox)
  EVT_CHECKBOX(KERFO_ID_UPDATE_FEED_RATE, KerfoSimulationParamClass::OnCheckBox)
  EVT_TEXT(KERFO_ID_TOOL_INDEX, KerfoSimulationParamClass::OnSpinText)
  EVT_TEXT(KERFO_ID_ZBUFFER_RES, KerfoSimulationParamClass::OnSpinText)
  EVT_SPINCTRL(KERFO_ID_TOOL_INDEX, KerfoSimulationParamClass::OnSpin)
  EVT_SPINCTRL(KERFO_ID_ZBUFFER_RES, KerfoSimulationParamClass::OnSpin)
  EVT_COMBOBOX(KERFO_ID_UNITS, KerfoSimulationParamClass::OnCombo)
  EVT_COMBOBOX(KERFO_ID_STOCK_SHAPE, KerfoSimulationParamClass::OnCombo)
  EVT_COMBOBOX(KERFO_ID_TOOL_TYPE, KerfoSimulationParamClass::OnCombo)
  EVT_BUTTON(KERFO_ID_SIM_MODE, KerfoSimulationParamClass::OnSimMode)
  EVT_BUTTON(KERFO_ID_RESET_FEED_RATES, KerfoSimulationParamClass::OnResetFeedRates)
  EVT_BUTTON(KERFO_ID_TOOL_IDLE_COLOR, KerfoSimulationParamClass::OnColour)
  EVT_BUTTON(KERFO_ID_TOOL_FAST_COLOR, KerfoSimulationParamClass::OnColour)
  EVT_BUTTON(KERFO_ID_TOOL_CUT_COLOR, KerfoSimulationParamClass::OnColour)
  EVT_BUTTON(KERFO_ID_STOCK_COLOR, KerfoSimulationParamClass::OnColour)
  EVT_BUTTON(KERFO_ID_DIALOG_OK, KerfoSimulationParamClass::OnOK)
  EVT_BUTTON(KERFO_ID_DIALOG_SAVE, KerfoSimulationParamClass::OnSave)
  EVT_SHOW(KerfoSimulationParamClass::OnShow)
wxEND_EVENT_TABLE()
    // clang-format on

    KerfoSimulationParamClass::KerfoSimulationParamClass(wxWindow *parent, KerfoSimulationClass *page,
                                                         const wxString &title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION), page_(page) {
  // Fields below are bound to members of this reference, so an edit lands directly in the page's
  // settings.
  PageSettings &s = page_->settings;
  // Any unit other than inches counts as millimetres. The steps and the lower limit of the
  // geometry approximation are picked from it once, when the dialog is built.
  const bool mm = s.Units != UNITS_INCH;
  // Drag steps that depend on the units the page has now: millimetres / inches.
  const double fineStep = mm ? 0.01 : 0.001, coarseStep = mm ? 0.1 : 0.01;

  // Every control of a group is a child of the group's box.
  auto label = [](wxWindow *parent, const wxString &text, int helpId) {
    // A helpId of 0 gives the label no help text.
    auto *l = new wxStaticText(parent, wxID_ANY, text);
    if (helpId) SetHelp(l, helpId);
    return l;
  };
  // One callback serves every number field. It passes the new value and the control's id, and
  // OnRealValue dispatches on that id.
  const RealSpinCtrlClass::Callback changed = [this](double value, int which) { OnRealValue(value, which); };
  auto real = [&changed](wxWindow *parent, int id, double *variable, double lo, double hi, double h, double v,
                         int width) {
    // Bound to `variable`: the control writes the setting itself before the callback runs.
    return NewRealField(parent, id, variable, lo, hi, h, v, width, changed);
  };
  auto freeReal = [&changed](wxWindow *parent, int id, double value, double lo, double hi, double h, double v,
                             int width) {
    // Not bound to a variable. These fields show values of the current tool record, which changes
    // with the tool index, so OnRealValue copies the value into the tool and ShowTool reloads the
    // fields.
    auto *control = new RealSpinCtrlClass(parent, id, value, lo, hi, h, v, wxSize(width, -1), changed);
    SetHelp(control, id);
    return control;
  };
  auto combo = [](wxWindow *parent, int id, const wxArrayString &choices, int width) {
    // Read-only, so the user can only pick from the list. The selection index then maps straight
    // to the value the handlers store.
    auto *c = new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1), choices,
                             wxCB_READONLY);
    SetHelp(c, id);
    return c;
  };
  auto group = [](wxWindow *parent, wxSizer *column, const char *title) {
    // Callers use the box sizer's static box as the parent of the group's controls.
    auto *box = new wxStaticBoxSizer(wxVERTICAL, parent, title);
    column->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    return box;
  };

  auto *column = new wxBoxSizer(wxVERTICAL);

  // Row 1: Z buffer, simulation mode and step.
  wxSizer *row = AddRow(column);
  // The starting values come from the settings. refreshFromPage sets all controls again at the end
  // of the constructor.
  zBuffer_ = NewCheckBox(this, KERFO_ID_NC_ZBUFFER, "NC Z-Buffer", s.NCZBuffer);
  simMode_ = NewButton(this, KERFO_ID_SIM_MODE, SimModeLabel(s.SimMode));
  stepLabel_ = label(this, StepLabel(s.SimMode), KERFO_ID_SIM_STEP);
  // The step must be at least 1e-5. In millimetres a fine drag moves it by 0.01 and a coarse drag
  // by 0.1.
  step_ = real(this, KERFO_ID_SIM_STEP, &s.step, 1e-5, kInfinity, fineStep, coarseStep, 45);
  for (wxWindow *w : std::initializer_list<wxWindow *>{zBuffer_, simMode_, stepLabel_, step_})
    AddToRow(row, w);

  // Row 2: removal-rate control.
  wxStaticBoxSizer *box = group(this, column, "Feedrate control");
  // `in` is the parent of every control in the current group.
  wxWindow *in = box->GetStaticBox();
  row = AddRow(box);
  maxRateLabel_ = label(in, MaxRateText(s.Units), KERFO_ID_MAX_MRR);
  // Unlike most fields, the maximum removal rate may be 0.
  maxRate_ = real(in, KERFO_ID_MAX_MRR, &s.MaxRemoveRate, 0, kInfinity, fineStep, coarseStep, 45);
  updateFeed_ = NewCheckBox(in, KERFO_ID_UPDATE_FEED_RATE, "", s.UpdateFeedRate);
  for (wxWindow *w : std::initializer_list<wxWindow *>{
           maxRateLabel_, maxRate_, updateFeed_, label(in, "Update\nFeedrates", KERFO_ID_UPDATE_FEED_RATE),
           NewButton(in, KERFO_ID_RESET_FEED_RATES, "Reset Feed Rates")})
    AddToRow(row, w);

  // Rows 3 and 4: how the program is read and simulated.
  box = group(this, column, "GCode");
  in = box->GetStaticBox();
  row = AddRow(box);
  pauseOnError_ = NewCheckBox(in, KERFO_ID_PAUSE_ON_ERROR, "", s.PauseOnError);
  wxArrayString shapes;
  // Index k in the list is stock shape k. OnCombo and refreshFromPage rely on this same order.
  for (int k = 0; k < KERFO_STOCK_SHAPE_LAST; ++k) shapes.Add(StockShapeLabel(k));
  shape_ = combo(in, KERFO_ID_STOCK_SHAPE, shapes, -1);
  // A stored resolution outside 100..10000 is shown at the nearest limit without changing the
  // setting; a stored 50, for example, shows 100.
  resolution_ = NewSpinCtrl(in, KERFO_ID_ZBUFFER_RES, 100, 10000, std::clamp(s.resolution, 100, 10000));
  for (wxWindow *w : std::initializer_list<wxWindow *>{
           pauseOnError_, label(in, "Pause\non Error", KERFO_ID_PAUSE_ON_ERROR),
           label(in, "Shaped\nStock:", KERFO_ID_STOCK_SHAPE), shape_,
           label(in, "   ZBuffer\n   Resolution:", KERFO_ID_ZBUFFER_RES), resolution_})
    AddToRow(row, w);
  row = AddRow(box);
  wxArrayString units;
  // "MM" is index 0 and "In" is index 1. ShowUnitLabels selects 1 only for UNITS_INCH, and OnCombo
  // stores selection + 1.
  units.Add("MM");
  units.Add("In");
  units_ = combo(in, KERFO_ID_UNITS, units, -1);
  feedLabel_ = label(in, FeedRateText(s.Units), KERFO_ID_FEED_RATE);
  // The feed and spindle steps are the same in both unit systems.
  feed_ = real(in, KERFO_ID_FEED_RATE, &s.FeedRate, 1e-5, kInfinity, 0.01, 0.1, 50);
  spindle_ = real(in, KERFO_ID_SPINDLE_SPEED, &s.SpindleSpeed, 1e-5, kInfinity, 1, 10, 50);
  for (wxWindow *w :
       std::initializer_list<wxWindow *>{label(in, "Units:", KERFO_ID_UNITS), units_, feedLabel_, feed_,
                                         label(in, "Spindle\nSpeed:", KERFO_ID_SPINDLE_SPEED), spindle_})
    AddToRow(row, w);

  // Rows 5 to 7: the tools.
  box = group(this, column, "Tool");
  in = box->GetStaticBox();
  row = AddRow(box);
  fastFactor_ = real(in, KERFO_ID_FAST_FACTOR, &s.ToolFastFactor, 1e-5, kInfinity, fineStep, coarseStep, 50);
  // The index range is 0..kToolTableSize-1, and a stored index is clamped into it for display.
  toolIndex_ = NewSpinCtrl(in, KERFO_ID_TOOL_INDEX, 0, kToolTableSize - 1,
                           std::clamp(s.ToolIdx, 0, kToolTableSize - 1));
  // The lower limit follows the units: 0.01 in millimetres, 0.001 in inches.
  geomApprox_ =
      real(in, KERFO_ID_GEOM_APPROX, &s.geomApprox, mm ? 0.01 : 0.001, kInfinity, fineStep, coarseStep, 60);
  for (wxWindow *w : std::initializer_list<wxWindow *>{
           label(in, "Fast Speed\nX Factor:", KERFO_ID_FAST_FACTOR), fastFactor_,
           label(in, "Tool\nIdx:", KERFO_ID_TOOL_INDEX), toolIndex_,
           label(in, "Geom.\nApprox:", KERFO_ID_GEOM_APPROX), geomApprox_})
    AddToRow(row, w);
  row = AddRow(box);
  wxArrayString types;
  // Index k in the list is tool type k, so a selection is stored as the tool's type.
  for (int k = 0; k < KERFO_TOOL_TYPE_LAST; ++k) types.Add(ToolTypeLabel(k));
  toolType_ = combo(in, KERFO_ID_TOOL_TYPE, types, -1);
  // With no current tool the tool fields start at 0, and the angle starts at 90.
  const ToolRecord *tool = page_->currentTool();
  diameter_ = freeReal(in, KERFO_ID_TOOL_DIAMETER, tool ? tool->diameter : 0, 1e-5, kInfinity, fineStep,
                       coarseStep, 50);
  torus_ = freeReal(in, KERFO_ID_TORUS_RADIUS, tool ? tool->torusRadius : 0, 1e-5, kInfinity, fineStep,
                    coarseStep, 45);
  // The angle is limited to 1..179.
  angle_ = freeReal(in, KERFO_ID_VBIT_ANGLE, tool ? tool->angle : 90, 1, 179, 1, 5, 40);
  tip_ = freeReal(in, KERFO_ID_TIP_DIAMETER, tool ? tool->tipDiameter : 0, 0, kInfinity, fineStep, coarseStep,
                  40);
  for (wxWindow *w :
       std::initializer_list<wxWindow *>{label(in, "Tool\nType:", KERFO_ID_TOOL_TYPE), toolType_,
                                         label(in, "Tool\nDiam.:", KERFO_ID_TOOL_DIAMETER), diameter_,
                                         label(in, "Torus\nRad.:", KERFO_ID_TORUS_RADIUS), torus_,
                                         label(in, "V-bit\nAngle:", KERFO_ID_VBIT_ANGLE), angle_,
                                         label(in, "Tip\nDiam.:", KERFO_ID_TIP_DIAMETER), tip_})
    AddToRow(row, w);
  row = AddRow(box);
  // The three tool colour buttons take consecutive ids from KERFO_ID_TOOL_IDLE_COLOR. colorButton
  // and refreshFromPage index colours_ by the same offset.
  const char *colourLabels[3] = {"Tool Idle Color", "Tool Fast Color", "Tool Cut Color"};
  for (int k = 0; k < 3; ++k) {
    colours_[k] = NewButton(in, KERFO_ID_TOOL_IDLE_COLOR + k, colourLabels[k]);
    AddToRow(row, colours_[k]);
  }

  // Rows 8 and 9: the stock box, colour and transparency.
  box = group(this, column, "Stock");
  in = box->GetStaticBox();
  // The stock colour button is created first and placed at the end of the minimum-corner row.
  colours_[3] = NewButton(in, KERFO_ID_STOCK_COLOR, "Stock Color");
  for (int corner = 0; corner < 2; ++corner) {
    row = AddRow(box);
    AddToRow(row, label(in, corner == 0 ? "Min XYZ\nDim.:" : "Max XYZ\nDim.:", KERFO_ID_STOCK_BOX));
    // Corner 0 edits bboxMin and corner 1 edits bboxMax. Each axis gets its own field.
    RealSpinCtrlClass **controls = corner == 0 ? boxMin_ : boxMax_;
    double *values = corner == 0 ? s.bboxMin : s.bboxMax;
    for (int axis = 0; axis < 3; ++axis) {
      // Both ends are open here. finishStockBoxEdit restores min < max after the edit.
      controls[axis] = real(in, KERFO_ID_STOCK_BOX, &values[axis], -kInfinity, kInfinity, 0.01, 0.1, 50);
      // The box is checked when an edit is finished, not at every keystroke.
      controls[axis]->finished = [this](RealSpinCtrlClass *) { finishStockBoxEdit(); };
      AddToRow(row, controls[axis]);
    }
    if (corner == 0) {
      AddToRow(row, colours_[3]);
    } else {
      // Transparency ranges from 0 to 1.
      transparency_ = real(in, KERFO_ID_STOCK_TRANSPARENCY, &s.stockTransparency, 0, 1, 0.001, 0.01, 35);
      AddToRow(row, label(in, "Stock\nTransp:", KERFO_ID_STOCK_TRANSPARENCY));
      AddToRow(row, transparency_);
    }
  }

  // Row 10.
  row = AddRow(column);
  // OK hides the dialog and writes the settings. Save writes them and leaves the dialog open.
  AddToRow(row, new wxButton(this, KERFO_ID_DIALOG_OK, "OK"));
  AddToRow(row, new wxButton(this, KERFO_ID_DIALOG_SAVE, "Save"));
  // Escape hides the dialog as "OK" does: every edit is already in effect.
  SetEscapeId(KERFO_ID_DIALOG_OK);

  // The labels must show the page's current modes and units before SetSizerAndFit measures them.
  refreshFromPage();
  SetSizerAndFit(column);
  Centre();

  // The page destroys the dialog; from then on the dialog has no page to act on.
  page_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent &event) {
    // Only the page's own destruction clears page_. Skip lets the page's other destroy handling
    // run.
    if (event.GetEventObject() == page_) page_ = nullptr;
    event.Skip();
  });
}

KerfoSimulationParamClass::~KerfoSimulationParamClass() = default;

// Offsets 0..3 from the idle colour id select a button. Any other id gives null.
wxButton *KerfoSimulationParamClass::colorButton(int id) const {
  const int k = id - KERFO_ID_TOOL_IDLE_COLOR;
  return k >= 0 && k < 4 ? colours_[k] : nullptr;
}

// Returns a pointer into the settings, so PickColour writes the colour in place. Any id that is
// not one of the three tool ids gives the stock colour. page_ must be non-null.
int *KerfoSimulationParamClass::ColourOf(int id) {
  PageSettings &s = page_->settings;
  switch (id) {
  case KERFO_ID_TOOL_IDLE_COLOR:
    return s.toolIdleColor;
  case KERFO_ID_TOOL_FAST_COLOR:
    return s.toolFastColor;
  case KERFO_ID_TOOL_CUT_COLOR:
    return s.toolCutColor;
  default:
    return s.stockColor;
  }
}

// ---------------------------------------------------------------------------------
// Showing the page's values

void KerfoSimulationParamClass::ShowSimMode() {
  const int mode = page_->settings.SimMode;
  simMode_->SetLabel(SimModeLabel(mode));
  stepLabel_->SetLabel(StepLabel(mode));
  Layout();
}

void KerfoSimulationParamClass::ShowUnitLabels() {
  const int units = page_->settings.Units;
  // Any unit other than inches selects "MM".
  units_->SetSelection(units == UNITS_INCH ? 1 : 0);
  maxRateLabel_->SetLabel(MaxRateText(units));
  feedLabel_->SetLabel(FeedRateText(units));
  Layout();
}

void KerfoSimulationParamClass::ShowTool() {
  // The previous flag is restored rather than set to true, so when refreshFromPage calls this, its
  // own suppression still holds afterwards.
  const bool was = callbacksOn_;
  callbacksOn_ = false;
  const ToolRecord *tool = page_->currentTool();
  // No current tool is shown as TOOL_NONE.
  const int type = tool ? tool->type : TOOL_NONE;
  // A type outside the list shows entry 0.
  toolType_->SetSelection(type >= 0 && type < KERFO_TOOL_TYPE_LAST ? type : 0);
  diameter_->ShowValue(tool ? tool->diameter : 0);
  torus_->ShowValue(tool ? tool->torusRadius : 0);
  // The torus radius is editable only for a torus end mill, and the angle and tip only for a
  // V-bit.
  torus_->Enable(type == TOOL_TORUS_END);
  angle_->ShowValue(tool ? tool->angle : 90);
  tip_->ShowValue(tool ? tool->tipDiameter : 0);
  angle_->Enable(type == TOOL_VBIT);
  tip_->Enable(type == TOOL_VBIT);
  callbacksOn_ = was;
}

// Only two spin controls exist, so any id other than the tool index means the resolution. An
// unchanged value is not set again.
void KerfoSimulationParamClass::SetSpinValue(int id, int value) {
  const bool was = callbacksOn_;
  callbacksOn_ = false;
  wxSpinCtrl *spin = id == KERFO_ID_TOOL_INDEX ? toolIndex_ : resolution_;
  if (spin->GetValue() != value) spin->SetValue(value);
  callbacksOn_ = was;
}

void KerfoSimulationParamClass::refreshFromPage() {
  if (!page_) return;
  const PageSettings &s = page_->settings;
  const bool was = callbacksOn_;
  callbacksOn_ = false;
  zBuffer_->SetValue(s.NCZBuffer);
  updateFeed_->SetValue(s.UpdateFeedRate);
  pauseOnError_->SetValue(s.PauseOnError);
  ShowSimMode();
  ShowUnitLabels();
  // A shape outside the list leaves the combo blank.
  if (s.shapeType >= 0 && s.shapeType < KERFO_STOCK_SHAPE_LAST)
    shape_->SetSelection(s.shapeType);
  else
    shape_->SetValue(wxEmptyString);
  SetSpinValue(KERFO_ID_ZBUFFER_RES, s.resolution);
  SetSpinValue(KERFO_ID_TOOL_INDEX, s.ToolIdx);
  // Each bound field reads its setting again.
  for (RealSpinCtrlClass *c : {step_, maxRate_, feed_, spindle_, fastFactor_, geomApprox_, transparency_})
    c->RefreshFromVariable();
  for (int axis = 0; axis < 3; ++axis) {
    boxMin_[axis]->RefreshFromVariable();
    boxMax_[axis]->RefreshFromVariable();
  }
  ShowTool();
  // The four colour buttons follow the id order: idle, fast, cut, stock.
  for (int k = 0; k < 4; ++k) ShowColorOnButton(ColourOf(KERFO_ID_TOOL_IDLE_COLOR + k), colours_[k]);
  callbacksOn_ = was;
  Refresh();
}

// Feed, spindle speed and tool index get targeted updates. Any other field reloads the whole
// dialog.
void KerfoSimulationParamClass::refreshField(PageField field) {
  if (!page_) return;
  switch (field) {
  case PAGE_FIELD_FEED_RATE:
    // The dialog edits the defaults given to the parser; the running motion's feed
    // and speed are shown in the status bar.
    feed_->RefreshFromVariable();
    break;
  case PAGE_FIELD_SPINDLE_SPEED:
    spindle_->RefreshFromVariable();
    break;
  case PAGE_FIELD_TOOL_INDEX:
    SetSpinValue(KERFO_ID_TOOL_INDEX, page_->settings.ToolIdx);
    ShowTool();
    break;
  default:
    refreshFromPage();
    break;
  }
}

// Reloaded on each show, since the page's values may change while the dialog is hidden.
void KerfoSimulationParamClass::OnShow(wxShowEvent &event) {
  event.Skip();
  if (event.IsShown()) refreshFromPage();
}

// ---------------------------------------------------------------------------------
// Edits

void KerfoSimulationParamClass::Changed() {
  // Only sets the flag. The settings are written by WriteSettings.
  if (page_) page_->settings.settingsChanged = true;
}

// Callers check page_ first. When the page is already stopped, the status is not updated again.
void KerfoSimulationParamClass::StopPage() {
  // The grid no longer matches the settings: the run cannot go on (no question).
  if (page_->runState == SIM_STOPPED) return;
  page_->runState = SIM_STOPPED;
  page_->updateStatus();
}

void KerfoSimulationParamClass::OnCheckBox(wxCommandEvent &event) {
  if (!page_ || !callbacksOn_) return;
  PageSettings &s = page_->settings;
  switch (event.GetId()) {
  case KERFO_ID_NC_ZBUFFER:
    // Only switching the Z buffer on stops a run; switching it off just repaints.
    s.NCZBuffer = event.IsChecked();
    // The stock is reset only when a run starts: a running animation stops.
    if (s.NCZBuffer) StopPage();
    page_->refreshView();
    break;
  case KERFO_ID_PAUSE_ON_ERROR:
    s.PauseOnError = event.IsChecked();
    break;
  case KERFO_ID_UPDATE_FEED_RATE:
    s.UpdateFeedRate = event.IsChecked();
    break;
  default:
    return;
  }
  Changed();
}

void KerfoSimulationParamClass::SetToolIndex(int index) {
  PageSettings &s = page_->settings;
  // An index outside the table, or the current one, is ignored. A typed 99 with a smaller table,
  // for example, changes nothing.
  if (index < 0 || index >= kToolTableSize || index == s.ToolIdx) return;
  s.ToolIdx = index;
  ShowTool();
  // The tool is shown at once (an entry never built yet has no geometry).
  const ToolRecord *tool = page_->currentTool();
  // Geometry is built only for a real tool type whose entry has no tool object yet.
  if (tool && tool->type != TOOL_NONE && !tool->toolObject) page_->buildToolGeometry(-1);
  Changed();
  page_->refreshView();
}

void KerfoSimulationParamClass::SetResolution(int resolution) {
  PageSettings &s = page_->settings;
  // A partly typed number (the "5" of "500") is not a resolution yet.
  if (resolution < 100 || resolution > 10000 || resolution == s.resolution) return;
  s.resolution = resolution;
  // A resolution means the Z buffer is wanted; the running grid no longer matches.
  s.NCZBuffer = true;
  zBuffer_->SetValue(true);
  StopPage();
  Changed();
}

void KerfoSimulationParamClass::OnSpinText(wxCommandEvent &event) {
  if (!page_ || !callbacksOn_) return;
  int value = 0;
  // Text that ReadSpinText cannot read as a number is ignored until the edit becomes one.
  if (!ReadSpinText(event.GetString(), &value)) return;
  if (event.GetId() == KERFO_ID_TOOL_INDEX)
    SetToolIndex(value);
  else
    SetResolution(value);
}

void KerfoSimulationParamClass::OnSpin(wxSpinEvent &event) {
  if (!page_ || !callbacksOn_) return;
  if (event.GetId() == KERFO_ID_TOOL_INDEX)
    SetToolIndex(event.GetPosition());
  else
    SetResolution(event.GetPosition());
}

void KerfoSimulationParamClass::OnCombo(wxCommandEvent &event) {
  if (!page_ || !callbacksOn_) return;
  PageSettings &s = page_->settings;
  const int selection = event.GetSelection();
  switch (event.GetId()) {
  case KERFO_ID_UNITS:
    // Selection 0 stores 1 and selection 1 stores 2. Any selection whose stored value would reach
    // KERFO_UNIT_LAST is ignored.
    if (selection < 0 || selection + 1 >= KERFO_UNIT_LAST) return;
    s.Units = selection + 1;
    ShowUnitLabels();
    break;
  case KERFO_ID_STOCK_SHAPE:
    if (selection < 0 || selection >= KERFO_STOCK_SHAPE_LAST) return;
    // This may open a file dialog or a modal parameter dialog before the settings are marked
    // changed below.
    chooseStockShape(selection);
    break;
  case KERFO_ID_TOOL_TYPE: {
    ToolRecord *tool = page_->currentTool();
    if (!tool || selection < 0 || selection >= KERFO_TOOL_TYPE_LAST) return;
    // The type is written into the current tool record, then the geometry is rebuilt for it.
    tool->type = selection;
    torus_->Enable(selection == TOOL_TORUS_END);
    angle_->Enable(selection == TOOL_VBIT);
    tip_->Enable(selection == TOOL_VBIT);
    page_->buildToolGeometry(-1);
    page_->refreshView();
    break;
  }
  default:
    return;
  }
  Changed();
}

void KerfoSimulationParamClass::OnSimMode(wxCommandEvent &event) {
  if (!page_) return;
  PageSettings &s = page_->settings;
  // A toggle: any mode other than real time becomes real time.
  s.SimMode = s.SimMode == SIM_REAL_TIME ? SIM_FIXED_STEP : SIM_REAL_TIME;
  ShowSimMode();
  page_->updateStatus();
  Changed();
}

void KerfoSimulationParamClass::OnResetFeedRates(wxCommandEvent &event) {
  if (!page_) return;
  // Each effective feed goes back to its move's feed from the program. Without a program nothing
  // changes, but the message is still logged. The settings are not marked changed.
  if (const kerfo::NCProgram *program = page_->program.get())
    for (size_t n = 0; n < page_->effectiveFeeds.size(); ++n)
      page_->effectiveFeeds[n] = program->moves[n].feed;
  LogMessage(LOG_INFO, "Feedrates were reset to original input file values.\n");
}

void KerfoSimulationParamClass::OnColour(wxCommandEvent &event) {
  if (!page_) return;
  const int id = event.GetId();
  int *colour = ColourOf(id);
  // A false result, such as a cancelled pick, leaves everything as it was. Otherwise the colour is
  // already stored through the pointer.
  if (!PickColour(this, colour)) return;
  ShowColorOnButton(colour, colorButton(id));
  Changed();
  page_->refreshView();
}

void KerfoSimulationParamClass::OnRealValue(double value, int id) {
  if (!page_ || !callbacksOn_) return;
  PageSettings &s = page_->settings;
  ToolRecord *tool = page_->currentTool();
  switch (id) {
  case KERFO_ID_GEOM_APPROX: // the tolerance is already stored
    // Warns when the tolerance exceeds a fifth of the diameter; with diameter 6, any value above
    // 1.2 warns. The geometry is rebuilt anyway.
    if (tool && 0.2 * tool->diameter < value)
      LogMessage(LOG_WARNING, "Tool geometry approximation too rough - tool will not be drawn accurately.\n");
    page_->buildToolGeometry(-1);
    break;
  case KERFO_ID_TOOL_DIAMETER:
    if (!tool) return;
    tool->diameter = value;
    // Callbacks are off so that showing values in other fields does not call back into this
    // method.
    callbacksOn_ = false;
    // Only the field follows: the stored torus radius stays (a torus radius of half
    // the diameter or more builds a ball end).
    if (2 * tool->torusRadius > value) torus_->ShowValue(value / 2);
    // The tolerance is capped at a fifth of the new diameter. With diameter 2 and tolerance 0.5,
    // the tolerance becomes 0.4 and its field is reloaded.
    if (0.2 * value < s.geomApprox) {
      s.geomApprox = 0.2 * value;
      LogMessage(LOG_WARNING,
                 "Tool geometry approximation too rough - updated as well to a reasonable value.\n");
      geomApprox_->RefreshFromVariable();
    }
    callbacksOn_ = true;
    page_->buildToolGeometry(-1);
    break;
  case KERFO_ID_TORUS_RADIUS:
    if (!tool) return;
    tool->torusRadius = value;
    callbacksOn_ = false;
    // A radius of 3 with a diameter of 5 shows 6 in the diameter field. Only the field changes;
    // the tool's diameter stays 5.
    if (2 * value > tool->diameter) diameter_->ShowValue(2 * value);
    callbacksOn_ = true;
    page_->buildToolGeometry(-1);
    break;
  case KERFO_ID_VBIT_ANGLE:
    if (!tool) return;
    tool->angle = value;
    page_->buildToolGeometry(-1);
    break;
  case KERFO_ID_TIP_DIAMETER:
    if (!tool) return;
    tool->tipDiameter = value;
    callbacksOn_ = false;
    // A tip wider than the diameter is shown as the diameter in the field only.
    if (value > tool->diameter) diameter_->ShowValue(value);
    callbacksOn_ = true;
    page_->buildToolGeometry(-1);
    break;
  case KERFO_ID_STOCK_BOX: // already stored; checked when the edit is finished
    // The flag lets finishStockBoxEdit act only after an actual box edit.
    boxEdited_ = true;
    StopPage();
    break;
  default: // stored; nothing more to do
    break;
  }
  Changed();
  page_->refreshView();
}

void KerfoSimulationParamClass::finishStockBoxEdit() {
  if (!page_ || !boxEdited_) return;
  boxEdited_ = false;
  PageSettings &s = page_->settings;
  // The flag is already cleared, so a zero box is left as it is.
  if (page_->boxIsZero()) return; // no box yet: it comes from the tool path
  const bool was = callbacksOn_;
  callbacksOn_ = false;
  for (int axis = 0; axis < 3; ++axis) {
    // A reversed or empty axis is swapped and widened. Min 5 and max 2 give 2 and 5.00001; min 3
    // and max 3 give 3 and 3.00001.
    if (s.bboxMin[axis] < s.bboxMax[axis]) continue;
    std::swap(s.bboxMin[axis], s.bboxMax[axis]);
    s.bboxMax[axis] += 1e-5;
    boxMin_[axis]->RefreshFromVariable();
    boxMax_[axis]->RefreshFromVariable();
  }
  callbacksOn_ = was;
  // The frame is rebuilt from the corrected corners before the run is stopped and the view
  // repainted.
  page_->rebuildBBoxFrame();
  StopPage();
  Changed();
  page_->refreshView();
}

// ---------------------------------------------------------------------------------
// Shaped stock

void KerfoSimulationParamClass::chooseStockShape(int type) {
  if (!page_) return;
  PageSettings &s = page_->settings;
  // Leaving a general shape drops its loaded geometry and file name before the new type is stored.
  // Choosing general again also drops them.
  if (s.shapeType == STOCK_GENERAL) {
    page_->stockGeometry.reset();
    s.shapeFile.clear();
  }
  s.shapeType = type;
  if (type == STOCK_GENERAL) {
    wxFileDialog files(this, "Select initial stock geometry file", wxEmptyString, wxEmptyString,
                       kGeometryWildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    bool loaded = false;
    if (files.ShowModal() == wxID_OK) {
      wxString chosen = files.GetPath();
      // A dialog answered without being shown (a modal hook that set the path) has no
      // native selection: the path it was given is the answer.
      if (chosen.empty()) chosen = files.wxFileDialogBase::GetPath();
      const std::string path = KerfoFromWx(chosen);
      wxBusyCursor wait;
      // The reader reports what went wrong.
      if (GeomObjectRef objects = AdoptGeomObject(ReadDataFile(path.c_str()))) {
        page_->stockGeometry = std::move(objects);
        s.shapeFile = path;
        loaded = true;
      }
    }
    // A cancelled choice or a failed read falls back to STOCK_NONE. The combo is reset without
    // re-entering OnCombo.
    if (!loaded) {
      s.shapeType = STOCK_NONE;
      const bool was = callbacksOn_;
      callbacksOn_ = false;
      shape_->SetSelection(STOCK_NONE);
      callbacksOn_ = was;
    }
    return;
  }
  const ShapeParamLabels *labels = ParamLabelsOf(type);
  // A shape without parameters keeps its stored type and opens no dialog.
  if (!labels) return;
  // A modal dialog on the stack. Its fields are bound to shapeParams, so values are stored as they
  // are edited. OnCombo marks the settings changed after this returns.
  wxDialog params(this, wxID_ANY, "Get stock geometry params", wxDefaultPosition, wxDefaultSize, wxCAPTION);
  auto *column = new wxBoxSizer(wxVERTICAL);
  auto *grid = new wxFlexGridSizer(2, wxSize(0, 0));
  for (int k = 0; k < labels->count; ++k) {
    grid->Add(new wxStaticText(&params, wxID_ANY, labels->labels[k]), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(new RealSpinCtrlClass(&params, wxID_ANY, &s.shapeParams[k], -kInfinity, kInfinity, 0.01, 0.1,
                                    wxSize(45, -1)),
              0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  }
  column->Add(grid, 0, wxALL, 0);
  column->Add(new wxButton(&params, wxID_OK, "OK"), 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  params.SetSizerAndFit(column);
  params.Centre();
  // The result is not used: the values are already in shapeParams when the dialog closes.
  params.ShowModal();
}

// ---------------------------------------------------------------------------------
// OK and Save

void KerfoSimulationParamClass::WriteSettings() {
  // Nothing is written once the page is gone.
  if (page_) page_->savePageSettings();
}

void KerfoSimulationParamClass::OnOK(wxCommandEvent &event) {
  // A pending stock-box edit is checked and corrected before the dialog hides and the settings are
  // written.
  finishStockBoxEdit();
  Hide();
  WriteSettings(); // only when something changed
}

void KerfoSimulationParamClass::OnSave(wxCommandEvent &event) {
  finishStockBoxEdit();
  // Unlike OK, Save marks the settings changed before writing them.
  Changed();
  WriteSettings();
}

void InstallSimulationParamDialog() {
  KerfoParametersDialogHooks &hooks = ParametersDialogHooks();
  // The dialog's parent is the page's top-level window, not the page. Its pointer is handed to the
  // page.
  hooks.create = [](KerfoSimulationClass *page, const wxString &title) -> wxDialog * {
    return new KerfoSimulationParamClass(wxGetTopLevelParent(page), page, title);
  };
  hooks.refreshField = [](wxDialog *dialog, PageField field) {
    // refreshField and finishEdits act only on dialogs of this class. Any other dialog is ignored.
    if (auto *params = dynamic_cast<KerfoSimulationParamClass *>(dialog)) params->refreshField(field);
  };
  hooks.finishEdits = [](wxDialog *dialog) {
    if (auto *params = dynamic_cast<KerfoSimulationParamClass *>(dialog)) params->finishStockBoxEdit();
  };
}
