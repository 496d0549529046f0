// The State menu's dialogs through their real widgets: the simulation parameters of a
// page (side effects, the stock box, shaped stock, tools, colours, OK and Save) and the
// viewer's rendering parameters (projection, axes, lights, background, frame skip).
#include "app/core/control_ids.h"
#include "app/core/settings_instance.h"
#include "app/display.h"
#include "app_test_util.h"
#include "kernel/attributes.h"
#include "kernel/geom_ops.h"
#include "nc/program.h"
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
#include <wx/image.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

using namespace kerfo_test;

namespace {

// ---- Driving the widgets: each sets the control as a user would and delivers the event
// the toolkit sends for it.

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

KerfoOGLClass *Canvas(AppFixture &app) {
  return dynamic_cast<KerfoOGLClass *>(app.frame->display()->canvas());
}

KerfoOGLParamClass *OpenRendering(AppFixture &app) {
  app.command(KERFO_ID_RENDERING_PARAMS);
  KerfoOGLClass *canvas = Canvas(app);
  return canvas ? canvas->paramDialog : nullptr;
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
  EXPECT_EQ(KerfoFromWx(dialog->stockMin(2)->GetToolTipText()),
            "Sets the bounding box dimensions of the stock");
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

// A left click in the middle of `window` through the display server, as a user clicks
// (the dialog brought to the front first).
void RealClick(AppFixture &app, wxWindow *window) {
  // The running page repaints the main window, which may come in front.
  wxGetTopLevelParent(window)->Raise();
  Settle(app);
  wxUIActionSimulator user;
  user.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
  Settle(app);
  user.MouseClick();
  Settle(app);
}

// A picture of the dialog in front of the main window, in <build>/app_screenshots, and
// its layout checked: the dialog is at least as large as its controls ask.
void Screenshot(AppFixture &app, wxDialog *dialog, const std::string &name) {
  ToFront(app, dialog);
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

TEST(SimulationParameters, ZBufferOnDuringARunStopsItWithoutAQuestionOffDoesNot) {
  AppFixture app;
  KerfoSimulationClass *page =
      app.startWith(LongProgram(), "SimMode \"SimStep\"\nSimFixedStep 0.5\nNCZBuffer FALSE\n");
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  ToFront(app, dialog);
  const size_t shown = app.dialogs.shown.size();
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->currentLine > 6; }));
  // Clicked as a user clicks. No dialog is expected: an unexpected question fails the
  // test.
  RealClick(app, dialog->zBuffer());
  EXPECT_TRUE(dialog->zBuffer()->GetValue());
  EXPECT_EQ(page->runState, SIM_STOPPED);
  EXPECT_TRUE(page->settings.NCZBuffer);
  EXPECT_TRUE(page->settings.settingsChanged);
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->currentLine > 6; }));
  RealClick(app, dialog->zBuffer());
  EXPECT_FALSE(dialog->zBuffer()->GetValue());
  EXPECT_EQ(page->runState, SIM_RUNNING);
  EXPECT_FALSE(page->settings.NCZBuffer);
  EXPECT_EQ(app.dialogs.shown.size(), shown);
}

TEST(SimulationParameters, AResolutionTurnsTheZBufferOnAndStopsTheRun) {
  AppFixture app;
  KerfoSimulationClass *page =
      app.startWith(LongProgram(), "SimMode \"SimStep\"\nSimFixedStep 0.5\nNCZBuffer FALSE\n");
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->currentLine > 6; }));
  // Typing 500: the "5" is no resolution yet and changes nothing.
  TypeInto(dialog->resolution(), "5");
  EXPECT_EQ(page->settings.resolution, 1000);
  EXPECT_EQ(page->runState, SIM_RUNNING);
  EXPECT_FALSE(page->settings.settingsChanged);
  TypeInto(dialog->resolution(), "500");
  EXPECT_EQ(page->settings.resolution, 500);
  EXPECT_TRUE(page->settings.NCZBuffer);
  EXPECT_TRUE(dialog->zBuffer()->GetValue());
  EXPECT_EQ(page->runState, SIM_STOPPED);
  EXPECT_TRUE(page->settings.settingsChanged);
}

