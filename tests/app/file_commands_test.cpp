// The File menu through its commands and file dialogs: loading, recent files, closing
// pages, saving the program, the stock and the tool path, and what happens when a file
// cannot be written.
#include "app/core/control_ids.h"
#include "app/stock_export_dialog.h"
#include "app_test_util.h"
#include "nc/program.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/radiobox.h>

using namespace kerfo_test;

namespace {

// The labels of the File menu's recent-file items.
std::vector<std::string> RecentItems(KerfoMainFrame *frame) {
  std::vector<std::string> labels;
  for (int id = KERFO_ID_RECENT_FILE_1; id <= KERFO_ID_RECENT_FILE_5; ++id)
    if (wxMenuItem *item = frame->fileMenu()->FindItem(id))
      labels.push_back(KerfoFromWx(item->GetItemLabel()));
  return labels;
}

// Loads `path` through File > Load NC File and its dialogs.
void LoadThroughMenu(AppFixture &app, const std::string &path) {
  app.dialogs.file(path);
  app.dialogs.loadDialog();
  app.command(KERFO_ID_LOAD_NC);
}

} // namespace

TEST(FileCommands, ASixthFileDropsTheOldestRecentEntry) {
  AppFixture app;
  app.start();
  std::vector<std::string> files;
  for (int k = 1; k <= 6; ++k) {
    files.push_back(app.dir.file("part" + std::to_string(k) + ".nc"));
    WriteFile(files.back(), kSlotProgram);
    LoadThroughMenu(app, files.back());
  }
  EXPECT_EQ(app.dialogs.pending(), 0u);
  EXPECT_EQ(app.frame->notebook()->GetPageCount(), 7u); // Info and six files; the start-up page went
  EXPECT_EQ(RecentItems(app.frame),
            (std::vector<std::string>{files[5], files[4], files[3], files[2], files[1]}));
  // Loading a file again keeps the list as it is.
  LoadThroughMenu(app, files[3]);
  EXPECT_EQ(RecentItems(app.frame),
            (std::vector<std::string>{files[5], files[4], files[3], files[2], files[1]}));
}

TEST(FileCommands, ADeletedRecentFileIsReportedAndRemoved) {
  AppFixture app;
  const std::string a = app.dir.file("a.nc"), b = app.dir.file("b.nc");
  WriteFile(a, kSlotProgram);
  WriteFile(b, kSlotProgram);
  app.dialogs.loadDialog();
  app.dialogs.loadDialog();
  app.start({a, b});
  ASSERT_EQ(RecentItems(app.frame), (std::vector<std::string>{b, a}));
  std::filesystem::remove(a);
  app.dialogs.ok(); // the warning box
  app.command(KERFO_ID_RECENT_FILE_1 + 1);
  ASSERT_EQ(app.dialogs.shown.size(), 3u);
  EXPECT_EQ(app.dialogs.shown[2], "Warning: Failed to read file \"" + a + "\": no such file.");
  EXPECT_NE(app.log().find("Failed to read file \"" + a + "\": no such file.\n"), std::string::npos);
  EXPECT_EQ(RecentItems(app.frame), (std::vector<std::string>{b}));
  EXPECT_EQ(app.frame->notebook()->GetPageCount(), 3u);
}

