// The tool bar's animation commands, the position slider and the line field, a cutting
// run that lowers feed rates, and the question before unsaved work is closed.
#include "app/core/control_ids.h"
#include "app_test_util.h"
#include "nc/nc_writer.h"
#include "nc/program.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/wx_text.h"

#include <gtest/gtest.h>

#include <wx/aui/auibook.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>

using namespace kerfo_test;

namespace {

std::string StatusField(AppFixture &app, int field) {
  return KerfoFromWx(app.frame->GetStatusBar()->GetStatusText(field));
}

} // namespace

TEST(Animation, RunPauseStopStepBackwardAndSpeed) {
  AppFixture app;
  // Only the tool moves (cutting is on unless the settings say otherwise).
  KerfoSimulationClass *page =
      app.startWith(LongProgram(), "SimMode \"SimStep\"\nSimFixedStep 0.5\nNCZBuffer FALSE\n");
  ASSERT_TRUE(page && page->program);

  app.command(KERFO_ID_RUN_FORWARD);
  EXPECT_EQ(page->runState, SIM_RUNNING);
  EXPECT_NE(app.log().find("Starting Simulation in fixed step mode.\n"), std::string::npos);
  EXPECT_NE(app.log().find("NC Z buffer is off - only animating tool's motions (State > Simulation "
                           "Parameters, NC Z-Buffer).\n"),
            std::string::npos);
  ASSERT_TRUE(app.runUntil([&] { return page->currentLine > 6; }));
  EXPECT_NE(StatusField(app, 1).find("(Run)"), std::string::npos) << StatusField(app, 1);

  app.command(KERFO_ID_PAUSE);
  EXPECT_EQ(page->runState, SIM_PAUSED);
  const int pausedAt = page->currentLine;
  for (int k = 0; k < 20; ++k) app.pump();
  EXPECT_EQ(page->currentLine, pausedAt);
  EXPECT_NE(StatusField(app, 1).find("(Pause)"), std::string::npos);
  // The current line is the one shown in the line field and the text.
  EXPECT_EQ(app.frame->lineSpin()->GetValue(), pausedAt);
  EXPECT_EQ(KerfoFromWx(app.frame->lineText()->GetValue()), page->currentMotionText());

  // Stop asks first; No keeps the pause.
  app.dialogs.no();
  app.command(KERFO_ID_STOP);
  EXPECT_EQ(page->runState, SIM_PAUSED);
  EXPECT_EQ(app.dialogs.shown.back(), "Information: Are you sure you want to stop the animation?");
  app.dialogs.yes();
  app.command(KERFO_ID_STOP);
  EXPECT_EQ(page->runState, SIM_STOPPED);

  // A single step pauses when the tool enters the next motion.
  app.command(KERFO_ID_STEP_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->runState != SIM_RUNNING; }));
  EXPECT_EQ(page->runState, SIM_PAUSED);
  const int first = page->currentLine;
  app.command(KERFO_ID_STEP_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->runState != SIM_RUNNING; }));
  EXPECT_EQ(page->runState, SIM_PAUSED);
  EXPECT_GT(page->currentLine, first);

  // Backward from there; a backward single step pauses in an earlier motion.
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->currentLine > 20; }));
  const int before = page->currentLine;
  app.command(KERFO_ID_STEP_BACKWARD);
  EXPECT_EQ(page->speedFactor, -1);
  ASSERT_TRUE(app.runUntil([&] { return page->runState != SIM_RUNNING; }));
  EXPECT_LT(page->currentLine, before);

  // Three doublings give 8, then halving 4.
  app.command(KERFO_ID_RUN_FORWARD);
  app.command(KERFO_ID_SPEED_UP);
  app.command(KERFO_ID_SPEED_UP);
  app.command(KERFO_ID_SPEED_UP);
  EXPECT_EQ(page->speedFactor, 8);
  app.command(KERFO_ID_SPEED_DOWN);
  EXPECT_EQ(page->speedFactor, 4);
  EXPECT_NE(StatusField(app, 1).find(" X 4 "), std::string::npos) << StatusField(app, 1);

  // Backward to the start: the run stops and the whole text turns dark blue.
  app.command(KERFO_ID_RUN_BACKWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->runState == SIM_STOPPED; }));
  wxTextAttr style;
  ASSERT_TRUE(page->GetStyle(page->XYToPosition(2, 5), style));
  EXPECT_EQ(style.GetTextColour(), wxColour(0, 0, 130));
}

TEST(Animation, TheCurrentLineIsHighlighted) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(LongProgram(), "SimMode \"SimStep\"\nSimFixedStep 0.5\n");
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->currentLine > 8; }));
  app.command(KERFO_ID_PAUSE);
  wxTextAttr style;
  ASSERT_TRUE(page->GetStyle(page->XYToPosition(3, page->currentLine - 1), style));
  EXPECT_EQ(style.GetTextColour(), wxColour(200, 0, 0));
  ASSERT_TRUE(page->GetStyle(page->XYToPosition(3, page->currentLine - 3), style));
  EXPECT_EQ(style.GetTextColour(), wxColour(0, 0, 0));
}

// Steps taken back to back, as a run takes them while the event loop stays busy: the
// text is already scrolled so that the current line is wholly in view.
TEST(Animation, TheCurrentLineIsInViewWithoutWaitingForTheEventLoop) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(LongProgram(), "SimMode \"SimStep\"\nSimFixedStep 5\n");
  app.command(KERFO_ID_RUN_FORWARD);
  const int lines = page->GetNumberOfLines();
  for (int target : {60, 150}) {
    for (int k = 0; k < 100000 && page->currentLine < target; ++k) page->idleStep();
    ASSERT_GE(page->currentLine, target);
    const double height = static_cast<double>(page->GetScrollRange(wxVERTICAL)) / lines;
    const int pos = page->GetScrollPos(wxVERTICAL), shown = page->GetScrollThumb(wxVERTICAL);
    ASSERT_GT(shown, 0);
    EXPECT_GE((page->currentLine - 1) * height, pos - 1) << "line " << page->currentLine;
    EXPECT_LE(page->currentLine * height, pos + shown + 1) << "line " << page->currentLine;
  }
  app.command(KERFO_ID_PAUSE);
}