TEST(SimulationParameters, TheStockBoxSwapsWhenTheEditIsFinished) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram, kBox);
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  const PageSettings &s = page->settings;
  // Minimum X 50 over a maximum of 40: stored as typed, swapped on Enter.
  TypeInto(dialog->stockMin(0), "5");
  TypeInto(dialog->stockMin(0), "50");
  EXPECT_EQ(s.bboxMin[0], 50);
  EXPECT_EQ(s.bboxMax[0], 40);
  PressEnter(dialog->stockMin(0));
  EXPECT_EQ(s.bboxMin[0], 40);
  EXPECT_DOUBLE_EQ(s.bboxMax[0], 50.00001);
  EXPECT_EQ(Value(dialog->stockMin(0)), "40");
  EXPECT_TRUE(s.settingsChanged);
  // Typing 50 over a maximum Y of 100 with a minimum of 10: the first digit gives 5,
  // below the minimum, and nothing swaps; the finished 50 stays as typed.
  TypeInto(dialog->stockMax(1), "5");
  EXPECT_EQ(s.bboxMin[1], 10);
  EXPECT_EQ(s.bboxMax[1], 5);
  TypeInto(dialog->stockMax(1), "50");
  LeaveField(dialog->stockMax(1));
  EXPECT_EQ(s.bboxMin[1], 10);
  EXPECT_EQ(s.bboxMax[1], 50);
  // A run starting finishes the edit: typed and not yet finished, a minimum X of 60
  // over 50.00001 swaps before the stock is made.
  TypeInto(dialog->stockMin(0), "60");
  EXPECT_EQ(s.bboxMin[0], 60);
  page->settings.NCZBuffer = true;
  app.command(KERFO_ID_RUN_FORWARD);
  app.command(KERFO_ID_PAUSE);
  EXPECT_DOUBLE_EQ(s.bboxMin[0], 50.00001);
  EXPECT_DOUBLE_EQ(s.bboxMax[0], 60.00001);
  EXPECT_EQ(app.log().find("has no extent"), std::string::npos);
  EXPECT_TRUE(page->engine.grid());
  app.dialogs.yes(); // stopping the paused run is confirmed
  app.command(KERFO_ID_STOP);
  // A maximum Z typed below the minimum swaps when OK is pressed.
  TypeInto(dialog->stockMax(2), "-8");
  Click(dialog->FindWindow(KERFO_ID_DIALOG_OK));
  EXPECT_EQ(s.bboxMin[2], -8);
  EXPECT_DOUBLE_EQ(s.bboxMax[2], -5 + 1e-5);
  // The frame follows the box.
  GeomBBox frame;
  ASSERT_TRUE(page->bboxFrame && ObjectChainBBox(page->bboxFrame.get(), &frame));
  EXPECT_NEAR(frame.min[0], 50.00001, 1e-9);
  EXPECT_NEAR(frame.max[1], 50, 1e-9);
  // OK wrote the changed settings.
  EXPECT_TRUE(std::filesystem::exists(app.dir.file("part_kerfo.cfg")));
}

TEST(SimulationParameters, ChoosingAShapedStock) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram);
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  PageSettings &s = page->settings;

  // "General Srf" with the file dialog cancelled: back to "None".
  app.dialogs.push([](wxDialog *d) {
    auto *files = dynamic_cast<wxFileDialog *>(d);
    EXPECT_TRUE(files && KerfoFromWx(files->GetMessage()) == "Select initial stock geometry file");
    return wxID_CANCEL;
  });
  Choose(dialog->stockShape(), "General Srf");
  EXPECT_EQ(s.shapeType, STOCK_NONE);
  EXPECT_EQ(KerfoFromWx(dialog->stockShape()->GetValue()), "None");

  // A file that cannot be read: also "None" (the reader has said why).
  app.dialogs.file(app.dir.file("missing.otd"));
  Choose(dialog->stockShape(), "General Srf");
  EXPECT_EQ(s.shapeType, STOCK_NONE);
  EXPECT_EQ(KerfoFromWx(dialog->stockShape()->GetValue()), "None");

  // A geometry file: kept with its path.
  const std::string scene = app.copyFile(DataPath("geom/scene.otd"), "stock shape.otd");
  app.dialogs.file(scene);
  Choose(dialog->stockShape(), "General Srf");
  EXPECT_EQ(s.shapeType, STOCK_GENERAL);
  EXPECT_EQ(s.shapeFile, scene);
  EXPECT_TRUE(page->stockGeometry);

  // A sphere cap: its four parameters asked for; the general geometry is released.
  app.dialogs.push([](wxDialog *d) {
    EXPECT_EQ(KerfoFromWx(d->GetTitle()), "Get stock geometry params");
    std::vector<std::string> labels;
    std::vector<RealSpinCtrlClass *> fields;
    for (wxWindow *child : d->GetChildren()) {
      if (auto *label = dynamic_cast<wxStaticText *>(child)) labels.push_back(KerfoFromWx(label->GetLabel()));
      if (auto *field = dynamic_cast<RealSpinCtrlClass *>(child)) fields.push_back(field);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Sphere Center, X:", "Sphere Center, Y:", "Sphere Center, Z:", "Sphere Radius:"}));
    const char *typed[] = {"20", "20", "-30", "35"};
    for (size_t k = 0; k < fields.size() && k < 4; ++k) TypeInto(fields[k], typed[k]);
    return wxID_OK;
  });
  Choose(dialog->stockShape(), "Sphere Cap");
  EXPECT_EQ(s.shapeType, STOCK_SPHERE_CAP);
  EXPECT_FALSE(page->stockGeometry);
  EXPECT_TRUE(s.shapeFile.empty());
  EXPECT_EQ(s.shapeParams[2], -30);
  EXPECT_EQ(s.shapeParams[3], 35);
  EXPECT_TRUE(s.settingsChanged);
  EXPECT_EQ(app.dialogs.pending(), 0u);
}

