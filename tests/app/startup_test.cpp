// Start-up: the sequence with no files, with NC files and geometry on the command line,
// refused arguments, and the GUI configuration file written on exit and read back.
#include "app/core/build_info.h"
#include "app/core/control_ids.h"
#include "app/core/gui_settings.h"
#include "app/messages.h"
#include "app_test_util.h"
#include "kernel/geom_object.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>
#include <wx/aui/auibook.h>
#include <wx/uiaction.h>

using namespace kerfo_test;

namespace {

// Everything written to the standard error stream while alive.
class StderrCapture {
public:
  explicit StderrCapture(const std::string &path) : path_(path) {
    fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return ReadFile(path_);
  }

private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

std::string Caption(wxAuiNotebook *book, size_t index) { return KerfoFromWx(book->GetPageText(index)); }

} // namespace

TEST(StartUp, WithoutFilesShowsOneEmptyPage) {
  AppFixture app;
  StderrCapture err(app.dir.file("stderr.txt"));
  app.start();
  // A first start (no configuration file, nothing wrong) prints nothing; the log says
  // that the built-in settings are used.
  EXPECT_EQ(err.text(), "");
  EXPECT_NE(app.log().find("No config file for \"" + app.dir.file("kerfo") +
                           "\": the built-in settings are used.\n"),
            std::string::npos)
      << app.log();
  wxAuiNotebook *book = app.frame->notebook();
  ASSERT_EQ(book->GetPageCount(), 2u);
  EXPECT_EQ(Caption(book, 0), "Info");
  EXPECT_EQ(Caption(book, 1), "empty.nc");
  EXPECT_EQ(book->GetSelection(), 1);
  ASSERT_TRUE(app.frame->CurrentPage);
  EXPECT_TRUE(app.frame->CurrentPage->isPlaceholder());
  EXPECT_NE(app.log().find("Welcome to Kerfo Ver. " + KerfoVersionLine() + "\n"), std::string::npos);
  EXPECT_EQ(app.log().find("Failed to load config file"), std::string::npos);
  EXPECT_EQ(app.frame->GetTitle(), "Kerfo - empty.nc");
  // Window names the layout and tests rely on.
  EXPECT_EQ(app.frame->GetName(), "frame");
  EXPECT_TRUE(app.frame->FindWindow("slider"));
  EXPECT_TRUE(app.frame->FindWindow("KerfoOGLClass"));
  EXPECT_EQ(app.frame->GetStatusBar()->GetFieldsCount(), 4);
}

// The help of the menu item under the mouse shows in status field 2; a tool under the
// mouse writes no field (it has its tool tip), so the deviation a comparison shows in
// field 0 stays.
TEST(StartUp, MenuHelpShowsInStatusField2) {
  AppFixture app;
  app.start();
  wxStatusBar *bar = app.frame->GetStatusBar();
  wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, KERFO_ID_LOAD_NC);
  app.frame->GetEventHandler()->ProcessEvent(highlight);
  EXPECT_EQ(bar->GetStatusText(2), "Load NC file to simulate");
  auto *tools = dynamic_cast<wxToolBar *>(app.frame->FindWindow("toolbar"));
  ASSERT_TRUE(tools);
  bar->SetStatusText("-0.0123", 0);
  tools->OnMouseEnter(KERFO_ID_RUN_FORWARD);
  EXPECT_EQ(bar->GetStatusText(0), "-0.0123");
  tools->OnMouseEnter(wxID_ANY);
  EXPECT_EQ(bar->GetStatusText(0), "-0.0123");
  EXPECT_EQ(bar->GetStatusText(2), "Load NC file to simulate");
}

