// The State menu's dialogs through their real widgets: the simulation parameters of a
// page (side effects, the stock box, shaped stock, tools, colours, OK and Save) and the
// viewer's rendering parameters (projection, axes, lights, background, frame skip).
#include "app/core/control_ids.h"
#include "app/core/settings_instance.h"
#include "app/display.h"
#include "app_test_util.h"
#include "kernel/attributes.h"
#include "kernel/geom_ops.h"
#include "nc/nc_program.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/simulation_param.h"
#include "sim/gui/wx_text.h"
#include "view/lights.h"
#include "view/ogl_canvas.h"
#include "view/ogl_param.h"
#include "view/real_spin_ctrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/colordlg.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/utils.h>

using namespace kerfo_test;

namespace {

// ---- Driving the widgets: each sets the control as a user would and delivers the event
// the toolkit sends for it.

void Click(wxWindow *button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

void Check(wxCheckBox *box, bool on) {
  box->SetValue(on);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetInt(on);
  event.SetEventObject(box);
  box->ProcessWindowEvent(event);
}

void Choose(wxComboBox *combo, const std::string &label) {
  const int n = combo->FindString(KerfoToWx(label));
  ASSERT_NE(n, wxNOT_FOUND) << label;
  combo->SetSelection(n);
  wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
  event.SetInt(n);
  event.SetString(KerfoToWx(label));
  event.SetEventObject(combo);
  combo->ProcessWindowEvent(event);
}

// Types `text` into a spin control (the text event a keystroke raises).
void TypeInto(wxSpinCtrl *spin, const std::string &text) {
  long value = 0;
  if (KerfoToWx(text).ToLong(&value)) spin->SetValue(static_cast<int>(value));
  wxCommandEvent event(wxEVT_TEXT, spin->GetId());
  event.SetString(KerfoToWx(text));
  event.SetEventObject(spin);
  spin->ProcessWindowEvent(event);
}

// Types `text` into a text field: the toolkit replaces the text and raises its event.
void TypeInto(wxTextCtrl *field, const std::string &text) { field->SetValue(KerfoToWx(text)); }

void PressEnter(wxTextCtrl *field) {
  wxCommandEvent event(wxEVT_TEXT_ENTER, field->GetId());
  event.SetString(field->GetValue());
  event.SetEventObject(field);
  field->ProcessWindowEvent(event);
}

void LeaveField(wxWindow *field) {
  wxFocusEvent event(wxEVT_KILL_FOCUS, field->GetId());
  event.SetEventObject(field);
  field->ProcessWindowEvent(event);
}

// A right-button drag of (dx, dy) pixels over `field` with the modifiers held.
void RightDrag(wxWindow *field, int dx, int dy, bool shift, bool control, bool alt) {
  auto send = [field](wxEventType type, int x, int y, bool s, bool c, bool a, bool right) {
    wxMouseEvent event(type);
    event.SetPosition(wxPoint(x, y));
    event.SetShiftDown(s);
    event.SetControlDown(c);
    event.SetAltDown(a);
    event.SetRightDown(right);
    event.SetEventObject(field);
    field->ProcessWindowEvent(event);
  };
  send(wxEVT_RIGHT_DOWN, 10, 10, false, false, false, true);
  send(wxEVT_MOTION, 10 + dx, 10 - dy, shift, control, alt, true);
  send(wxEVT_RIGHT_UP, 10 + dx, 10 - dy, false, false, false, false);
}

std::string Text(wxWindow *w) { return KerfoFromWx(w->GetLabel()); }
std::string Value(wxTextCtrl *w) { return KerfoFromWx(w->GetValue()); }

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

KerfoSimulationParamClass *OpenParameters(AppFixture &app) {
  app.command(KERFO_ID_SIMULATION_PARAMS);
  KerfoSimulationClass *page = app.frame->CurrentPage;
  return page ? dynamic_cast<KerfoSimulationParamClass *>(page->parametersDialog()) : nullptr;
}

KerfoOGLClass *Canvas(AppFixture &app) { return dynamic_cast<KerfoOGLClass *>(app.frame->display()->canvas()); }

KerfoOGLParamClass *OpenRendering(AppFixture &app) {
  app.command(KERFO_ID_RENDERING_PARAMS);
  KerfoOGLClass *canvas = Canvas(app);
  return canvas ? canvas->paramDialog : nullptr;
}

// Answers the next colour dialog: `look` sees its data, then `chosen` is confirmed.
void AnswerColour(AppFixture &app, std::function<void(const wxColourData &)> look, wxColour chosen) {
  app.dialogs.push([look, chosen](wxDialog *dialog) {
    auto *colours = dynamic_cast<wxColourDialog *>(dialog);
    EXPECT_TRUE(colours) << "not a colour dialog";
    if (!colours) return wxID_CANCEL;
    look(colours->GetColourData());
    colours->GetColourData().SetColour(chosen);
    return wxID_OK;
  });
}

// The highest z of a tool's cutting surface above its tip.
double BottomHeight(const ToolRecord &tool) {
  const GeomObject *bottom = tool.toolObject ? GetObjAttr(tool.toolObject->attrs, "ToolBottom") : nullptr;
  GeomBBox box;
  if (!bottom || !ObjectBBox(bottom, &box)) return -1;
  return box.max[2];
}

const char *const kTorusTool = "ToolIdx 1\nTools {\n\"1 Torus-end 3 0.5\"\n}\n";
const char *const kBox = "StockMin \"-10 10 -5\"\nStockMax \"40 100 0\"\n";

} // namespace

// ---------------------------------------------------------------------------------
// Simulation parameters

TEST(SimulationParameters, OpensOnThePageWithItsValuesIdsAndToolTips) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram, std::string(kTorusTool) + kBox);
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(KerfoFromWx(dialog->GetTitle()), "NC Simulation Parameters (part.nc)");
  EXPECT_EQ(dialog->page(), page);
  EXPECT_EQ(Text(dialog->simModeButton()), "Real Time Sim");
  EXPECT_EQ(Text(dialog->stepLabel()), "Simulation\nTime Step");
  EXPECT_EQ(Text(dialog->maxRateLabel()), "   Max MRR\n   (MM^3/Min)");
  EXPECT_EQ(Text(dialog->feedRateLabel()), "Feed Rate:\n(MM/Min)");
  EXPECT_EQ(KerfoFromWx(dialog->toolType()->GetValue()), "Torus-end");
  EXPECT_TRUE(dialog->torusRadius()->IsEnabled());
  EXPECT_EQ(Value(dialog->toolDiameter()), "3");
  EXPECT_EQ(Value(dialog->torusRadius()), "0.5");
  EXPECT_EQ(Value(dialog->stockMin(0)), "-10");
  EXPECT_EQ(Value(dialog->stockMax(1)), "100");
  EXPECT_EQ(KerfoFromWx(dialog->stockShape()->GetValue()), "None");
  EXPECT_EQ(dialog->toolIndex()->GetValue(), 1);
  EXPECT_EQ(dialog->resolution()->GetValue(), 1000);
  // Every control with an id names it in its tool tip, labels too.
  EXPECT_EQ(KerfoFromWx(dialog->zBuffer()->GetToolTipText()),
            "Check to activate the Z buffer NC simulation\n"
            "Uncheck to disable the Z Buffer (to only animate the tool motion)");
  EXPECT_EQ(KerfoFromWx(dialog->stockMin(2)->GetToolTipText()), "Sets the bounding box dimensions of the stock");
  EXPECT_EQ(KerfoFromWx(dialog->feedRateLabel()->GetToolTipText()),
            "Sets the default feed rate to move the tool in.\nOnly takes effect on NC file load");
  for (int id = KERFO_ID_TOOL_INDEX; id <= KERFO_ID_STOCK_BOX; ++id) {
    wxWindow *control = dialog->FindWindow(id);
    ASSERT_TRUE(control) << id;
    EXPECT_FALSE(control->GetToolTipText().empty()) << id;
  }
  ASSERT_TRUE(dialog->FindWindow(KERFO_ID_DIALOG_OK) && dialog->FindWindow(KERFO_ID_DIALOG_SAVE));
  // The colour buttons show their colours, with white text on dark ones.
  EXPECT_EQ(dialog->colorButton(KERFO_ID_TOOL_IDLE_COLOR)->GetBackgroundColour(), wxColour(0, 0, 128));
  EXPECT_EQ(dialog->colorButton(KERFO_ID_TOOL_IDLE_COLOR)->GetForegroundColour(), *wxWHITE);
  EXPECT_EQ(dialog->colorButton(KERFO_ID_STOCK_COLOR)->GetBackgroundColour(), wxColour(200, 175, 120));
  EXPECT_EQ(dialog->colorButton(KERFO_ID_STOCK_COLOR)->GetForegroundColour(), *wxBLACK);
  // Opening it changed nothing.
  EXPECT_FALSE(page->settings.settingsChanged);
  // OK hides it; the command shows the same dialog again.
  Click(dialog->FindWindow(KERFO_ID_DIALOG_OK));
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(OpenParameters(app), dialog);
  EXPECT_TRUE(dialog->IsShown());
}

