// The viewer pane as the main window drives it: the frame rate in status field 3, the
// View menu's presets, imported geometry and the page the canvas draws.
#include "app/core/control_ids.h"
#include "app/display.h"
#include "app_test_util.h"
#include "kernel/matrix.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"
#include "view/ogl_canvas.h"

#include <gtest/gtest.h>

#include <cmath>

#include <wx/aui/auibook.h>
#include <wx/statusbr.h>

using namespace kerfo_test;

namespace {

KerfoOGLClass *Canvas(AppFixture &app) {
  return dynamic_cast<KerfoOGLClass *>(app.frame->display()->window());
}

} // namespace

TEST(DisplayPane, PaintsTheCurrentPageAndShowsTheFrameRate) {
  AppFixture app;
  WriteFile(app.dir.file("slot.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.start({"slot.nc"});
  KerfoOGLClass *canvas = Canvas(app);
  ASSERT_TRUE(canvas);
  ASSERT_TRUE(canvas->page());
  EXPECT_EQ(canvas->page()->toolPathDisplay(), app.frame->CurrentPage->toolPathDisplay.get());
  canvas->Refresh();
  ASSERT_TRUE(app.runUntil([&] { return app.frame->GetStatusBar()->GetStatusText(3).Contains("FPS"); }, 10));
  EXPECT_TRUE(app.frame->GetStatusBar()->GetStatusText(3).Contains("Polys"));
}

TEST(DisplayPane, ViewPresetsChangeThePagesView) {
  AppFixture app;
  WriteFile(app.dir.file("slot.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.start({"slot.nc"});
  KerfoSimulationClass *page = app.frame->CurrentPage;
  GeomMatrix up, front;
  app.command(KERFO_ID_UP_VIEW);
  MatCopy(page->viewMatrix, up);
  app.command(KERFO_ID_FRONT_VIEW);
  MatCopy(page->viewMatrix, front);
  // The front view has no rotation: x stays along x.
  EXPECT_GT(front[0][0], 0);
  EXPECT_NEAR(front[0][1], 0, 1e-9);
  EXPECT_FALSE(MatIsIdentity(up, 1e-9));
  bool differ = false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) differ = differ || std::fabs(up[r][c] - front[r][c]) > 1e-6;
  EXPECT_TRUE(differ);
}

TEST(DisplayPane, ImportedPartIsDrawnWithThePage) {
  AppFixture app;
  WriteFile(app.dir.file("slot.nc"), kSlotProgram);
  WriteFile(app.dir.file("part.otd"), "[OBJECT PART [POINT 1 2 3]]\n");
  app.dialogs.loadDialog();
  app.start({"slot.nc"});
  app.dialogs.file(app.dir.file("part.otd"));
  app.command(KERFO_ID_IMPORT_PART);
  ASSERT_TRUE(app.frame->CurrentPage->partGeometry);
  EXPECT_EQ(Canvas(app)->page()->partGeometry(), app.frame->CurrentPage->partGeometry.get());
  // A file that cannot be read leaves the part as it was.
  GeomObject *before = app.frame->CurrentPage->partGeometry.get();
  app.dialogs.file(app.dir.file("missing.otd"));
  app.command(KERFO_ID_IMPORT_PART);
  EXPECT_EQ(app.frame->CurrentPage->partGeometry.get(), before);
  EXPECT_NE(app.log().find("Failed to read geometry file \"" + app.dir.file("missing.otd") + "\".\n"),
            std::string::npos);
}