TEST(SimulationParameters, EachShapeAsksForItsOwnParameters) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram);
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  const std::vector<std::string> plane = {
      "Plane A Coef.:", "Plane B Coef.:", "Plane C Coef.:", "Plane D Coef.:"};
  const std::vector<std::string> sphere = {
      "Sphere Center, X:", "Sphere Center, Y:", "Sphere Center, Z:", "Sphere Radius:"};
  const std::vector<std::string> cylinder = {
      "Cylinder Point 1, X:", "Cylinder Point 1, Y:", "Cylinder Point 1, Z:", "Cylinder Point 2, X:",
      "Cylinder Point 2, Y:", "Cylinder Point 2, Z:", "Cylinder Radius:"};
  struct Row {
    const char *shape;
    int type;
    const std::vector<std::string> *labels;
  };
  const Row rows[] = {{"Plane", STOCK_PLANE, &plane},
                      {"Sphere Cap", STOCK_SPHERE_CAP, &sphere},
                      {"Sphere Cavity", STOCK_SPHERE_CAVITY, &sphere},
                      {"Cylin. Cap", STOCK_CYLINDER_CAP, &cylinder},
                      {"Cylin. Cavity", STOCK_CYLINDER_CAVITY, &cylinder}};
  for (const Row &row : rows) {
    app.dialogs.push([&row, &app](wxDialog *d) {
      EXPECT_EQ(KerfoFromWx(d->GetTitle()), "Get stock geometry params") << row.shape;
      if (row.type == STOCK_CYLINDER_CAP) {
        // The longest of them, looked at.
        d->Show();
        ToFront(app, d);
        EXPECT_TRUE(SaveWindowPicture(d, ScreenshotFolder() + "/stock_parameters.png"));
        d->Hide();
      }
      std::vector<std::string> labels;
      std::vector<RealSpinCtrlClass *> fields;
      for (wxWindow *child : d->GetChildren()) {
        if (auto *label = dynamic_cast<wxStaticText *>(child))
          labels.push_back(KerfoFromWx(label->GetLabel()));
        if (auto *field = dynamic_cast<RealSpinCtrlClass *>(child)) fields.push_back(field);
      }
      EXPECT_EQ(labels, *row.labels) << row.shape;
      EXPECT_EQ(fields.size(), row.labels->size()) << row.shape;
      // The last parameter typed: it is stored as the dialog is answered.
      if (!fields.empty()) TypeInto(fields.back(), std::to_string(row.type * 10));
      EXPECT_TRUE(d->FindWindow(wxID_OK)) << row.shape;
      return wxID_OK;
    });
    Choose(dialog->stockShape(), row.shape);
    EXPECT_EQ(page->settings.shapeType, row.type) << row.shape;
    EXPECT_EQ(page->settings.shapeParams[row.labels->size() - 1], row.type * 10) << row.shape;
  }
  EXPECT_EQ(app.dialogs.pending(), 0u);
  // "None" asks for nothing.
  Choose(dialog->stockShape(), "None");
  EXPECT_EQ(page->settings.shapeType, STOCK_NONE);
}

TEST(SimulationParameters, TheStockResetShowsItsCorrectedBoxInTheDialog) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram, "NCZBuffer True\n");
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(page->settings.NCZBuffer);
  const double top = page->settings.bboxMax[2];
  // A sphere cap reaching 5 above its centre's 35 mm radius, over the box's top.
  app.dialogs.push([](wxDialog *d) {
    std::vector<RealSpinCtrlClass *> fields;
    for (wxWindow *child : d->GetChildren())
      if (auto *field = dynamic_cast<RealSpinCtrlClass *>(child)) fields.push_back(field);
    const char *typed[] = {"20", "20", "-30", "35"};
    for (size_t k = 0; k < fields.size() && k < 4; ++k) TypeInto(fields[k], typed[k]);
    return wxID_OK;
  });
  Choose(dialog->stockShape(), "Sphere Cap");
  ASSERT_LT(top, 5);
  // The run resets the stock, which offers to lower the box's bottom (the cap's rim
  // lies below it) and to raise its top; the dialog shows the new box.
  app.dialogs.yes();
  app.dialogs.yes();
  app.command(KERFO_ID_RUN_FORWARD);
  app.command(KERFO_ID_PAUSE);
  EXPECT_EQ(app.dialogs.pending(), 0u);
  EXPECT_NEAR(page->settings.bboxMax[2], 5, 1e-3);
  double shown = 0;
  ASSERT_TRUE(dialog->stockMax(2)->GetValue().ToCDouble(&shown)) << Value(dialog->stockMax(2));
  EXPECT_NEAR(shown, 5, 1e-3);
  ASSERT_TRUE(dialog->stockMin(2)->GetValue().ToCDouble(&shown)) << Value(dialog->stockMin(2));
  EXPECT_NEAR(shown, page->settings.bboxMin[2], 1e-3);
  EXPECT_LT(shown, -3);
}

