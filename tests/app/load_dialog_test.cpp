// The NC-file load set-up dialog through its real widgets: the units it offers first
// (the settings file's, else the program's first G20/G21), the LinuxCNC tool table and
// parameter file chosen with its file pickers and cleared again, their machine units,
// what is written to the page's settings file, and a picture of it.
#include "app/core/control_ids.h"
#include "app_test_util.h"
#include "nc/program.h"
#include "sim/gui/load_nc_info.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

using namespace kerfo_test;

namespace {

KerfoLoadNCInfoClass *LoadDialogOf(wxDialog *dialog) {
  auto *load = dynamic_cast<KerfoLoadNCInfoClass *>(dialog);
  EXPECT_TRUE(load) << "not the load dialog";
  return load;
}

std::string Shown(wxComboBox *combo) { return KerfoFromWx(combo->GetValue()); }
std::string Shown(wxTextCtrl *field) { return KerfoFromWx(field->GetValue()); }
std::string Shown(wxStaticText *text) { return KerfoFromWx(text->GetLabel()); }

// The move that line `line` (1-based) of the main file makes first.
const kerfo::Move *MoveOfLine(const kerfo::NCProgram &program, int line) {
  for (const kerfo::Move &m : program.moves)
    if (program.mainLine(m) + 1 == line) return &m;
  return nullptr;
}

// A contour cut with cutter compensation to the left (G41) by tool 3, millimetres. Line 6
// cuts along y = 0 from x = 0 to 40, then line 7 turns up: the compensated cut lies one
// tool radius above y = 0 and stops one radius before x = 40.
const char *const kCompensated = "G21 G90\n"
                                 "G0 X-10 Y0 Z5\n"
                                 "T3 M6\n"
                                 "G1 Z-1 F100\n"
                                 "G41 G1 X0 Y0\n"
                                 "G1 X40\n"
                                 "G1 Y20\n"
                                 "G40 G1 X50 Y30\n"
                                 "G0 Z5\n"
                                 "M2\n";
// Tool 3 of a LinuxCNC machine set up in inches: a quarter-inch end mill (6.35 mm).
const char *const kInchToolTable = "T1 P1 D0.125 ;1/8 end mill\n"
                                   "T3 P3 D0.25 Z1.2 ;1/4 end mill\n";

} // namespace

TEST(LoadDialog, OffersTheUnitsTheProgramSelectsUnlessTheSettingsSetThem) {
  const char *const inchProgram = "G20 G90\nG0 X0 Y0 Z0.2\nG1 Z-0.05 F10\nG1 X2\nG0 Z0.2\nM2\n";
  struct Row {
    const char *name;
    const char *program;
    const char *settings; // "": no settings file
    const char *offered;  // the units shown
    const char *note;
    kerfo::Units units; // the program's moves come out in these
  } rows[] = {
      {"a G20 program", inchProgram, "", "In", "The program selects inches (G20).", kerfo::Units::Inch},
      {"a G21 program", kSlotProgram, "", "MM", "The program selects millimetres (G21).", kerfo::Units::Mm},
      {"no units word", "G0 X0 Y0 Z5\nG1 Z-1 F100\nG1 X10\nM2\n", "", "MM",
       "The program does not select its units (no G20/G21).", kerfo::Units::Mm},
      {"the first word counts, not one in a comment", "(G20 means inch)\nG21\nG0 X1 Y1 Z1\nG20\nG0 X2\nM2\n",
       "", "MM", "The program selects millimetres (G21).", kerfo::Units::Mm},
      {"the settings file's units win", inchProgram, "Units \"MM\"\n", "MM",
       "The program selects inches (G20).\nThe simulation converts its moves to millimetres.",
       kerfo::Units::Mm},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    AppFixture app;
    WriteFile(app.dir.file("part.nc"), r.program);
    if (*r.settings) WriteFile(app.dir.file("part_kerfo.cfg"), r.settings);
    std::string offered, note;
    app.dialogs.loadDialog([&](wxDialog *dialog) {
      KerfoLoadNCInfoClass *load = LoadDialogOf(dialog);
      ASSERT_TRUE(load);
      offered = Shown(load->units());
      note = Shown(load->declaredUnitsNote());
    });
    app.start({"part.nc"});
    EXPECT_EQ(offered, r.offered);
    EXPECT_EQ(note, r.note);
    KerfoSimulationClass *page = app.frame->CurrentPage;
    ASSERT_TRUE(page && page->program);
    EXPECT_EQ(page->settings.Units, std::string(r.offered) == "In" ? UNITS_INCH : UNITS_MM);
    EXPECT_EQ(page->program->units, r.units);
    // Taking the program's units is no change of the user's: nothing is written.
    EXPECT_EQ(ReadFile(app.dir.file("part_kerfo.cfg")), r.settings);
  }
}

