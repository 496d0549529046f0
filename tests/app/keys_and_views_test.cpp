// The keyboard and the mouse as a user drives them, through the display server: every
// menu key sends its command, the view's own keys fit the scene, the mouse wheel zooms
// about the pointer; the status bar follows the chosen page; Close NC File asks only
// about feeds lowered and not saved.
#include "app/core/control_ids.h"
#include "app/core/menus.h"
#include "app/display.h"
#include "app_test_util.h"
#include "kernel/matrix.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"
#include "view/camera.h"
#include "view/ogl_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <wx/accel.h>
#include <wx/aui/auibook.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

// Last: the X headers define macros (None, Status, Bool) that the toolkit's headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace kerfo_test;

namespace {

KerfoOGLClass *Canvas(AppFixture &app) {
  return dynamic_cast<KerfoOGLClass *>(app.frame->display()->window());
}

// The main window in front with the keyboard, as after a click on it.
void Focus(AppFixture &app) {
  app.frame->Raise();
  app.frame->SetFocus();
  Settle(app, 10);
}

// The slot program loaded, the window in front; its view.
KerfoOGLClass *StartWithTheView(AppFixture &app) {
  if (!app.startWith(kSlotProgram)) return nullptr;
  Focus(app);
  return Canvas(app);
}

// Every key the menus give, with the command it is for.
struct MenuKey {
  std::string key;
  int id;
};
std::vector<MenuKey> AllMenuKeys() {
  std::vector<MenuKey> keys;
  for (const MenuText &menu : MainMenus())
    for (const MenuItemText &item : menu.items)
      if (item.id && !MenuLabelKey(item.label).empty()) keys.push_back({MenuLabelKey(item.label), item.id});
  for (const ExtraMenuKey &extra : ExtraMenuKeys()) keys.push_back({extra.key, extra.id});
  return keys;
}

double ScaleOf(const GeomMatrix m) { return MatScaleFactor(m); }

} // namespace

// Each key is pressed on the keyboard of the display; the command it sends is caught
// before it runs (some open dialogs).
TEST(Keys, EveryMenuKeySendsItsCommand) {
  AppFixture app;
  ASSERT_TRUE(app.startWith(kSlotProgram));
  Focus(app);
  std::vector<int> sent;
  auto catchCommand = [&sent](wxCommandEvent &e) { sent.push_back(e.GetId()); };
  app.frame->Bind(wxEVT_MENU, catchCommand);
  wxUIActionSimulator keyboard;
  for (const MenuKey &k : AllMenuKeys()) {
    wxAcceleratorEntry entry;
    ASSERT_TRUE(entry.FromString(KerfoToWx(k.key))) << k.key;
    int modifiers = wxMOD_NONE;
    if (entry.GetFlags() & wxACCEL_ALT) modifiers |= wxMOD_ALT;
    if (entry.GetFlags() & wxACCEL_CTRL) modifiers |= wxMOD_CONTROL;
    if (entry.GetFlags() & wxACCEL_SHIFT) modifiers |= wxMOD_SHIFT;
    sent.clear();
    keyboard.Char(entry.GetKeyCode(), modifiers);
    app.runUntil([&] { return !sent.empty(); }, 3);
    Settle(app, 3);
    // A command that cannot run now (Compare with Part without a part) is greyed out:
    // its key does nothing.
    const bool enabled = app.frame->GetMenuBar()->IsEnabled(k.id);
    EXPECT_EQ(sent, enabled ? std::vector<int>{k.id} : std::vector<int>{}) << k.key;
  }
  app.frame->Unbind(wxEVT_MENU, catchCommand);
}