TEST(SimulationParameters, TorusRadiusAndDiameterShowEachOtherLimits) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram, kTorusTool);
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  ToolRecord &tool = page->settings.tools[1];
  ASSERT_EQ(tool.type, TOOL_TORUS_END);
  EXPECT_NEAR(BottomHeight(tool), 0.5, 1e-3); // the corner radius
  // A torus radius of 2 on a 3 mm tool: the diameter field shows 4, the tool keeps 3
  // and is built as a ball end of diameter 3.
  TypeInto(dialog->torusRadius(), "2");
  EXPECT_EQ(Value(dialog->toolDiameter()), "4");
  EXPECT_EQ(tool.diameter, 3);
  EXPECT_EQ(tool.torusRadius, 2);
  EXPECT_NEAR(BottomHeight(tool), 1.5, 1e-3);
  // A diameter below twice the torus radius: the radius field shows half of it.
  TypeInto(dialog->toolDiameter(), "3.5");
  EXPECT_EQ(Value(dialog->torusRadius()), "1.75");
  EXPECT_EQ(tool.torusRadius, 2);
  EXPECT_EQ(tool.diameter, 3.5);
  EXPECT_TRUE(page->settings.settingsChanged);
  // Another type: the torus radius field is for torus ends only.
  Choose(dialog->toolType(), "Flat-end");
  EXPECT_EQ(tool.type, TOOL_FLAT_END);
  EXPECT_FALSE(dialog->torusRadius()->IsEnabled());
  EXPECT_NEAR(BottomHeight(tool), 0, 1e-9);
}

TEST(SimulationParameters, TheToleranceFollowsTheDiameterWithItsWarnings) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram);
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  const std::string rough = "Tool geometry approximation too rough - tool will not be drawn accurately.\n";
  const std::string lowered =
      "Tool geometry approximation too rough - updated as well to a reasonable value.\n";
  ASSERT_EQ(page->settings.tools[1].diameter, 2.5);
  // 0.5 is exactly 0.2 x 2.5: no warning; 0.6 is above.
  TypeInto(dialog->geomApprox(), "0.5");
  EXPECT_EQ(Count(app.log(), rough), 0u);
  TypeInto(dialog->geomApprox(), "0.6");
  EXPECT_EQ(page->settings.geomApprox, 0.6);
  EXPECT_EQ(Count(app.log(), rough), 1u);
  // A diameter of 1 lowers the tolerance to 0.2, with its warning, in the field too.
  TypeInto(dialog->toolDiameter(), "1");
  EXPECT_DOUBLE_EQ(page->settings.geomApprox, 0.2);
  EXPECT_EQ(Count(app.log(), lowered), 1u);
  EXPECT_EQ(Value(dialog->geomApprox()), "0.2");
  EXPECT_EQ(page->settings.tools[1].diameter, 1);
  // A text that is no number, or below the minimum, turns red and changes nothing.
  TypeInto(dialog->geomApprox(), "0.001");
  EXPECT_FALSE(dialog->geomApprox()->textValid());
  EXPECT_EQ(dialog->geomApprox()->GetForegroundColour(), RealSpinCtrlClass::kInvalidText);
  TypeInto(dialog->geomApprox(), "0.1x");
  EXPECT_FALSE(dialog->geomApprox()->textValid());
  EXPECT_DOUBLE_EQ(page->settings.geomApprox, 0.2);
}

TEST(SimulationParameters, ToolIndexUnitsModeAndFeedRates) {
  AppFixture app;
  KerfoSimulationClass *page =
      app.startWith(kSlotProgram, "Tools {\n\"0 Ball-end 2.5 0.625\"\n"
                                  "\"1 Ball-end 2.5 0.625\"\n\"2 Flat-end 6 0\"\n}\n");
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  PageSettings &s = page->settings;
  // The tool index shows that entry and counts as a change.
  TypeInto(dialog->toolIndex(), "2");
  EXPECT_EQ(s.ToolIdx, 2);
  EXPECT_EQ(KerfoFromWx(dialog->toolType()->GetValue()), "Flat-end");
  EXPECT_EQ(Value(dialog->toolDiameter()), "6");
  EXPECT_FALSE(dialog->torusRadius()->IsEnabled());
  EXPECT_TRUE(page->settings.tools[2].toolObject);
  EXPECT_TRUE(s.settingsChanged);
  // Units relabel the feed-rate and removal-rate fields (per minute, as G-code feeds).
  Choose(dialog->units(), "In");
  EXPECT_EQ(s.Units, UNITS_INCH);
  EXPECT_EQ(Text(dialog->feedRateLabel()), "Feed Rate:\n(In/Mnt)");
  EXPECT_EQ(Text(dialog->maxRateLabel()), "   Max MRR\n   (In^3/Mnt)");
  // The mode button toggles the mode and both labels.
  Click(dialog->simModeButton());
  EXPECT_EQ(s.SimMode, SIM_FIXED_STEP);
  EXPECT_EQ(Text(dialog->simModeButton()), "Fixed Step Sim");
  EXPECT_EQ(Text(dialog->stepLabel()), "Simulation\nFixed Step");
  Click(dialog->simModeButton());
  EXPECT_EQ(s.SimMode, SIM_REAL_TIME);
  EXPECT_EQ(Text(dialog->simModeButton()), "Real Time Sim");
  // Reset Feed Rates: every move's effective feed back to the file's.
  ASSERT_TRUE(page->program && page->program->moves.size() > 4);
  ASSERT_EQ(page->effectiveFeeds.size(), page->program->moves.size());
  page->effectiveFeeds[4] = 12.5;
  Click(dialog->FindWindow(KERFO_ID_RESET_FEED_RATES));
  EXPECT_EQ(page->effectiveFeeds[4], page->program->moves[4].feed);
  EXPECT_NE(app.log().find("Feedrates were reset to original input file values.\n"), std::string::npos);
  // Check boxes of the options.
  Check(dialog->pauseOnError(), true);
  Check(dialog->updateFeedRate(), true);
  EXPECT_TRUE(s.PauseOnError && s.UpdateFeedRate);
  // The step refreshes the tool index when the program selects another tool.
  s.ToolIdx = 1;
  ParametersDialogHooks().refreshField(page->parametersDialog(), PAGE_FIELD_TOOL_INDEX);
  EXPECT_EQ(dialog->toolIndex()->GetValue(), 1);
  EXPECT_EQ(KerfoFromWx(dialog->toolType()->GetValue()), "Ball-end");
}