TEST(LoadDialog, RelativeArcCentersDecideOnlyWhatTheProgramLeavesOpen) {
  // From (100, 0) to (100, 100) with I0 J50: a half circle about (100, 50) read relative
  // to the arc's start, about (0, 50) read as absolute; both fit.
  const std::string both = "G0 X100 Y0 Z0\nG1 Z-1 F100\nG3 X100 Y100 I0 J50\nG0 Z5\nM2\n";
  struct Row {
    const char *name;
    std::string program;
    bool relative;  // the check box
    double centreX; // the arc's centre
  } rows[] = {
      {"checked: relative", both, true, 100},
      {"unchecked: absolute", both, false, 0},
      {"the program's G91.1 over the box", "G91.1\n" + both, false, 100},
      {"the program's G90.1 over the box", "G90.1\n" + both, true, 0},
      {"arcs that fit only one reading over the box",
       "G0 X100 Y0 Z0\nG1 Z-1 F100\nG3 X150 Y50 I0 J50\nG0 Z5\nM2\n", false, 100},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    AppFixture app;
    WriteFile(app.dir.file("part.nc"), r.program);
    app.dialogs.loadDialog([&r](wxDialog *dialog) {
      KerfoLoadNCInfoClass *load = LoadDialogOf(dialog);
      ASSERT_TRUE(load);
      EXPECT_TRUE(load->relativeArcs()->GetValue()) << "LinuxCNC's default";
      if (!r.relative) Check(load->relativeArcs(), false);
    });
    app.start({"part.nc"});
    KerfoSimulationClass *page = app.frame->CurrentPage;
    ASSERT_TRUE(page && page->program) << app.log();
    const auto &moves = page->program->moves;
    const auto arc = std::find_if(moves.begin(), moves.end(),
                                  [](const kerfo::Move &m) { return m.kind == kerfo::MoveKind::Arc; });
    ASSERT_NE(arc, moves.end());
    EXPECT_NEAR(arc->centre.x, r.centreX, 1e-9);
    EXPECT_NEAR(arc->centre.y, 50, 1e-9);
    EXPECT_EQ(page->settings.RelArcCenters, r.relative) << "the box is the setting, whatever the program did";
  }
}

TEST(LoadDialog, ChangingTheUnitsExplainsTheConversionAndIsSaved) {
  AppFixture app;
  WriteFile(app.dir.file("part.nc"), "G20 G90\nG0 X0 Y0 Z0.2\nG1 Z-0.05 F10\nG1 X2\nG0 Z0.2\nM2\n");
  app.dialogs.loadDialog([](wxDialog *dialog) {
    KerfoLoadNCInfoClass *load = LoadDialogOf(dialog);
    ASSERT_TRUE(load);
    Choose(load->units(), "MM");
    EXPECT_EQ(Shown(load->declaredUnitsNote()),
              "The program selects inches (G20).\nThe simulation converts its moves to millimetres.");
    // The dialog grew with the note: everything still fits.
    EXPECT_GE(load->GetClientSize().y, load->GetBestSize().y);
  });
  app.start({"part.nc"});
  KerfoSimulationClass *page = app.frame->CurrentPage;
  ASSERT_TRUE(page && page->program);
  EXPECT_EQ(page->program->units, kerfo::Units::Mm);
  const kerfo::Move *cut = MoveOfLine(*page->program, 4);
  ASSERT_TRUE(cut);
  EXPECT_NEAR(cut->end.x, 50.8, 1e-9) << "X2 in inches, in millimetres";
  EXPECT_NE(ReadFile(app.dir.file("part_kerfo.cfg")).find("Units\t\"MM\"\n"), std::string::npos);
}