TEST(StartUp, TwoNCFilesOnTheCommandLine) {
  AppFixture app;
  WriteFile(app.dir.file("first.nc"), kSlotProgram);
  WriteFile(app.dir.file("second.gcode"), kSlotProgram);
  app.dialogs.loadDialog();
  app.dialogs.loadDialog();
  app.start({"first.nc", "second.gcode"});
  wxAuiNotebook *book = app.frame->notebook();
  ASSERT_EQ(book->GetPageCount(), 3u);
  EXPECT_EQ(Caption(book, 1), "first.nc");
  EXPECT_EQ(Caption(book, 2), "second.gcode");
  ASSERT_TRUE(app.frame->CurrentPage);
  EXPECT_EQ(app.frame->CurrentPage->baseName(), "second.gcode");
  EXPECT_TRUE(app.frame->CurrentPage->program);
  EXPECT_EQ(app.frame->recentFiles(),
            (std::vector<std::string>{app.dir.file("second.gcode"), app.dir.file("first.nc")}));
  EXPECT_EQ(app.dialogs.pending(), 0u);
}

TEST(StartUp, RefusedArgumentsAndGeometry) {
  struct Row {
    const char *name, *file;
    bool exists;
    const char *message;
  } rows[] = {
      {"missing, no extension", "noext", false, "Failed to load file \"noext\": no such file.\n"},
      {"no extension", "O1001", true, "Failed to load file \"O1001\": its name has no extension (G-code"},
      {"unknown extension", "part.xyz", true,
       "Failed to load file \"part.xyz\": \".xyz\" is neither a G-code nor a geometry file extension"},
      {"missing geometry", "missing.otd", false, "Failed to read geometry file \"missing.otd\".\n"},
  };
  for (const Row &row : rows) {
    AppFixture app;
    if (row.exists) WriteFile(app.dir.file(row.file), kSlotProgram);
    app.start({row.file});
    EXPECT_NE(app.log().find(row.message), std::string::npos) << row.name << "\n" << app.log();
    EXPECT_EQ(app.frame->notebook()->GetPageCount(), 2u) << row.name;
    EXPECT_EQ(app.frame->notebook()->GetSelection(), 0) << row.name << ": the log, which says why, in view";
  }
}

TEST(StartUp, OnlyTheLastGeometryFileRemains) {
  AppFixture app;
  WriteFile(app.dir.file("a.otd"), "[OBJECT A [POINT 1 0 0]]\n");
  WriteFile(app.dir.file("b.otd"), "[OBJECT B [POINT 0 1 0]]\n");
  app.start({"a.otd", "b.otd"});
  ASSERT_TRUE(app.frame->CurrentPage);
  ASSERT_TRUE(app.frame->CurrentPage->otherGeometry);
  EXPECT_STREQ(app.frame->CurrentPage->otherGeometry->name, "B");
}

TEST(StartUp, ExitWithAltXWritesTheGuiConfiguration) {
  AppFixture app;
  WriteFile(app.dir.file("first.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.start({"first.nc"});
  app.frame->Raise();
  app.frame->SetFocus();
  app.pump();
  const std::string config = app.dir.file("KerfoGui.cfg");
  EXPECT_EQ(app.frame->guiConfigPath(), config);
  // A file dialog may change the current folder: the file still goes where it was.
  std::filesystem::create_directory(app.dir.file("elsewhere"));
  std::filesystem::current_path(app.dir.file("elsewhere"));
  wxUIActionSimulator keys;
  keys.Char('x', wxMOD_ALT);
  bool gone = app.runUntil([&] { return std::filesystem::exists(config); }, 10);
  std::cout << (gone ? "Alt-X closed the window\n" : "Alt-X did not reach the window; File > Exit\n");
  if (!gone) {
    // Without a window manager the key may not reach the frame: the menu command then.
    ASSERT_TRUE(app.exit());
  } else {
    app.frame = nullptr;
    app.pump();
  }
  ASSERT_TRUE(std::filesystem::exists(config));
  GuiSettings g;
  ASSERT_TRUE(ReadGuiSettings(config, g));
  EXPECT_EQ(g.RcntFileNames, (std::vector<std::string>{app.dir.file("first.nc")}));
  int w = 0, h = 0;
  EXPECT_TRUE(ParseIntPair(g.MainWinSize, &w, &h));
  EXPECT_GT(w, 0);
  EXPECT_FALSE(g.WinState.empty());
}
