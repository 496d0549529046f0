// The viewer pane as the main window drives it: the frame rate in status field 3, the
// View menu's presets, imported geometry and the page the canvas draws.
#include "app/core/control_ids.h"
#include "app/display.h"
#include "app_test_util.h"
#include "kernel/geom_ops.h"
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
  GeomBBox box;
  ASSERT_TRUE(ObjectChainBBox(page->toolPathDisplay.get(), &box));
  // Where each preset shows the machine's axes on the screen (x right, y up, z towards
  // the viewer): the rows of the view's rotation.
  const double r = std::sqrt(0.5), s = std::sqrt(1.0 / 6), t = std::sqrt(1.0 / 3);
  const struct {
    const char *name;
    int id;
    double axes[3][3]; // machine X, Y, Z on the screen
  } rows[] = {
      {"top", KERFO_ID_TOP_VIEW, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"front", KERFO_ID_FRONT_VIEW, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
      {"right", KERFO_ID_RIGHT_VIEW, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
      {"isometric", KERFO_ID_ISOMETRIC_VIEW, {{r, -s, t}, {r, s, -t}, {0, 2 * s, t}}},
  };
  for (const auto &row : rows) {
    app.command(row.id);
    const double scale = MatScaleFactor(page->viewMatrix);
    ASSERT_GT(scale, 0) << row.name;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(page->viewMatrix[i][j] / scale, row.axes[i][j], 1e-9) << row.name << " " << i << j;
    // Fitted: the tool path's centre at the centre of the view.
    double centre[3], shown[3];
    for (int k = 0; k < 3; ++k) centre[k] = (box.min[k] + box.max[k]) / 2;
    MatTransformPoint(page->viewMatrix, centre, shown);
    EXPECT_NEAR(shown[0], 0, 1e-9) << row.name;
    EXPECT_NEAR(shown[1], 0, 1e-9) << row.name;
  }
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