TEST(LoadDialog, AChosenToolTableIsUsedSavedAndCleared) {
  AppFixture app;
  WriteFile(app.dir.file("part.nc"), kCompensated);
  WriteFile(app.dir.file("tools.tbl"), kInchToolTable);
  // The dialog: Browse... opens a file dialog (answered with the table), the machine
  // units are set to inches.
  app.dialogs.loadDialog([](wxDialog *dialog) {
    KerfoLoadNCInfoClass *load = LoadDialogOf(dialog);
    ASSERT_TRUE(load);
    EXPECT_EQ(Shown(load->toolTable()), "");
    EXPECT_FALSE(dialog->FindWindow(KERFO_ID_TOOL_TABLE_CLEAR)->IsEnabled()) << "nothing to clear";
    EXPECT_EQ(Shown(load->machineUnits()), "MM");
    Click(dialog->FindWindow(KERFO_ID_TOOL_TABLE_BROWSE));
    EXPECT_EQ(Shown(load->toolTable()), "tools.tbl") << "beside the NC file: kept by its name";
    EXPECT_TRUE(dialog->FindWindow(KERFO_ID_TOOL_TABLE_CLEAR)->IsEnabled());
    Choose(load->machineUnits(), "In");
  });
  app.dialogs.file(app.dir.file("tools.tbl"));
  app.start({"part.nc"});
  EXPECT_EQ(app.dialogs.pending(), 0u);
  EXPECT_EQ(app.dialogs.shown.size(), 2u) << "the load dialog and its file dialog";

  KerfoSimulationClass *page = app.frame->CurrentPage;
  ASSERT_TRUE(page && page->program) << app.log();
  // The compensated cut lies a quarter-inch tool's radius (3.175 mm) off the contour, as
  // LinuxCNC's rs274 puts it with this table.
  const kerfo::Move *cut = MoveOfLine(*page->program, 6);
  ASSERT_TRUE(cut);
  EXPECT_NEAR(cut->end.x, 36.825, 1e-9);
  EXPECT_NEAR(cut->end.y, 3.175, 1e-9);
  // Tool 3 is not one of the page's tools: the table's diameter gives it its cutter.
  EXPECT_EQ(page->settings.tools[3].type, TOOL_FLAT_END);
  EXPECT_NEAR(page->settings.tools[3].diameter, 6.35, 1e-12);
  EXPECT_EQ(app.log().find("is defined neither in the tool table"), std::string::npos) << app.log();
  const std::string saved = ReadFile(app.dir.file("part_kerfo.cfg"));
  EXPECT_NE(saved.find("ToolTable\t\"tools.tbl\"\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("MachineUnits\t\"In\"\n"), std::string::npos) << saved;

  // Loaded again, the dialog shows the saved table; Clear runs the program without it:
  // tool 3 then cuts with the default tool's 2.5 mm.
  app.dialogs.file(app.dir.file("part.nc"));
  app.dialogs.loadDialog([](wxDialog *dialog) {
    KerfoLoadNCInfoClass *load = LoadDialogOf(dialog);
    ASSERT_TRUE(load);
    EXPECT_EQ(Shown(load->toolTable()), "tools.tbl");
    EXPECT_EQ(Shown(load->machineUnits()), "In");
    Click(dialog->FindWindow(KERFO_ID_TOOL_TABLE_CLEAR));
    EXPECT_EQ(Shown(load->toolTable()), "");
    EXPECT_FALSE(dialog->FindWindow(KERFO_ID_TOOL_TABLE_CLEAR)->IsEnabled());
  });
  app.command(KERFO_ID_LOAD_NC);
  KerfoSimulationClass *again = app.frame->CurrentPage;
  ASSERT_TRUE(again && again != page && again->program);
  cut = MoveOfLine(*again->program, 6);
  ASSERT_TRUE(cut);
  EXPECT_NEAR(cut->end.y, 1.25, 1e-9);
  EXPECT_NE(ReadFile(app.dir.file("part_kerfo.cfg")).find("ToolTable\t\"\"\n"), std::string::npos);
}

