// Opening G-code programs by every common extension: from the command line, the Open
// dialog (whose first filter shows every G-code file), drag and drop and the recent
// files; files that cannot be loaded say why; "kerfo --help" answers without a window.
#include "app/core/control_ids.h"
#include "app/core/file_filters.h"
#include "app/drop_target.h"
#include "app_test_util.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <wx/aui/auibook.h>
#include <wx/filedlg.h>

using namespace kerfo_test;

namespace {

std::vector<std::string> Captions(KerfoMainFrame *frame) {
  std::vector<std::string> captions;
  for (KerfoSimulationClass *page : frame->pages()) captions.push_back(KerfoFromWx(page->baseName()));
  return captions;
}

// Answers the Open dialog with `path` after looking at what it offers: the G-code filter
// first and chosen, "All files" last.
void OpenThroughTheDialog(AppFixture &app, const std::string &path, bool loadDialog = true) {
  app.dialogs.push([path](wxDialog *dialog) {
    auto *files = dynamic_cast<wxFileDialog *>(dialog);
    EXPECT_TRUE(files) << "not a file dialog";
    if (!files) return int(wxID_CANCEL);
    const std::string wildcard = KerfoFromWx(files->GetWildcard());
    EXPECT_EQ(wildcard, NCFileWildcard());
    EXPECT_EQ(wildcard.rfind("G-code files (*.nc *.ngc *.gcode *.gc *.tap *.cnc *.txt", 0), 0u) << wildcard;
    EXPECT_EQ(files->GetFilterIndex(), 0) << "every G-code file is the default filter";
    files->SetPath(KerfoToWx(path));
    return int(wxID_OK);
  });
  if (loadDialog) app.dialogs.loadDialog();
  app.command(KERFO_ID_LOAD_NC);
}

} // namespace

TEST(OpenFiles, EveryGCodeExtensionFromTheCommandLine) {
  AppFixture app;
  std::vector<std::string> names;
  for (const char *ext : GCodeExtensions()) names.push_back(std::string("part.") + ext);
  names.push_back("SHOP.TAP"); // upper case, as some controls write them
  for (const std::string &name : names) {
    WriteFile(app.dir.file(name), kSlotProgram);
    app.dialogs.loadDialog();
  }
  app.start(names);
  EXPECT_EQ(Captions(app.frame), names);
  const std::vector<KerfoSimulationClass *> pages = app.frame->pages();
  ASSERT_TRUE(pages[0]->program);
  for (KerfoSimulationClass *page : pages) {
    ASSERT_TRUE(page->program) << KerfoFromWx(page->baseName());
    EXPECT_GT(page->program->moves.size(), 0u);
    EXPECT_EQ(page->program->moves.size(), pages[0]->program->moves.size()) << KerfoFromWx(page->baseName());
  }
  EXPECT_EQ(app.dialogs.pending(), 0u);
  EXPECT_EQ(app.log().find("Failed"), std::string::npos) << app.log();
}

TEST(OpenFiles, NgcTapAndTxtThroughTheOpenDialogAndAnyNameWithAllFiles) {
  AppFixture app;
  app.start();
  const std::vector<std::string> names = {"pocket.ngc", "contour.tap", "drill.txt", "O1001"};
  for (const std::string &name : names) {
    WriteFile(app.dir.file(name), kSlotProgram);
    OpenThroughTheDialog(app, app.dir.file(name));
  }
  EXPECT_EQ(Captions(app.frame), names) << "the start-up page went with the first file";
  ASSERT_TRUE(app.frame->CurrentPage);
  EXPECT_EQ(KerfoFromWx(app.frame->CurrentPage->baseName()), "O1001");
  EXPECT_EQ(app.dialogs.pending(), 0u);
}

TEST(OpenFiles, DroppedAndRecentFiles) {
  AppFixture app;
  app.start();
  const std::string tap = app.dir.file("face.tap"), ngc = app.dir.file("slot.ngc");
  WriteFile(tap, kSlotProgram);
  WriteFile(ngc, kSlotProgram);
  KerfoDnDFileClass target(app.frame);
  wxArrayString dropped;
  dropped.Add(KerfoToWx(tap));
  dropped.Add(KerfoToWx(ngc));
  app.dialogs.loadDialog();
  app.dialogs.loadDialog();
  EXPECT_TRUE(target.OnDropFiles(10, 10, dropped));
  EXPECT_EQ(Captions(app.frame), (std::vector<std::string>{"face.tap", "slot.ngc"}));
  ASSERT_EQ(app.frame->recentFiles(), (std::vector<std::string>{ngc, tap}));
  // The recent list opens them again.
  app.dialogs.loadDialog();
  app.command(KERFO_ID_RECENT_FILE_1 + 1);
  EXPECT_EQ(Captions(app.frame), (std::vector<std::string>{"face.tap", "slot.ngc", "face.tap"}));
  EXPECT_EQ(app.dialogs.pending(), 0u);
}

// Each refusal says why, in a warning box and in the log; nothing is left behind.
TEST(OpenFiles, AFileThatCannotBeLoadedSaysWhy) {
  AppFixture app;
  app.start();
  WriteFile(app.dir.file("photo.nc"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  WriteFile(app.dir.file("notes.txt"), "Fixture: vise, jaws 6 mm\n(no program here)\nM2\n");
  std::filesystem::create_directory(app.dir.file("folder.ngc"));
  const struct {
    const char *name, *file;
    bool loadDialog; // the load set-up is asked for before the reading fails
    const char *why;
  } rows[] = {
      {"not found", "missing.ngc", false, "Failed to read file \"%s\": no such file."},
      {"a folder", "folder.ngc", false, "Failed to read file \"%s\": it is a folder, not a file."},
      {"binary", "photo.nc", false, "Failed to load file \"%s\": it holds binary data, not G-code text."},
      {"no moves", "notes.txt", true, "Failed to load file \"%s\": it makes no move - no G-code motion"},
  };
  for (const auto &r : rows) {
    const std::string path = app.dir.file(r.file);
    std::string why = r.why;
    why.replace(why.find("%s"), 2, path);
    app.dialogs.file(path);
    if (r.loadDialog) app.dialogs.loadDialog();
    app.dialogs.ok(); // the warning box
    app.command(KERFO_ID_LOAD_NC);
    EXPECT_EQ(app.dialogs.pending(), 0u) << r.name;
    ASSERT_FALSE(app.dialogs.shown.empty());
    EXPECT_EQ(app.dialogs.shown.back().rfind("Warning: " + why, 0), 0u)
        << r.name << ": " << app.dialogs.shown.back();
    EXPECT_NE(app.log().find(why), std::string::npos) << r.name << "\n" << app.log();
    EXPECT_EQ(Captions(app.frame), (std::vector<std::string>{"empty.nc"})) << r.name;
  }
}

// "kerfo --help" and "--version" answer on the standard output and end: no window opens,
// so they work without any display.
TEST(OpenFiles, HelpAndVersionWithoutAWindow) {
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0 && std::string(*e).rfind("WAYLAND_DISPLAY=", 0) != 0)
      environment.push_back(*e);
  const ProcessResult help = RunProcess({KERFO_APP, "--help"}, 30, &environment);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_FALSE(help.timedOut);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: kerfo [OPTION]... [FILE]...\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("-g FILE"), std::string::npos);
  const ProcessResult version = RunProcess({KERFO_APP, "-m", "--version"}, 30, &environment);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind("kerfo ", 0), 0u) << version.out;
}