// After a click on the view, F and Home fit the program into it again (Autoscale), + and
// - zoom; keys pressed on the display's keyboard.
TEST(Keys, TheViewFitsOnFAndHome) {
  AppFixture app;
  KerfoOGLClass *canvas = StartWithTheView(app);
  ASSERT_TRUE(canvas);
  app.command(KERFO_ID_ISOMETRIC_VIEW);
  GeomMatrix fitted;
  MatCopy(Camera().ViewMatrix, fitted);
  wxUIActionSimulator user;
  const wxPoint centre = canvas->ClientToScreen(wxPoint(canvas->clientWidth / 2, canvas->clientHeight / 2));
  user.MouseMove(centre);
  user.MouseClick();
  Settle(app, 10);
  ASSERT_TRUE(canvas->HasFocus()) << "a click gives the view the keyboard";
  for (int key : {int('f'), int(WXK_HOME)}) {
    PanView(40, -25, 500);
    ZoomViewAt(3, 0.2, 0.1);
    ASSERT_GT(std::fabs(ScaleOf(Camera().ViewMatrix) / ScaleOf(fitted) - 1), 0.5);
    user.Char(key);
    app.runUntil([&] { return std::fabs(ScaleOf(Camera().ViewMatrix) / ScaleOf(fitted) - 1) < 1e-9; }, 3);
    double largest = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        largest = std::max(largest, std::fabs(Camera().ViewMatrix[i][j] - fitted[i][j]));
    EXPECT_LT(largest, 1e-9) << key;
  }
  user.Char('+');
  app.runUntil([&] { return ScaleOf(Camera().ViewMatrix) > ScaleOf(fitted) * 1.1; }, 3);
  EXPECT_NEAR(ScaleOf(Camera().ViewMatrix) / ScaleOf(fitted), 1.2, 1e-9);
}

// The wheel turned with the pointer over a point of the view: the display server's own
// wheel buttons, as a mouse sends them. The point under the pointer stays there.
TEST(Mouse, TheWheelZoomsAboutThePointer) {
  AppFixture app;
  KerfoOGLClass *canvas = StartWithTheView(app);
  ASSERT_TRUE(canvas);
  Display *display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  const struct {
    const char *name;
    double fx, fy;   // where in the view, as fractions of its size
    unsigned button; // 4 forward (zoom in), 5 back
  } rows[] = {{"forward, left of centre", 0.3, 0.4, 4},
              {"forward, lower right", 0.8, 0.85, 4},
              {"back, upper left", 0.15, 0.2, 5}};
  for (const auto &r : rows) {
    const int x = static_cast<int>(canvas->clientWidth * r.fx),
              y = static_cast<int>(canvas->clientHeight * r.fy);
    const wxPoint screen = canvas->ClientToScreen(wxPoint(x, y));
    XTestFakeMotionEvent(display, -1, screen.x, screen.y, 0);
    XFlush(display);
    Settle(app, 5);
    UpdateFrameMatrix(2);
    double nx, ny;
    canvas->ScreenToNormalized(x, y, &nx, &ny);
    const double onScreen[3] = {nx, ny, 0};
    double under[3];
    MatTransformPoint(Camera().InverseFrameMatrix, onScreen, under);
    const double scale = ScaleOf(Camera().ViewMatrix);
    XTestFakeButtonEvent(display, r.button, True, 0);
    XTestFakeButtonEvent(display, r.button, False, 0);
    XFlush(display);
    ASSERT_TRUE(app.runUntil([&] { return ScaleOf(Camera().ViewMatrix) != scale; }, 5)) << r.name;
    Settle(app, 5);
    const double ratio = ScaleOf(Camera().ViewMatrix) / scale;
    EXPECT_GT(r.button == 4 ? ratio : 1 / ratio, 1.01) << r.name << ": zoomed " << ratio;
    UpdateFrameMatrix(2);
    double shown[3];
    MatTransformPoint(Camera().FrameMatrix, under, shown);
    EXPECT_NEAR(shown[0], nx, 1e-9) << r.name;
    EXPECT_NEAR(shown[1], ny, 1e-9) << r.name;
  }
  XCloseDisplay(display);
}