TEST(SimulationParameters, ColourButtonsOfferTheShadesOfTheirColour) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram, "ToolIdleColor \"0 0 0\"\n");
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  // The stock colour 200 175 120: shade 15 has its largest component at 255.
  app.dialogs.colour(
      [](const wxColourData &data) {
        EXPECT_EQ(data.GetColour(), wxColour(200, 175, 120));
        EXPECT_EQ(data.GetCustomColour(0), wxColour(0, 0, 0));
        EXPECT_EQ(data.GetCustomColour(1), wxColour(17, 14, 10));
        EXPECT_EQ(data.GetCustomColour(15), wxColour(255, 223, 153));
      },
      wxColour(10, 200, 30));
  Click(dialog->colorButton(KERFO_ID_STOCK_COLOR));
  const int *stock = page->settings.stockColor;
  EXPECT_EQ(wxColour(stock[0], stock[1], stock[2]), wxColour(10, 200, 30));
  EXPECT_EQ(dialog->colorButton(KERFO_ID_STOCK_COLOR)->GetBackgroundColour(), wxColour(10, 200, 30));
  EXPECT_TRUE(page->settings.settingsChanged);
  // A black colour offers sixteen blacks.
  app.dialogs.colour(
      [](const wxColourData &data) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(data.GetCustomColour(i), wxColour(0, 0, 0)) << i;
      },
      wxColour(0, 0, 0));
  Click(dialog->colorButton(KERFO_ID_TOOL_IDLE_COLOR));
  // Cancelled: the colour stays.
  app.dialogs.cancel();
  Click(dialog->colorButton(KERFO_ID_TOOL_CUT_COLOR));
  const int *cut = page->settings.toolCutColor;
  EXPECT_EQ(wxColour(cut[0], cut[1], cut[2]), wxColour(200, 20, 20));
}

TEST(SimulationParameters, OKWritesOnlyChangesSaveAlwaysWrites) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(kSlotProgram);
  const std::string file = app.dir.file("part_kerfo.cfg");
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  Click(dialog->FindWindow(KERFO_ID_DIALOG_OK));
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_FALSE(std::filesystem::exists(file));
  OpenParameters(app);
  Click(dialog->FindWindow(KERFO_ID_DIALOG_SAVE));
  EXPECT_TRUE(dialog->IsShown());
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(page->settings.settingsChanged);
  // The tool index and the resolution are saved by OK like every other edit.
  TypeInto(dialog->toolIndex(), "0");
  TypeInto(dialog->resolution(), "400");
  Click(dialog->FindWindow(KERFO_ID_DIALOG_OK));
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("ToolIdx"), std::string::npos);
  PageSettings back = DefaultPageSettings();
  ASSERT_TRUE(readSettings(app.dir.file("part.nc"), back));
  EXPECT_EQ(back.ToolIdx, 0);
  EXPECT_EQ(back.resolution, 400);
  EXPECT_TRUE(back.NCZBuffer);
}

