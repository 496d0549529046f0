#include "app/core/control_ids.h"
#include "app/core/help_texts.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(HelpTexts, EveryControlOfTheToolBarAndDialogsHasItsText) {
  int count = 0;
  for (int id = 7020; id <= 7079; ++id) {
    bool none = id == 7031 || (id >= 7058 && id <= 7061);
    const char *text = HelpText(id);
    if (none) {
      EXPECT_EQ(text, nullptr) << id;
    } else {
      ASSERT_NE(text, nullptr) << id;
      EXPECT_GT(strlen(text), 0u) << id;
      ++count;
    }
  }
  EXPECT_EQ(count, 55);
  // The load set-up dialog's LinuxCNC machine files.
  for (int id = KERFO_ID_TOOL_TABLE_FILE; id <= KERFO_ID_MACHINE_UNITS; ++id)
    EXPECT_NE(HelpText(id), nullptr) << id;
  // And the comparison toggle, which sits among the menu items' ids.
  EXPECT_NE(HelpText(KERFO_ID_COMPARE_PART), nullptr);
  // The parameters dialog's V-bit fields.
  EXPECT_NE(HelpText(KERFO_ID_VBIT_ANGLE), nullptr);
  EXPECT_NE(HelpText(KERFO_ID_TIP_DIAMETER), nullptr);
  // The stock export dialog's controls.
  for (int id : {KERFO_ID_EXPORT_FORMAT, KERFO_ID_EXPORT_DECIMATE, KERFO_ID_EXPORT_TOLERANCE})
    EXPECT_NE(HelpText(id), nullptr) << id;
  // The tool bar's Simulate to End.
  EXPECT_NE(HelpText(KERFO_ID_SIMULATE_TO_END), nullptr);
  EXPECT_EQ(HelpTexts().size(), 69u);
}

TEST(HelpTexts, ControlsWithoutTextGetNoToolTip) {
  // The dialogs' OK and Save buttons, the rendering dialog's OK, menu items, unknown ids.
  for (int id : std::initializer_list<int>{KERFO_ID_DIALOG_OK, KERFO_ID_DIALOG_SAVE, KERFO_ID_RENDERING_OK,
                                           KERFO_ID_LOAD_NC, 7031, 0, -1, 99999})
    EXPECT_EQ(HelpText(id), nullptr) << id;
}

TEST(HelpTexts, Samples) {
  EXPECT_STREQ(HelpText(KERFO_ID_LINE_SPIN), "Presents NC file line number\nof currently executed G-code");
  // One text serves both dialogs that edit the units.
  EXPECT_STREQ(HelpText(KERFO_ID_UNITS), "Units to employ in the simulation:\nmilimeters or inches");
  EXPECT_STREQ(HelpText(KERFO_ID_SPEED_DOWN),
               "Halfs forward animation speed\nDoubles backward animation speed");
  EXPECT_STREQ(HelpText(KERFO_ID_MOUSE_SENSITIVITY_2),
               "Multiplicative control factor over\nmouse sensitivity transformations");
  EXPECT_STREQ(HelpText(7057), "Sets the bounding box dimensions of the stock");
}

TEST(HelpTexts, TableIsSortedWithoutDuplicates) {
  auto table = HelpTexts();
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].id, table[i].id);
}