TEST(FileCommands, ClosingPages) {
  AppFixture app;
  WriteFile(app.dir.file("a.nc"), kSlotProgram);
  WriteFile(app.dir.file("b.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.start({"a.nc"});
  wxAuiNotebook *book = app.frame->notebook();
  // The only NC page stays.
  book->SetSelection(1);
  app.command(KERFO_ID_CLOSE_NC);
  EXPECT_NE(app.log().find("Cannot delete last NC simulation file\n"), std::string::npos);
  EXPECT_EQ(book->GetPageCount(), 2u);
  // "Info" is never closed.
  book->SetSelection(0);
  app.command(KERFO_ID_CLOSE_NC);
  EXPECT_NE(app.log().find("Cannot delete \"Info\" page\n"), std::string::npos);
  EXPECT_EQ(book->GetPageCount(), 2u);
  // With two pages the selected one goes; nothing unsaved, so nothing is asked.
  LoadThroughMenu(app, app.dir.file("b.nc"));
  ASSERT_EQ(book->GetPageCount(), 3u);
  book->SetSelection(2);
  const size_t dialogs = app.dialogs.shown.size();
  app.command(KERFO_ID_CLOSE_NC);
  EXPECT_EQ(app.dialogs.shown.size(), dialogs);
  ASSERT_EQ(book->GetPageCount(), 2u);
  ASSERT_TRUE(app.frame->CurrentPage);
  EXPECT_EQ(app.frame->CurrentPage->baseName(), "a.nc");
  EXPECT_EQ(app.frame->GetTitle(), "Kerfo - a.nc");
}

TEST(FileCommands, AUsersOwnEmptyNcIsKept) {
  AppFixture app;
  WriteFile(app.dir.file("empty.nc"), kSlotProgram);
  WriteFile(app.dir.file("other.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.dialogs.loadDialog();
  app.start({"empty.nc", "other.nc"});
  wxAuiNotebook *book = app.frame->notebook();
  ASSERT_EQ(book->GetPageCount(), 3u);
  EXPECT_EQ(KerfoFromWx(book->GetPageText(1)), "empty.nc");
  auto *page = dynamic_cast<KerfoSimulationClass *>(book->GetPage(1));
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->isPlaceholder());
  EXPECT_TRUE(page->program);
}

TEST(FileCommands, LoadSetupDialogSettingsAreWrittenOnOK) {
  AppFixture app;
  WriteFile(app.dir.file("a.nc"), kSlotProgram);
  WriteFile(app.dir.file("b.nc"), kSlotProgram);
  WriteFile(app.dir.file("b_kerfo.cfg"), "Units \"In\"\n");
  app.dialogs.loadDialog([](wxDialog *dialog) {
    auto *box = dynamic_cast<wxCheckBox *>(dialog->FindWindow(KERFO_ID_REVERSE_Z));
    ASSERT_TRUE(box);
    box->SetValue(true);
    wxCommandEvent click(wxEVT_CHECKBOX, KERFO_ID_REVERSE_Z);
    click.SetInt(1);
    click.SetEventObject(box);
    box->ProcessWindowEvent(click);
  });
  app.dialogs.loadDialog([](wxDialog *dialog) {
    auto *units = dynamic_cast<wxComboBox *>(dialog->FindWindow(KERFO_ID_UNITS));
    ASSERT_TRUE(units);
    EXPECT_EQ(units->GetValue(), "In");
  });
  app.start({"a.nc", "b.nc"});
  const std::string written = ReadFile(app.dir.file("a_kerfo.cfg"));
  EXPECT_NE(written.find("ReverseZDir\tTRUE"), std::string::npos) << written;
  // Nothing changed in the second dialog: its file stays as it was.
  EXPECT_EQ(ReadFile(app.dir.file("b_kerfo.cfg")), "Units \"In\"\n");
  // The parser saw the reversed Z: the slot's depth is now above zero.
  auto *a = dynamic_cast<KerfoSimulationClass *>(app.frame->notebook()->GetPage(1));
  ASSERT_TRUE(a && a->program);
  ASSERT_EQ(a->program->moves.size(), 6u);
  EXPECT_EQ(a->program->moves[2].line, 3) << "line 4, G1 Z-2";
  EXPECT_DOUBLE_EQ(a->program->moves[2].end.z, 2);
}

TEST(FileCommands, SaveZBufferAndExportToolPath) {
  AppFixture app;
  WriteFile(app.dir.file("slot.nc"), kSlotProgram);
  WriteFile(app.dir.file("slot_kerfo.cfg"), "NCZBuffer TRUE\nNCZBufferRes 200\n");
  app.dialogs.loadDialog();
  app.start({"slot.nc"});
  KerfoSimulationClass *page = app.frame->CurrentPage;
  ASSERT_TRUE(page && page->program);
  // Before any run there is no machined stock to save: a box says so, no name is asked.
  app.dialogs.ok();
  app.command(KERFO_ID_SAVE_ZBUFFER);
  EXPECT_EQ(app.dialogs.pending(), 0u);
  EXPECT_NE(app.log().find("There is no machined stock to export yet"), std::string::npos) << app.log();
  page->settings.step = 0.05;
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->runState == SIM_STOPPED; }));
  // The format chosen in the export dialog; the name gets its extension unless it has it.
  struct Row {
    int format; // the choice in the dialog
    const char *typed, *written, *header;
  } rows[] = {{2, "stock.OTD", "stock.OTD", "[OBJECT NCZBUF\n"},
              {0, "stock.stl", "stock.stl", "Kerfo machined stock"},
              {0, "stock.dat", "stock.dat.stl", "Kerfo machined stock"},
              {1, "stock-text", "stock-text.stl", "solid nczbuf\n"}};
  for (const Row &row : rows) {
    app.dialogs.stockExport([&row](KerfoStockExportDialog *dialog) {
      wxRadioBox *box = dialog->formatBox();
      box->SetSelection(row.format);
      wxCommandEvent event(wxEVT_RADIOBOX, box->GetId());
      event.SetInt(row.format);
      event.SetEventObject(box);
      box->ProcessWindowEvent(event);
    });
    app.dialogs.file(app.dir.file(row.typed));
    app.command(KERFO_ID_SAVE_ZBUFFER);
    const std::string text = ReadFile(app.dir.file(row.written));
    EXPECT_EQ(text.rfind(row.header, 0), 0u) << row.typed;
  }
  // The tool path: the text format; IGES names are refused with a message.
  app.dialogs.file(app.dir.file("path.otd"));
  app.command(KERFO_ID_EXPORT_TOOL_PATH);
  EXPECT_NE(ReadFile(app.dir.file("path.otd")).find("[OBJECT"), std::string::npos);
  for (const char *iges : {"path.IGS", "path.iges"}) {
    app.dialogs.file(app.dir.file(iges));
    app.command(KERFO_ID_EXPORT_TOOL_PATH);
    EXPECT_FALSE(std::filesystem::exists(app.dir.file(iges))) << iges;
    EXPECT_NE(app.log().find("Cannot export the tool path as IGES (\"" + app.dir.file(iges)),
              std::string::npos)
        << iges;
  }
  EXPECT_EQ(app.dialogs.pending(), 0u);
}

TEST(FileCommands, WriteFailuresAreReported) {
  AppFixture app;
  WriteFile(app.dir.file("slot.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.start({"slot.nc"});
  const std::string nowhere = app.dir.file("no-such-folder/out");
  app.dialogs.file(nowhere + ".nc");
  app.command(KERFO_ID_SAVE_NC);
  app.dialogs.file(nowhere + ".otd");
  app.dialogs.ok(); // the box that tells why
  app.command(KERFO_ID_EXPORT_TOOL_PATH);
  EXPECT_EQ(app.dialogs.pending(), 0u);
  ASSERT_FALSE(app.dialogs.shown.empty());
  EXPECT_EQ(
      app.dialogs.shown.back().rfind("Warning: Could not export the tool path to \"" + nowhere + ".otd\"", 0),
      0u)
      << app.dialogs.shown.back();
  const std::string log = app.log();
  EXPECT_EQ(log.find("Saved the"), std::string::npos) << log;
  EXPECT_NE(log.find(nowhere + ".nc"), std::string::npos) << log;
  EXPECT_NE(log.find(nowhere + ".otd"), std::string::npos) << log;
}