TEST(SimulationParameters, EachDialogActsOnItsOwnPage) {
  AppFixture app;
  KerfoSimulationClass *first = app.startWith(kSlotProgram);
  ASSERT_TRUE(first);
  KerfoSimulationParamClass *dialog = OpenParameters(app);
  ASSERT_TRUE(dialog);
  WriteFile(app.dir.file("second.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  ASSERT_TRUE(app.frame->LoadNCFile(app.dir.file("second.nc")));
  KerfoSimulationClass *second = app.frame->CurrentPage;
  ASSERT_NE(second, first);
  const PageSettings before = second->settings;
  // The first file's dialog, edited while the second file is current.
  Check(dialog->zBuffer(), true);
  TypeInto(dialog->feedRate(), "250");
  TypeInto(dialog->toolDiameter(), "4");
  TypeInto(dialog->geomApprox(), "0.3");
  TypeInto(dialog->stockMin(0), "-20");
  PressEnter(dialog->stockMin(0));
  Click(dialog->simModeButton());
  EXPECT_TRUE(first->settings.NCZBuffer);
  EXPECT_EQ(first->settings.FeedRate, 250);
  EXPECT_EQ(first->settings.tools[1].diameter, 4);
  EXPECT_EQ(first->settings.bboxMin[0], -20);
  EXPECT_EQ(first->settings.SimMode, SIM_FIXED_STEP);
  EXPECT_EQ(second->settings.NCZBuffer, before.NCZBuffer);
  EXPECT_EQ(second->settings.FeedRate, before.FeedRate);
  EXPECT_EQ(second->settings.tools[1].diameter, before.tools[1].diameter);
  EXPECT_EQ(second->settings.geomApprox, before.geomApprox);
  EXPECT_EQ(second->settings.bboxMin[0], before.bboxMin[0]);
  EXPECT_EQ(second->settings.SimMode, before.SimMode);
  EXPECT_FALSE(second->settings.settingsChanged);
  // The second file gets a dialog of its own.
  KerfoSimulationParamClass *other = OpenParameters(app);
  ASSERT_TRUE(other);
  EXPECT_NE(other, dialog);
  EXPECT_EQ(other->page(), second);
  EXPECT_EQ(KerfoFromWx(other->GetTitle()), "NC Simulation Parameters (second.nc)");
}

// ---------------------------------------------------------------------------------
// Rendering parameters

TEST(RenderingParameters, ControlsShowTheDisplayStateWithTheirToolTips) {
  AppFixture app;
  app.startWith(kSlotProgram);
  KerfoOGLParamClass *dialog = OpenRendering(app);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(KerfoFromWx(dialog->GetTitle()), "Rendering Parameters");
  EXPECT_EQ(Text(dialog->projectionButton()), "Orthographic"); // start-up ViewMode 2
  EXPECT_EQ(Text(dialog->styleButton()), "Solid");
  EXPECT_EQ(dialog->lineWidth()->GetValue(), 1);
  EXPECT_EQ(dialog->frameSkip()->GetValue(), 10);
  EXPECT_EQ(Value(dialog->axesSize()), "100");
  EXPECT_EQ(Value(dialog->lightPosition(0, 2)), "5");
  EXPECT_EQ(Value(dialog->lightPosition(1, 2)), "-3");
  EXPECT_EQ(dialog->axesSize()->GetBackgroundColour(), RealSpinCtrlClass::kBackground);
  EXPECT_EQ(dialog->axesSize()->GetForegroundColour(), RealSpinCtrlClass::kValidText);
  EXPECT_EQ(dialog->backgroundButton()->GetBackgroundColour(), wxColour(0, 0, 0));
  EXPECT_EQ(dialog->backgroundButton()->GetForegroundColour(), *wxWHITE);
  for (int id = KERFO_ID_VIEW_MODE; id <= KERFO_ID_MOUSE_SENSITIVITY_2; ++id) {
    wxWindow *control = dialog->FindWindow(id);
    ASSERT_TRUE(control) << id;
    EXPECT_FALSE(control->GetToolTipText().empty()) << id;
  }
  EXPECT_EQ(KerfoFromWx(dialog->lightPosition(1, 3)->GetToolTipText()),
            "Position the 2nd light source\n(w = 0 for a light source at infinity)");
  // OK hides it; the command shows the same one again.
  Click(dialog->FindWindow(KERFO_ID_RENDERING_OK));
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(OpenRendering(app), dialog);
  EXPECT_TRUE(dialog->IsShown());
}

TEST(RenderingParameters, ProjectionStyleLineWidthAndDrawFlags) {
  AppFixture app;
  app.startWith(kSlotProgram);
  KerfoOGLParamClass *dialog = OpenRendering(app);
  ASSERT_TRUE(dialog);
  DisplaySettings &d = TheDisplaySettings();
  KerfoOGLClass *canvas = Canvas(app);
  // The projection button clicked twice returns to the first mode and label.
  ToFront(app, dialog);
  RealClick(app, dialog->projectionButton());
  EXPECT_EQ(d.ViewMode, 1);
  EXPECT_EQ(Text(dialog->projectionButton()), "Perspective");
  RealClick(app, dialog->projectionButton());
  EXPECT_EQ(d.ViewMode, 2);
  EXPECT_EQ(Text(dialog->projectionButton()), "Orthographic");
  // Style: wireframe, lists recompiled.
  canvas->rebuildLists = false;
  Click(dialog->styleButton());
  EXPECT_FALSE(d.DrawStyle);
  EXPECT_EQ(Text(dialog->styleButton()), "WireFrame");
  EXPECT_TRUE(canvas->rebuildLists);
  Click(dialog->styleButton());
  EXPECT_TRUE(d.DrawStyle);
  // Line width: a number in range is taken, other texts are ignored.
  canvas->rebuildLists = false;
  TypeInto(dialog->lineWidth(), "3");
  EXPECT_EQ(d.LineWidth, 3);
  EXPECT_TRUE(canvas->rebuildLists);
  TypeInto(dialog->lineWidth(), "x");
  TypeInto(dialog->lineWidth(), "0");
  EXPECT_EQ(d.LineWidth, 3);
  // The draw flags.
  Check(dialog->drawFlag(KERFO_ID_DRAW_TOOL_PATH), false);
  Check(dialog->drawFlag(KERFO_ID_DRAW_AXES), false);
  EXPECT_FALSE(canvas->drawToolPath);
  EXPECT_FALSE(canvas->drawAxes);
  EXPECT_TRUE(canvas->drawTool && canvas->drawStock && canvas->drawPart && canvas->drawOther);
  Check(dialog->drawFlag(KERFO_ID_DRAW_AXES), true);
  EXPECT_TRUE(canvas->drawAxes);
  // Both sensitivity fields edit the one factor.
  TypeInto(dialog->mouseSensitivity(), "2.5");
  EXPECT_EQ(d.mouseSensitivity, 2.5);
  TypeInto(dialog->transformSensitivity(), "0");
  EXPECT_EQ(d.mouseSensitivity, 0);
  TypeInto(dialog->mouseSensitivity(), "0");
  EXPECT_FALSE(dialog->mouseSensitivity()->textValid()); // its range starts at 0.001
}

TEST(RenderingParameters, AxesSizeTakesNumbersInItsRangeOnly) {
  AppFixture app;
  app.startWith(kSlotProgram);
  KerfoOGLParamClass *dialog = OpenRendering(app);
  ASSERT_TRUE(dialog);
  KerfoOGLClass *canvas = Canvas(app);
  TypeInto(dialog->axesSize(), "1e3");
  EXPECT_EQ(canvas->axesSize, 1000);
  EXPECT_EQ(dialog->axesSize()->GetForegroundColour(), RealSpinCtrlClass::kValidText);
  TypeInto(dialog->axesSize(), "1001");
  EXPECT_EQ(canvas->axesSize, 1000);
  EXPECT_EQ(dialog->axesSize()->GetForegroundColour(), RealSpinCtrlClass::kInvalidText);
  EXPECT_EQ(Value(dialog->axesSize()), "1001"); // the text stays for correcting
  TypeInto(dialog->axesSize(), "12.5");
  EXPECT_EQ(canvas->axesSize, 12.5);
  EXPECT_EQ(dialog->axesSize()->GetForegroundColour(), RealSpinCtrlClass::kValidText);
}

TEST(RenderingParameters, DraggingALightCoordinateWithControlAddsAHundred) {
  AppFixture app;
  app.startWith(kSlotProgram);
  KerfoOGLParamClass *dialog = OpenRendering(app);
  ASSERT_TRUE(dialog);
  for (int k = 0; k < 5; ++k) app.pump(); // a frame sets the lights up
  RealSpinCtrlClass *x = dialog->lightPosition(0, 0);
  ASSERT_EQ(dialog->light0Position[0], 1);
  RightDrag(x, 10, 0, false, true, false);
  EXPECT_FALSE(x->dragging());
  EXPECT_DOUBLE_EQ(dialog->light0Position[0], 101);
  EXPECT_EQ(Value(x), "101");
  EXPECT_FLOAT_EQ(LightSlots()[0].position[0], 101);
  // Clamped at the range's end.
  TypeInto(x, "950");
  RightDrag(x, 10, 0, false, true, false);
  EXPECT_EQ(dialog->light0Position[0], 1000);
  EXPECT_FLOAT_EQ(LightSlots()[0].position[0], 1000);
  // Up with Shift and Alt: 5 pixels x 0.01 x 10 x 0.1.
  RealSpinCtrlClass *w = dialog->lightPosition(1, 3);
  RightDrag(w, 0, 5, true, false, true);
  EXPECT_NEAR(dialog->light1Position[3], 0.05, 1e-12);
  EXPECT_NEAR(LightSlots()[1].position[3], 0.05, 1e-7);
  // The w of a light never goes below 0.
  RightDrag(w, -100, 0, false, false, false);
  EXPECT_EQ(dialog->light1Position[3], 0);
}

TEST(RenderingParameters, ARightDragOnTheDisplayMovesTheLight) {
  // The pointer and the Control key through the display server, as a user drags.
  AppFixture app;
  app.startWith(kSlotProgram);
  KerfoOGLParamClass *dialog = OpenRendering(app);
  ASSERT_TRUE(dialog);
  ToFront(app, dialog);
  RealSpinCtrlClass *y = dialog->lightPosition(0, 1);
  ASSERT_EQ(dialog->light0Position[1], 2);
  const wxPoint at = y->GetScreenRect().GetPosition() + wxPoint(10, y->GetSize().y / 2);
  wxUIActionSimulator user;
  auto settle = [&app] { Settle(app); };
  user.MouseMove(at);
  settle();
  user.MouseDown(wxMOUSE_BTN_RIGHT);
  settle();
  EXPECT_TRUE(y->dragging());
  user.KeyDown(WXK_CONTROL);
  settle();
  // 4 pixels up with Control: 4 x 0.01 x 100.
  user.MouseMove(at + wxPoint(0, -4));
  settle();
  EXPECT_NEAR(dialog->light0Position[1], 6, 1e-9);
  user.KeyUp(WXK_CONTROL);
  settle();
  // On over the next fields to the right, 100 pixels x 0.1: the drag follows the
  // pointer wherever it goes until the button is released.
  user.MouseMove(at + wxPoint(100, -4));
  settle();
  user.MouseUp(wxMOUSE_BTN_RIGHT);
  settle();
  EXPECT_FALSE(y->dragging());
  EXPECT_FALSE(y->HasCapture());
  EXPECT_NEAR(dialog->light0Position[1], 16, 1e-9);
  EXPECT_EQ(Value(y), "16");
  EXPECT_FLOAT_EQ(LightSlots()[0].position[1], 16);
  EXPECT_EQ(dialog->light0Position[2], 5); // the field under the pointer kept its value
}

TEST(RenderingParameters, ColoursOfBackgroundAndLights) {
  AppFixture app;
  app.startWith(kSlotProgram);
  KerfoOGLParamClass *dialog = OpenRendering(app);
  ASSERT_TRUE(dialog);
  for (int k = 0; k < 5; ++k) app.pump();
  DisplaySettings &d = TheDisplaySettings();
  // The black background offers sixteen black custom colours.
  app.dialogs.colour(
      [](const wxColourData &data) {
        EXPECT_EQ(data.GetColour(), wxColour(0, 0, 0));
        EXPECT_TRUE(data.GetChooseFull());
        for (int i = 0; i < 16; ++i) EXPECT_EQ(data.GetCustomColour(i), wxColour(0, 0, 0)) << i;
      },
      wxColour(240, 240, 250));
  Click(dialog->backgroundButton());
  EXPECT_EQ(wxColour(d.backgroundColor[0], d.backgroundColor[1], d.backgroundColor[2]),
            wxColour(240, 240, 250));
  EXPECT_EQ(d.BackGround, "240, 240, 250");
  EXPECT_EQ(dialog->backgroundButton()->GetBackgroundColour(), wxColour(240, 240, 250));
  EXPECT_EQ(dialog->backgroundButton()->GetForegroundColour(), *wxBLACK);
  // The next frame is cleared in it: a corner of the view, away from the dialog.
  dialog->Move(0, 0);
  KerfoOGLClass *canvas = Canvas(app);
  canvas->Refresh(false);
  Settle(app, 20);
  const std::string picture = app.dir.file("view.png");
  ASSERT_TRUE(SaveWindowPicture(canvas, picture));
  wxImage view(KerfoToWx(picture));
  ASSERT_TRUE(view.IsOk());
  const int x = view.GetWidth() - 3, y = view.GetHeight() - 3;
  EXPECT_EQ(wxColour(view.GetRed(x, y), view.GetGreen(x, y), view.GetBlue(x, y)), wxColour(240, 240, 250));
  // Light 1 in red: the light takes it at once.
  app.dialogs.colour(
      [](const wxColourData &data) { EXPECT_EQ(data.GetCustomColour(15), wxColour(255, 255, 255)); },
      wxColour(255, 0, 0));
  Click(dialog->lightColorButton(1));
  EXPECT_EQ(dialog->light1Color[0], 255);
  EXPECT_EQ(dialog->light1Color[1], 0);
  EXPECT_DOUBLE_EQ(LightSlots()[1].color[0], 1.0);
  EXPECT_DOUBLE_EQ(LightSlots()[1].color[1], 0.0);
  // A cancelled dialog changes nothing.
  app.dialogs.cancel();
  Click(dialog->lightColorButton(0));
  EXPECT_EQ(dialog->light0Color[1], 255);
}

TEST(RenderingParameters, FrameSkipTakesEffectAtTheNextStep) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(LongProgram(), "SimMode \"SimStep\"\nSimFixedStep 0.1\n");
  KerfoOGLParamClass *dialog = OpenRendering(app);
  ASSERT_TRUE(dialog);
  KerfoOGLClass *canvas = Canvas(app);
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->currentLine > 5; }));
  app.command(KERFO_ID_PAUSE);
  TypeInto(dialog->frameSkip(), "3");
  EXPECT_EQ(canvas->frameSkip, 3);
  EXPECT_EQ(canvas->frameSkipCountdown, 3);
  EXPECT_EQ(page->frameSkipCountdown, 3);
  // The countdown runs 3, 2, 1 and the third step repaints and restarts it.
  page->runState = SIM_RUNNING;
  const int counts[] = {2, 1, 3, 2};
  for (int expected : counts) {
    ASSERT_TRUE(page->idleStep());
    EXPECT_EQ(page->frameSkipCountdown, expected);
  }
  page->runState = SIM_PAUSED;
}
