// View > Compare with Part (F9) and its tool-bar toggle: enabled only with a final part,
// per page; the stock in colours, the deviation at the tool in status field 0 while a
// run is under way and the summary in the log when it ends.
#include "app/core/control_ids.h"
#include "app/display.h"
#include "app_test_util.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"
#include "view/ogl_canvas.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include <wx/accel.h>
#include <wx/aui/auibook.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

using namespace kerfo_test;

namespace {

// The slot program on a simulated 50 x 30 stock of 0.25 mm cells with a 6 mm flat end
// mill, in fixed steps, never pausing.
const char *const kSlotSettings =
    "NCZBuffer\tTRUE\nSimMode\t\"SimStep\"\nSimFixedStep\t0.5\nNCZBufferRes\t200\n"
    "PauseOnError\tFALSE\nMaxRemoveRate\t1e12\nTools\t{\n\"1 Flat-end 6 0\"\n}\n"
    "StockMin\t\"-5 0 -10\"\nStockMax\t\"45 30 0\"\n";

// A flat part at z = -1.5 over the whole stock: the slot (2 deep) cuts 0.5 into it,
// the untouched top stands 1.5 above it.
const char *const kPlatePart =
    "solid plate\n"
    " facet normal 0 0 1\n  outer loop\n   vertex -10 -5 -1.5\n   vertex 50 -5 -1.5\n"
    "   vertex 50 35 -1.5\n  endloop\n endfacet\n"
    " facet normal 0 0 1\n  outer loop\n   vertex -10 -5 -1.5\n   vertex 50 35 -1.5\n"
    "   vertex -10 35 -1.5\n  endloop\n endfacet\nendsolid plate\n";

KerfoSimulationClass *StartSlot(AppFixture &app) {
  WriteFile(app.dir.file("slot.nc"), kSlotProgram);
  WriteFile(app.dir.file("slot_kerfo.cfg"), kSlotSettings);
  WriteFile(app.dir.file("plate.stl"), kPlatePart);
  app.dialogs.loadDialog();
  app.start({"slot.nc"});
  return app.frame->CurrentPage;
}

void ImportPlate(AppFixture &app) {
  app.dialogs.file(app.dir.file("plate.stl"));
  app.command(KERFO_ID_IMPORT_PART);
}

wxMenuItem *CompareItem(AppFixture &app) { return app.frame->GetMenuBar()->FindItem(KERFO_ID_COMPARE_PART); }

bool MenuEnabled(AppFixture &app) { return CompareItem(app)->IsEnabled(); }
bool MenuChecked(AppFixture &app) { return CompareItem(app)->IsChecked(); }
bool ToolEnabled(AppFixture &app) { return app.frame->toolBar()->GetToolEnabled(KERFO_ID_COMPARE_PART); }
bool ToolChecked(AppFixture &app) { return app.frame->toolBar()->GetToolState(KERFO_ID_COMPARE_PART); }

// A click on the tool-bar toggle as the tool bar reports it.
void ClickToggle(AppFixture &app) {
  wxToolBar *bar = app.frame->toolBar();
  const bool down = !bar->GetToolState(KERFO_ID_COMPARE_PART);
  bar->ToggleTool(KERFO_ID_COMPARE_PART, down);
  wxCommandEvent click(wxEVT_TOOL, KERFO_ID_COMPARE_PART);
  click.SetEventObject(bar);
  click.SetInt(down);
  bar->ProcessWindowEvent(click);
  app.pump();
}

std::string StatusField(AppFixture &app, int field) {
  return KerfoFromWx(app.frame->GetStatusBar()->GetStatusText(field));
}

// Runs the current page's program to its end; every text status field 0 showed.
std::set<std::string> RunToEnd(AppFixture &app) {
  std::set<std::string> shown;
  KerfoSimulationClass *page = app.frame->CurrentPage;
  app.command(KERFO_ID_RUN_FORWARD);
  EXPECT_TRUE(app.runUntil([&] {
    shown.insert(StatusField(app, 0));
    return page->runState == SIM_STOPPED;
  }));
  return shown;
}

} // namespace