// A picture of the dialog in front of the main window, in <build>/app_screenshots, and
// its layout checked: the dialog is at least as large as its controls ask.
void Screenshot(AppFixture &app, wxDialog *dialog, const std::string &name) {
  dialog->Move(0, 0);
  dialog->Raise();
  // Taken once the dialog has painted itself (with its controls) where it now is.
  bool painted = false;
  auto onPaint = [&painted](wxPaintEvent &event) {
    painted = true;
    event.Skip();
  };
  dialog->Bind(wxEVT_PAINT, onPaint);
  dialog->Refresh();
  EXPECT_TRUE(app.runUntil([&] { return painted; }, 10)) << name;
  dialog->Unbind(wxEVT_PAINT, onPaint);
  for (int k = 0; k < 20; ++k) {
    app.pump();
    wxMilliSleep(10); // the display server shows what was drawn
  }
  EXPECT_TRUE(SaveWindowPicture(dialog, ScreenshotFolder() + "/" + name)) << name;
  const wxSize best = dialog->GetBestSize(), size = dialog->GetClientSize();
  EXPECT_GE(size.x, best.x) << name;
  EXPECT_GE(size.y, best.y) << name;
}

TEST(SimulationParameters, Screenshot) {
  AppFixture app;
  app.startWith(kSlotProgram, kTorusTool);
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  Screenshot(app, dialog, "simulation_parameters.png");
}

TEST(RenderingParameters, Screenshot) {
  AppFixture app;
  app.startWith(kSlotProgram);
  KerfoOGLParamClass *dialog = OpenRendering(app);
  ASSERT_TRUE(dialog);
  Screenshot(app, dialog, "rendering_parameters.png");
}