TEST(Animation, SliderAndLineFieldMoveTheTool) {
  AppFixture app;
  KerfoSimulationClass *page = app.startWith(LongProgram(), "SimMode \"SimStep\"\nSimFixedStep 0.5\n");
  app.command(KERFO_ID_STEP_FORWARD); // the path needs a start before the tool can move
  ASSERT_TRUE(app.runUntil([&] { return page->runState != SIM_RUNNING; }));

  // The line field: typing a number moves the tool to that line.
  wxSpinCtrl *spin = app.frame->lineSpin();
  spin->SetValue(100);
  wxCommandEvent typed(wxEVT_TEXT, KERFO_ID_LINE_SPIN);
  typed.SetString("100");
  typed.SetEventObject(spin);
  spin->ProcessWindowEvent(typed);
  app.pump();
  EXPECT_EQ(page->currentLine, 100);
  // The tool has just entered line 100 ("G1 X0 Y96"), which starts at Y95.
  EXPECT_NEAR(page->toolPosition[1], 95, 0.5);
  EXPECT_EQ(app.frame->lineSpin()->GetValue(), 100);

  // The slider runs along the run's time: a quarter of the way is a quarter of the time,
  // and the slider stays where it was put.
  wxSlider *slider = app.frame->slider();
  slider->SetValue(2500);
  wxCommandEvent moved(wxEVT_SLIDER, KERFO_ID_POSITION_SLIDER);
  moved.SetInt(2500);
  moved.SetEventObject(slider);
  slider->ProcessWindowEvent(moved);
  app.pump();
  EXPECT_NEAR(page->elapsedTime, page->cursor.totalTime() / 4, 1e-9 * page->cursor.totalTime());
  EXPECT_EQ(page->sliderPosition(), 2500);
  EXPECT_EQ(app.frame->slider()->GetValue(), 2500);
  EXPECT_LT(page->currentLine, 100);
  EXPECT_EQ(app.frame->lineSpin()->GetValue(), page->currentLine);

  // A line past the end takes the tool to the end of the path.
  typed.SetString("100000");
  spin->ProcessWindowEvent(typed);
  app.pump();
  EXPECT_DOUBLE_EQ(page->toolPosition[2], 5);
}

TEST(Animation, LoweredFeedsAreSavedOrAskedFor) {
  AppFixture app;
  KerfoSimulationClass *page =
      app.startWith(kSlotProgram, "NCZBuffer TRUE\nNCZBufferRes 200\nUpdateFeedRate TRUE\n"
                                  "MaxRemoveRate 1.0\nSimMode \"SimStep\"\nSimFixedStep 0.1\n");
  ASSERT_TRUE(page && page->program);
  app.command(KERFO_ID_RUN_FORWARD);
  ASSERT_TRUE(app.runUntil([&] { return page->runState == SIM_STOPPED; }));
  ASSERT_FALSE(page->checks.mrrEvents.empty()) << app.log();
  EXPECT_TRUE(page->feedsUnsaved());

  // Exit asks; Cancel keeps the window.
  app.dialogs.cancel();
  app.command(KERFO_ID_EXIT);
  ASSERT_TRUE(app.frame);
  EXPECT_EQ(app.dialogs.shown.back().rfind("Save changes?: Save changes to \"part.nc\"?", 0), 0u)
      << app.dialogs.shown.back();

  // Save NC File writes the lowered feeds; then nothing is left to ask about.
  const std::string saved = app.dir.file("lowered.nc");
  app.dialogs.file(saved);
  app.command(KERFO_ID_SAVE_NC);
  const std::string text = ReadFile(saved);
  // Line 5 ("G1 X40 F200") makes one move, the slot's cut.
  size_t cut = 0;
  while (cut < page->program->moves.size() && page->program->moves[cut].line != 4) ++cut;
  ASSERT_LT(cut, page->program->moves.size());
  EXPECT_LT(page->effectiveFeeds[cut], 200);
  const std::string written = NCLineWrittenText(*page->program, page->effectiveFeeds, 4);
  EXPECT_EQ(written.rfind("G1 X40 F", 0), 0u) << written;
  EXPECT_NE(text.find(written + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("G1 X40 F200\n"), std::string::npos) << text;
  EXPECT_FALSE(page->feedsUnsaved());
  EXPECT_TRUE(app.exit());
}

TEST(Animation, CloseAsksForUnsavedSettingsAndYesSavesThem) {
  AppFixture app;
  WriteFile(app.dir.file("other.nc"), kSlotProgram);
  KerfoSimulationClass *page = app.startWith(kSlotProgram);
  app.dialogs.file(app.dir.file("other.nc"));
  app.dialogs.loadDialog();
  app.command(KERFO_ID_LOAD_NC);
  // A dialog changed the first page's settings and was never confirmed.
  page->settings.NCZBuffer = true;
  page->settings.settingsChanged = true;
  app.frame->notebook()->SetSelection(1);
  app.dialogs.yes();
  app.command(KERFO_ID_CLOSE_NC);
  EXPECT_EQ(app.frame->notebook()->GetPageCount(), 2u);
  EXPECT_NE(ReadFile(app.dir.file("part_kerfo.cfg")).find("NCZBuffer\tTRUE"), std::string::npos);
}