TEST(CompareWithPart, EnabledOnlyWithAPartTogglesByMenuF9AndToolBarPerPage) {
  AppFixture app;
  KerfoSimulationClass *page = StartSlot(app);
  ASSERT_TRUE(page && page->program);
  wxMenuItem *item = CompareItem(app);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->IsCheckable());
  EXPECT_EQ(KerfoFromWx(item->GetItemLabel()), "Compare with &Part\tF9");
  EXPECT_EQ(KerfoFromWx(item->GetHelp()), "Colour the machined stock by its deviation from the final part");
  std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
  ASSERT_TRUE(accel);
  EXPECT_EQ(accel->GetKeyCode(), WXK_F9);
  EXPECT_EQ(accel->GetFlags(), wxACCEL_NORMAL);
  EXPECT_EQ(KerfoFromWx(app.frame->toolBar()->FindById(KERFO_ID_COMPARE_PART)->GetShortHelp()),
            "Compare the machined stock with the final part:\ngouges in red, excess material in blue");

  // The toggle sits on the tool bar, which still fits the start-up window.
  std::cout << "tool bar " << app.frame->toolBar()->GetBestSize().x << " of " << app.frame->GetClientSize().x
            << " pixels\n";
  EXPECT_LE(app.frame->toolBar()->GetBestSize().x, app.frame->GetClientSize().x);

  // Without a part: both disabled, and a command that gets through changes nothing.
  EXPECT_FALSE(MenuEnabled(app));
  EXPECT_FALSE(ToolEnabled(app));
  app.command(KERFO_ID_COMPARE_PART);
  EXPECT_FALSE(page->comparisonShown);
  EXPECT_FALSE(MenuChecked(app));

  // With a part: enabled, not yet checked.
  ImportPlate(app);
  ASSERT_TRUE(page->partGeometry);
  EXPECT_TRUE(MenuEnabled(app));
  EXPECT_TRUE(ToolEnabled(app));
  EXPECT_FALSE(MenuChecked(app));
  EXPECT_FALSE(ToolChecked(app));

  // F9 from the keyboard.
  app.frame->Raise();
  app.frame->SetFocus();
  app.pump();
  wxUIActionSimulator keys;
  keys.Char(WXK_F9);
  const bool reached = app.runUntil([&] { return page->comparisonShown; }, 5);
  std::cout << (reached ? "F9 toggled the comparison\n" : "F9 did not reach the window; the menu command\n");
  if (!reached) app.command(KERFO_ID_COMPARE_PART); // without a window manager
  EXPECT_TRUE(page->comparisonShown);
  EXPECT_TRUE(MenuChecked(app));
  EXPECT_TRUE(ToolChecked(app));
  if (reached) {
    keys.Char(WXK_F9);
    EXPECT_TRUE(app.runUntil([&] { return !page->comparisonShown; }, 5)) << "F9 again turns it off";
    EXPECT_FALSE(ToolChecked(app));
    app.command(KERFO_ID_COMPARE_PART);
  }

  // The tool-bar toggle turns it off and on again, the menu item following.
  ClickToggle(app);
  EXPECT_FALSE(page->comparisonShown);
  EXPECT_FALSE(MenuChecked(app));
  ClickToggle(app);
  EXPECT_TRUE(page->comparisonShown);
  EXPECT_TRUE(MenuChecked(app));

  // A second page without a part: disabled there; the first keeps its comparison.
  WriteFile(app.dir.file("other.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  ASSERT_TRUE(app.frame->LoadNCFile(app.dir.file("other.nc")));
  KerfoSimulationClass *other = app.frame->CurrentPage;
  ASSERT_NE(other, page);
  EXPECT_FALSE(MenuEnabled(app));
  EXPECT_FALSE(ToolEnabled(app));
  EXPECT_FALSE(MenuChecked(app));
  EXPECT_FALSE(other->comparisonShown);
  app.frame->notebook()->SetSelection(app.frame->notebook()->GetPageIndex(page));
  app.pump();
  ASSERT_EQ(app.frame->CurrentPage, page);
  EXPECT_TRUE(MenuEnabled(app));
  EXPECT_TRUE(MenuChecked(app));
  EXPECT_TRUE(ToolChecked(app));
}

TEST(CompareWithPart, DeviationInTheStatusBarColouredStockAndSummaryWhenTheRunEnds) {
  AppFixture app;
  KerfoSimulationClass *page = StartSlot(app);
  ASSERT_TRUE(page && page->program);
  ImportPlate(app);

  // Off: a run as always, field 0 untouched, no summary.
  std::set<std::string> shown = RunToEnd(app);
  EXPECT_EQ(shown, std::set<std::string>{""});
  EXPECT_EQ(app.log().find("Comparison with the part"), std::string::npos);

  // On: the stock in colours (red over the slot, which cuts into the part).
  app.command(KERFO_ID_COMPARE_PART);
  ASSERT_TRUE(page->comparisonShown);
  auto *canvas = dynamic_cast<KerfoOGLClass *>(app.frame->display()->window());
  ASSERT_TRUE(canvas && canvas->page());
  uint64_t version = 0;
  EXPECT_TRUE(canvas->page()->stockColoring(&version));
  long red = -1;
  DisplayFrameHook() = [&] {
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    std::vector<unsigned char> rgb(static_cast<size_t>(canvas->clientWidth) * canvas->clientHeight * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, canvas->clientWidth, canvas->clientHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    red = 0;
    for (size_t k = 0; k + 2 < rgb.size(); k += 3)
      if (rgb[k] > rgb[k + 1] + 80 && rgb[k] > rgb[k + 2] + 80) ++red;
  };
  app.command(KERFO_ID_TOP_VIEW);
  canvas->Refresh();
  EXPECT_TRUE(app.runUntil([&] { return red >= 0; }, 10));
  DisplayFrameHook() = nullptr;
  EXPECT_GT(red, 100) << "the slot in red";

  // A run with it on: the deviation under the tool while running, the summary at the end.
  shown = RunToEnd(app);
  bool gouge = false, excess = false;
  for (const std::string &s : shown) {
    if (s.empty()) continue;
    EXPECT_EQ(s.rfind("Dev ", 0), 0u) << s;
    gouge = gouge || s.find("(gouge)") != std::string::npos;
    excess = excess || s.find("(excess)") != std::string::npos;
  }
  EXPECT_TRUE(gouge) << "the slot's floor lies 0.5 below the part";
  EXPECT_TRUE(excess) << "the top before the plunge lies 1.5 above it";
  EXPECT_EQ(StatusField(app, 0), "") << "a stopped page has no deviation";
  // The field had room for it: a tenth of the bar or more, against a sliver when off.
  wxStatusBar *bar = app.frame->GetStatusBar();
  wxRect field;
  ASSERT_TRUE(bar->GetFieldRect(0, field));
  EXPECT_GT(field.width, bar->GetClientSize().x / 10);
  const std::string log = app.log();
  EXPECT_NE(log.find("Comparison with the part (tolerance 0.01 MM): "), std::string::npos) << log;
  EXPECT_NE(log.find("gouge cells, deepest 0.5 MM"), std::string::npos) << log;
  EXPECT_NE(log.find("thickest 1.5 MM"), std::string::npos) << log;

  // Turned off, the field is cleared at the next status and no summary is written.
  app.command(KERFO_ID_COMPARE_PART);
  EXPECT_FALSE(page->comparisonShown);
  EXPECT_FALSE(canvas->page()->stockColoring(&version));
  const size_t summaries = std::count(log.begin(), log.end(), '\n');
  RunToEnd(app);
  const std::string after = app.log();
  EXPECT_EQ(after.find("Comparison with the part", log.size()), std::string::npos);
  EXPECT_GT(static_cast<size_t>(std::count(after.begin(), after.end(), '\n')), summaries);
  ASSERT_TRUE(bar->GetFieldRect(0, field));
  EXPECT_LT(field.width, bar->GetClientSize().x / 100);
  EXPECT_EQ(bar->GetStatusWidth(0), -1);
}

TEST(CompareWithPart, TurnedOnBeforeTheFirstRunSaysWhenItShows) {
  AppFixture app;
  KerfoSimulationClass *page = StartSlot(app);
  ASSERT_TRUE(page);
  ImportPlate(app);
  app.command(KERFO_ID_COMPARE_PART);
  EXPECT_TRUE(page->comparisonShown);
  EXPECT_NE(
      app.log().find("The comparison with the part shows once the stock is simulated: run the program.\n"),
      std::string::npos);
  app.command(KERFO_ID_COMPARE_PART);
  page->settings.NCZBuffer = false;
  app.command(KERFO_ID_COMPARE_PART);
  EXPECT_NE(app.log().find("The comparison with the part shows on the simulated stock: turn the Z buffer "
                           "simulation on (State > Simulation Parameters, NC Z-Buffer).\n"),
            std::string::npos);
}
