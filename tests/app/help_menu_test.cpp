// The Help menu: "Mouse and keys" and "G-code supported" in windows of their own, About
// with the build's version and date; pictures of them and of the main window in
// <build>/app_screenshots.
#include "app/core/build_info.h"
#include "app/core/control_ids.h"
#include "app/help_window.h"
#include "app_test_util.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <wx/aboutdlg.h>
#include <wx/html/htmlwin.h>

using namespace kerfo_test;

TEST(HelpMenu, MouseAndKeysAndGCodeSupportedPages) {
  AppFixture app;
  ASSERT_TRUE(app.startWith(kSlotProgram));
  const struct {
    int id;
    const char *title, *picture;
    std::vector<const char *> words; // as the page shows them
  } rows[] = {
      {KERFO_ID_HELP_MOUSE_KEYS,
       "Kerfo - Mouse and keys",
       "help_mouse_and_keys.png",
       {"Mouse wheel", "Zoom in (wheel forward)", "Orbit", "Pan", "Alt+N", "Ctrl+S", "Top View", "F5"}},
      {KERFO_ID_HELP_GCODE,
       "Kerfo - G-code supported",
       "help_gcode_supported.png",
       {"LinuxCNC 2.9", "G73, G74, G76, G81 - G89", "Cutter radius compensation", "Warned about", "Refused"}},
  };
  for (const auto &r : rows) {
    app.command(r.id);
    KerfoHelpWindow *window = app.frame->ShowHelpPage(r.id);
    ASSERT_TRUE(window) << r.title;
    EXPECT_TRUE(window->IsShown()) << r.title;
    EXPECT_EQ(KerfoFromWx(window->GetTitle()), r.title);
    const std::string text = KerfoFromWx(window->html()->ToText());
    for (const char *w : r.words) EXPECT_NE(text.find(w), std::string::npos) << r.title << ": " << w;
    // Pictures of the whole page: the window as tall as the screen, scrolled page by page.
    window->SetSize(0, 0, 760, 1000);
    window->Raise();
    Settle(app, 30);
    int pageStep = 0, lines = 0;
    window->html()->GetScrollPixelsPerUnit(nullptr, &pageStep);
    lines = window->html()->GetScrollRange(wxVERTICAL);
    const int perScreen = window->html()->GetClientSize().y / std::max(pageStep, 1);
    std::string picture = r.picture;
    for (int part = 0, top = 0; part < 4 && (part == 0 || top < lines); ++part, top += perScreen) {
      window->html()->Scroll(0, top);
      Settle(app, 20);
      const std::string name =
          part == 0 ? picture
                    : picture.substr(0, picture.size() - 4) + "_" + std::to_string(part + 1) + ".png";
      EXPECT_TRUE(SaveWindowPicture(window, ScreenshotFolder() + "/" + name)) << name;
    }
    // Closing hides it; the menu shows the same window again.
    window->Close();
    app.pump();
    EXPECT_FALSE(window->IsShown());
    EXPECT_EQ(app.frame->ShowHelpPage(r.id), window);
    window->Close();
    app.pump();
  }
}

TEST(HelpMenu, AboutTellsTheBuildsVersionAndDate) {
  const wxAboutDialogInfo info = KerfoMainFrame::AboutInfo();
  EXPECT_EQ(KerfoFromWx(info.GetVersion()), KerfoVersion());
  EXPECT_TRUE(info.GetDescription().Contains(KerfoSourceDate()));
  if (*KerfoRevision()) {
    EXPECT_TRUE(info.GetDescription().Contains(KerfoRevision()));
  }
  EXPECT_TRUE(info.GetCopyright().Contains(KerfoSourceDate()));
  EXPECT_FALSE(info.GetCopyright().Contains("2013"));
  EXPECT_FALSE(info.GetDescription().Contains("1.1.2012"));
}

// The main window with a real program from the corpus, in each preset view.
TEST(HelpMenu, PicturesOfTheMainWindowInEachView) {
  AppFixture app;
  app.copyFile(DataPath("gcode/camotics_heart.ngc"), "heart.ngc");
  app.dialogs.loadDialog();
  app.start({"heart.ngc"});
  ASSERT_TRUE(app.frame->CurrentPage && app.frame->CurrentPage->program);
  app.frame->Move(0, 0);
  app.frame->SetSize(1000, 800);
  app.frame->Raise();
  const struct {
    int id;
    const char *picture;
  } rows[] = {{KERFO_ID_ISOMETRIC_VIEW, "main_isometric.png"},
              {KERFO_ID_TOP_VIEW, "main_top.png"},
              {KERFO_ID_FRONT_VIEW, "main_front.png"},
              {KERFO_ID_RIGHT_VIEW, "main_right.png"}};
  for (const auto &r : rows) {
    app.command(r.id);
    Settle(app, 30);
    EXPECT_TRUE(SaveWindowPicture(app.frame, ScreenshotFolder() + "/" + r.picture)) << r.picture;
  }
}