// The status bar shows the chosen page's own state, also right after a tab switch: a
// page whose run has ended keeps its last position; another page shows its own.
TEST(StatusBar, FollowsTheChosenTab) {
  AppFixture app;
  WriteFile(app.dir.file("a.nc"), kSlotProgram);
  WriteFile(app.dir.file("b.nc"), LongProgram());
  WriteFile(app.dir.file("b_kerfo.cfg"), "SimMode \"SimStep\"\nSimFixedStep 0.25\n");
  app.dialogs.loadDialog();
  app.dialogs.loadDialog();
  app.start({"a.nc", "b.nc"});
  wxAuiNotebook *book = app.frame->notebook();
  wxStatusBar *bar = app.frame->GetStatusBar();
  std::vector<KerfoSimulationClass *> pages = app.frame->pages();
  ASSERT_EQ(pages.size(), 2u);
  KerfoSimulationClass *a = pages[0], *b = pages[1];

  book->SetSelection(1);
  app.pump();
  ASSERT_EQ(app.frame->CurrentPage, a);
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return a->runState == SIM_STOPPED; }));
  app.pump();
  const wxString aPosition = bar->GetStatusText(1), aTool = bar->GetStatusText(2);
  EXPECT_TRUE(aPosition.Contains("(Run)") || aPosition.Contains("(Stop)")) << aPosition;
  EXPECT_EQ(KerfoFromWx(aTool), a->statusToolText());

  book->SetSelection(2);
  app.pump();
  ASSERT_EQ(app.frame->CurrentPage, b);
  EXPECT_EQ(KerfoFromWx(bar->GetStatusText(1)), b->statusPositionText());
  EXPECT_NE(bar->GetStatusText(1), aPosition);
  EXPECT_EQ(KerfoFromWx(bar->GetStatusText(2)), b->statusToolText());
  EXPECT_NE(bar->GetStatusText(2), aTool) << "b simulates in steps of 0.25";
  EXPECT_EQ(KerfoFromWx(app.frame->lineText()->GetValue()), "") << "b has not moved";

  book->SetSelection(1);
  app.pump();
  EXPECT_EQ(bar->GetStatusText(1), aPosition);
  EXPECT_EQ(bar->GetStatusText(2), aTool);
  EXPECT_EQ(KerfoFromWx(app.frame->lineText()->GetValue()), a->currentMotionText());
  EXPECT_EQ(app.frame->GetTitle(), "Kerfo - a.nc");
}

// Close NC File asks only when the simulation lowered feeds that were not saved since;
// No keeps the page.
TEST(CloseNCFile, AsksOnlyAboutUnsavedLoweredFeeds) {
  AppFixture app;
  const std::string lowering = "NCZBuffer TRUE\nNCZBufferRes 200\nUpdateFeedRate TRUE\nMaxRemoveRate 1.0\n"
                               "SimMode \"SimStep\"\nSimFixedStep 0.1\n";
  for (const char *name : {"keep.nc", "a.nc", "b.nc"}) WriteFile(app.dir.file(name), kSlotProgram);
  WriteFile(app.dir.file("a_kerfo.cfg"), lowering);
  WriteFile(app.dir.file("b_kerfo.cfg"), lowering);
  for (int k = 0; k < 3; ++k) app.dialogs.loadDialog();
  app.start({"keep.nc", "a.nc", "b.nc"});
  wxAuiNotebook *book = app.frame->notebook();
  auto runToEnd = [&](int index) {
    book->SetSelection(index);
    app.pump();
    app.command(KERFO_ID_RUN_FORWARD);
    ASSERT_TRUE(app.runUntil([&] { return app.frame->CurrentPage->runState == SIM_STOPPED; }));
    ASSERT_TRUE(app.frame->CurrentPage->feedsUnsaved()) << app.log();
  };

  // b: lowered feeds, not saved. No keeps it, Yes closes it.
  runToEnd(3);
  app.dialogs.no();
  app.command(KERFO_ID_CLOSE_NC);
  EXPECT_EQ(app.dialogs.shown.back(), "Warning: Close b.nc? Unsaved changes to feeds will be lost.");
  ASSERT_EQ(book->GetPageCount(), 4u);
  app.dialogs.yes();
  app.command(KERFO_ID_CLOSE_NC);
  ASSERT_EQ(book->GetPageCount(), 3u);

  // a: lowered feeds, then saved: closed without a question.
  runToEnd(2);
  app.dialogs.file(app.dir.file("a_lowered.nc"));
  app.command(KERFO_ID_SAVE_NC);
  EXPECT_FALSE(app.frame->CurrentPage->feedsUnsaved());
  const size_t asked = app.dialogs.shown.size();
  book->SetSelection(2);
  app.command(KERFO_ID_CLOSE_NC);
  EXPECT_EQ(app.dialogs.shown.size(), asked);
  EXPECT_EQ(book->GetPageCount(), 2u);
  EXPECT_EQ(app.dialogs.pending(), 0u);
}