TEST(LoadDialog, AChosenParameterFileGivesTheWorkOffsets) {
  AppFixture app;
  // G55 is 1 inch, 0.5 inch from G54 on this machine.
  std::filesystem::create_directory(app.dir.file("machine"));
  WriteFile(app.dir.file("machine/mill.var"), "5221\t0\n5222\t0\n5241\t1.0\n5242\t0.5\n");
  WriteFile(app.dir.file("part.nc"), "G21 G90\nG55 G0 X0 Y0 Z5\nG1 Z-1 F100\nG1 X10\nG0 Z5\nM2\n");
  WriteFile(app.dir.file("part_kerfo.cfg"), "MachineUnits \"In\"\n");
  app.dialogs.loadDialog([](wxDialog *dialog) {
    KerfoLoadNCInfoClass *load = LoadDialogOf(dialog);
    ASSERT_TRUE(load);
    EXPECT_FALSE(dialog->FindWindow(KERFO_ID_PARAM_FILE_CLEAR)->IsEnabled());
    Click(dialog->FindWindow(KERFO_ID_PARAM_FILE_BROWSE));
    EXPECT_EQ(Shown(load->parameterFile()), "machine/mill.var");
  });
  app.dialogs.file(app.dir.file("machine/mill.var"));
  app.start({"part.nc"});
  KerfoSimulationClass *page = app.frame->CurrentPage;
  ASSERT_TRUE(page && page->program) << app.log();
  const kerfo::Move *first = MoveOfLine(*page->program, 2);
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->end.x, 25.4, 1e-9);
  EXPECT_NEAR(first->end.y, 12.7, 1e-9);
  const std::string saved = ReadFile(app.dir.file("part_kerfo.cfg"));
  EXPECT_NE(saved.find("ParamFile\t\"machine/mill.var\"\n"), std::string::npos) << saved;

  // A file dialog cancelled changes nothing.
  app.dialogs.file(app.dir.file("part.nc"));
  app.dialogs.loadDialog([](wxDialog *dialog) {
    KerfoLoadNCInfoClass *load = LoadDialogOf(dialog);
    ASSERT_TRUE(load);
    Click(dialog->FindWindow(KERFO_ID_PARAM_FILE_BROWSE));
    EXPECT_EQ(Shown(load->parameterFile()), "machine/mill.var");
  });
  app.dialogs.cancel();
  app.command(KERFO_ID_LOAD_NC);
  EXPECT_EQ(ReadFile(app.dir.file("part_kerfo.cfg")), saved);
}

// Pictures in <build>/app_screenshots: the machine files set, and none set with the
// units of the settings file other than the program's.
TEST(LoadDialog, Screenshot) {
  struct Row {
    const char *picture, *settings;
  } rows[] = {
      {"load_setup.png",
       "ToolTable \"tools/mill.tbl\"\nParamFile \"/home/cnc/linuxcnc/configs/mill/mill.var\"\n"
       "MachineUnits \"In\"\n"},
      {"load_setup_plain.png", "Units \"MM\"\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.picture);
    AppFixture app;
    WriteFile(app.dir.file("part.nc"), "G20 G90\nG0 X0 Y0 Z0.2\nG1 Z-0.05 F10\nG1 X2\nG0 Z0.2\nM2\n");
    WriteFile(app.dir.file("part_kerfo.cfg"), r.settings);
    app.dialogs.loadDialog([&app, &r](wxDialog *dialog) {
      dialog->Show();
      ToFront(app, dialog);
      EXPECT_TRUE(SaveWindowPicture(dialog, ScreenshotFolder() + "/" + r.picture));
      const wxSize best = dialog->GetBestSize(), size = dialog->GetClientSize();
      EXPECT_GE(size.x, best.x);
      EXPECT_GE(size.y, best.y);
      // Every control says what it does.
      for (int id : {KERFO_ID_REL_ARC_CENTERS, KERFO_ID_UNITS, KERFO_ID_REVERSE_Z, KERFO_ID_TOOL_TABLE_FILE,
                     KERFO_ID_TOOL_TABLE_BROWSE, KERFO_ID_TOOL_TABLE_CLEAR, KERFO_ID_PARAM_FILE,
                     KERFO_ID_PARAM_FILE_BROWSE, KERFO_ID_PARAM_FILE_CLEAR, KERFO_ID_MACHINE_UNITS}) {
        wxWindow *control = dialog->FindWindow(id);
        ASSERT_TRUE(control) << id;
        EXPECT_TRUE(control->GetToolTip()) << id;
      }
      dialog->Hide();
    });
    app.start({"part.nc"});
    ASSERT_TRUE(app.frame && app.frame->CurrentPage);
  }
}
