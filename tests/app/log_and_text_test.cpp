// The message log's colours, texts that are not valid in the user's locale, page
// changes, drag and drop, and the saved window position.
#include "app/core/control_ids.h"
#include "app/core/gui_settings.h"
#include "app/drop_target.h"
#include "app/messages.h"
#include "app_test_util.h"
#include "kernel/log.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <wx/aui/auibook.h>
#include <wx/display.h>

using namespace kerfo_test;

// KerfoToWx decodes each valid UTF-8 sequence and turns every other byte into the Latin-1
// character of the same value. For example, the truncated "a\xe2\x82" gives a, U+00E2, U+0082, and
// the overlong "\xc0\xaf" gives U+00C0 U+00AF rather than a slash.
TEST(TextConversion, Utf8AndLatin1BytesAreKept) {
  struct Row {
    const char *name, *bytes;
    std::wstring expected;
  } rows[] = {
      {"ascii", "G1 X1", L"G1 X1"},
      {"utf-8", "(Fr\xc3\xa4sen)", L"(Fr\u00e4sen)"},
      {"latin-1 byte", "(Fr\xe4sen)", L"(Fr\u00e4sen)"},
      {"mixed", "\xc3\xa4 \xe4", L"\u00e4 \u00e4"},
      {"truncated sequence", "a\xe2\x82", L"a\u00e2\u0082"},
      {"overlong slash", "\xc0\xaf", L"\u00c0\u00af"},
  };
  for (const Row &row : rows) {
    const wxString text = KerfoToWx(row.bytes);
    EXPECT_EQ(text.ToStdWstring(), row.expected) << row.name;
  }
}

TEST(MessageLog, LevelColoursAndLiteralPercent) {
  AppFixture app;
  app.start();
  KerfoMessagesClass *log = app.frame->messages();
  struct Row {
    int level;
    const char *text;
    wxColour colour;
  } rows[] = {
      {LOG_INFO, "an information\n", wxColour(0, 0, 130)},
      {LOG_WARNING, "a warning\n", wxColour(100, 100, 0)},
      {LOG_ERROR, "an error\n", wxColour(160, 0, 0)},
      {7, "level seven keeps the last colour\n", wxColour(160, 0, 0)},
  };
  // Each message's colour is read one character past the log's old end, inside the text just
  // logged.
  for (const Row &row : rows) {
    const long start = log->GetLastPosition();
    LogMessage(row.level, "%s", row.text);
    wxTextAttr style;
    ASSERT_TRUE(log->GetStyle(start + 1, style)) << row.text;
    EXPECT_EQ(style.GetTextColour(), row.colour) << row.text;
  }
  // The file name goes in through %s, so its percent sign reaches the log literally instead of
  // being read as a format.
  LogMessage(LOG_ERROR, "Failed to read file \"%s\"\n", "100%done.nc");
  EXPECT_NE(app.log().find("Failed to read file \"100%done.nc\"\n"), std::string::npos);
}

TEST(MessageLog, AProgramWithLatin1CommentsIsShownWhole) {
  AppFixture app;
  WriteFile(app.dir.file("latin.nc"), "(Fr\xe4sen Tasche)\nG0 X0 Y0 Z5\nG1 Z-1 F100\nG1 X10\nM2\n");
  app.dialogs.loadDialog();
  app.start({"latin.nc"});
  KerfoSimulationClass *page = app.frame->CurrentPage;
  ASSERT_TRUE(page && page->program);
  // The first source line is shown with its 1-based number right-aligned in four columns and " |
  // ", and the Latin-1 byte becomes ä.
  EXPECT_EQ(page->GetLineText(0).ToStdWstring(), L"   1 | (Fr\u00e4sen Tasche)");
  EXPECT_EQ(page->numberOfLines, 5);
}

TEST(Pages, ChangingThePageMakesItCurrent) {
  AppFixture app;
  WriteFile(app.dir.file("a.nc"), kSlotProgram);
  WriteFile(app.dir.file("b.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  app.dialogs.loadDialog();
  app.start({"a.nc", "b.nc"});
  wxAuiNotebook *book = app.frame->notebook();
  // Tab 0 is Info, so tab 1 holds a.nc, the first program.
  book->SetSelection(1);
  app.pump();
  EXPECT_EQ(app.frame->CurrentPage->baseName(), "a.nc");
  EXPECT_EQ(app.frame->GetTitle(), "Kerfo - a.nc");
  // Selecting "Info" changes nothing.
  book->SetSelection(0);
  app.pump();
  EXPECT_EQ(app.frame->CurrentPage->baseName(), "a.nc");
  EXPECT_EQ(app.frame->GetTitle(), "Kerfo - a.nc");
  book->SetSelection(2);
  app.pump();
  EXPECT_EQ(app.frame->CurrentPage->baseName(), "b.nc");
}

// Only one load dialog is queued, because only a.nc gets that far.
TEST(Pages, DroppedFilesStopAtTheFirstFailure) {
  AppFixture app;
  app.start();
  WriteFile(app.dir.file("a.nc"), kSlotProgram);
  WriteFile(app.dir.file("c.nc"), kSlotProgram);
  app.dialogs.loadDialog();
  KerfoDnDFileClass target(app.frame);
  wxArrayString names;
  names.Add(KerfoToWx(app.dir.file("a.nc")));
  names.Add(KerfoToWx(app.dir.file("b")));
  names.Add(KerfoToWx(app.dir.file("c.nc")));
  // The missing "b" makes the drop return false and stops it, so c.nc after it is never loaded.
  EXPECT_FALSE(target.OnDropFiles(10, 10, names));
  EXPECT_NE(app.log().find("Failed to load file \"" + app.dir.file("b") + "\": no such file.\n"),
            std::string::npos);
  // Loading a.nc replaced the start-up page, so two tabs remain.
  EXPECT_EQ(app.frame->notebook()->GetPageCount(), 2u); // Info and a.nc (the start-up page went)
  EXPECT_EQ(app.frame->CurrentPage->baseName(), "a.nc");
}

TEST(GuiConfig, ASavedPositionOffEveryDisplayIsBroughtBack) {
  AppFixture app;
  GuiSettings g;
  // This position lies off display 0; at start the frame's top-left is moved back into the client
  // area, while the saved width of 900 is kept.
  g.MainWinPos = "5000 -3000";
  g.MainWinSize = "900 700";
  ASSERT_TRUE(WriteGuiSettings(app.dir.file("KerfoGui.cfg"), g));
  app.start();
  const wxRect area = wxDisplay(0u).GetClientArea();
  const wxRect r = app.frame->GetRect();
  EXPECT_TRUE(area.Contains(r.GetTopLeft())) << r.x << " " << r.y;
  EXPECT_EQ(r.width, 900);
  // VisibleRect leaves a rectangle that already fits unchanged and shrinks one larger than the
  // area to fit within it.
  EXPECT_EQ(KerfoMainFrame::VisibleRect(wxRect(100, 100, 500, 400)), wxRect(100, 100, 500, 400));
  const wxRect huge = KerfoMainFrame::VisibleRect(wxRect(0, 0, 10000, 10000));
  EXPECT_LE(huge.width, area.width);
  EXPECT_LE(huge.height, area.height);
}
