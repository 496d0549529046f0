// The layout of the command-line programs' help texts and the build's version.
#include "app/core/build_info.h"
#include "app/core/option_help.h"
#include "test_util.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::Lines;

// The expected lines show the layout. The first usage line gets "Usage: " and each further one "
// or:  ". Option names are indented two spaces and their texts start at column 30; a name too long
// for that column puts its text on the next line. Texts wrap at word boundaries so no line passes
// 79 columns (the first "--long" line is 30 + 49 = 79). Paragraphs are separated by one blank
// line, and the notes' lines are kept as written, inner spaces included.
TEST(OptionHelp, GnuLayoutWrappedAt79Columns) {
  const OptionHelp rows[] = {
      {"-g FILE", "Load FILE first."},
      {"-S XMIN YMIN ZMIN XMAX YMAX ZMAX", "A box."},
      {"--long", "word word word word word word word word word word word word word word word word word "
                 "word word word word word word word"},
  };
  HelpText help;
  help.usage = {"prog [OPTION]... [FILE]...", "prog --help"};
  help.description = "First paragraph.\n\nSecond paragraph.";
  help.sections = {{"Options:", rows}};
  help.notes = "A note.\n\n  kept   as written\n  here";
  const std::vector<std::string> lines = Lines(FormatHelpText(help));
  const std::vector<std::string> expected = {
      "Usage: prog [OPTION]... [FILE]...",
      "  or:  prog --help",
      "First paragraph.",
      "",
      "Second paragraph.",
      "",
      "Options:",
      "  -g FILE                     Load FILE first.",
      "  -S XMIN YMIN ZMIN XMAX YMAX ZMAX",
      "                              A box.",
      "  --long                      word word word word word word word word word word",
      "                              word word word word word word word word word word",
      "                              word word word word",
      "",
      "A note.",
      "",
      "  kept   as written",
      "  here",
  };
  EXPECT_EQ(lines, expected);
}

// The version line must begin with KerfoVersion() and so with a digit. KerfoSourceDate must be ten
// characters with dashes at positions 4 and 7, and must appear inside the version line.
TEST(BuildInfo, VersionRevisionAndDate) {
  const std::string line = KerfoVersionLine();
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0]))) << line;
  EXPECT_EQ(line.rfind(KerfoVersion(), 0), 0u) << line;
  const std::string date = KerfoSourceDate();
  ASSERT_EQ(date.size(), 10u) << date;
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(date[7], '-');
  EXPECT_NE(line.find(date), std::string::npos);
  EXPECT_EQ(line.find("2013"), std::string::npos) << "not the old fixed version";
}
