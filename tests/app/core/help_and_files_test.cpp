// The GUI-free parts of the desktop program's help and file handling: "kerfo --help" and
// "--version", the menus' keys and mnemonics, the Help pages, the file kinds by extension,
// the open dialog's filter and the reasons a file is refused.
#include "app/core/build_info.h"
#include "app/core/command_line.h"
#include "app/core/control_ids.h"
#include "app/core/file_filters.h"
#include "app/core/help_pages.h"
#include "app/core/menus.h"
#include "test_util.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using kerfo_test::TempDir;
using kerfo_test::WriteFile;

using kerfo_test::Lines;

// The test gathers the short-option letters that the help rows document. It then walks the control
// string's whitespace-separated tokens and requires each option token's letter to be among them,
// so an option added to the control string without a help row fails here.
TEST(ProgramHelp, DescribesEveryOptionOfTheCommandLine) {
  // Every option letter of the control string has a row that starts with it.
  std::set<char> described;
  // Only rows whose names start with a single dash add a letter: "-g FILE" adds 'g', while
  // "--version" adds nothing. A name shorter than two characters stops the test before names[1] is
  // read.
  for (const OptionHelp &row : ProgramOptionHelp()) {
    const std::string names = row.names;
    ASSERT_GE(names.size(), 2u);
    if (names[0] == '-' && names[1] != '-') described.insert(names[1]);
    // Each help text must be longer than ten characters, which rejects empty or placeholder
    // descriptions.
    EXPECT_GT(std::string(row.text).size(), 10u) << names;
  }
  std::istringstream tokens(kProgramControlString);
  int options = 0;
  for (std::string token; tokens >> token;) {
    // An option token has '-' in its third character; shorter tokens, or ones without that dash,
    // are neither checked nor counted.
    if (token.size() < 3 || token[2] != '-') continue; // the file names' token
    ++options;
    EXPECT_TRUE(described.count(token[0])) << "-" << token[0] << " has no help text";
  }
  // The count pins the number of option tokens, so adding or removing an option means changing
  // this number as well as its help row.
  EXPECT_EQ(options, 35);

  const std::string text = ProgramHelpText();
  // rfind with start position 0 can only match at the beginning, so this requires the help text to
  // open with exactly this usage line.
  EXPECT_EQ(text.rfind("Usage: kerfo [OPTION]... [FILE]...\n", 0), 0u) << text;
  for (const char *ext : GCodeExtensions())
    EXPECT_NE(text.find(std::string(".") + ext), std::string::npos) << ext;
  EXPECT_NE(text.find("-g FILE"), std::string::npos);
  EXPECT_NE(text.find("--version"), std::string::npos);
  // Every help line must fit in 79 columns.
  for (const std::string &line : Lines(text)) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_NE(ProgramVersionText().find(KerfoVersionLine()), std::string::npos);
}

// Each row's args is argv as the program receives it, with the program name first; the "nothing"
// row has no arguments at all.
TEST(ProgramHelp, HelpAndVersionAreFoundAmongTheArguments) {
  const struct {
    const char *name;
    std::vector<const char *> args;
    ProgramInfoRequest expected;
  } rows[] = {
      {"nothing", {"kerfo"}, ProgramInfoRequest::None},
      {"files", {"kerfo", "-m", "a.nc"}, ProgramInfoRequest::None},
      {"--help", {"kerfo", "--help"}, ProgramInfoRequest::Help},
      {"-h after options", {"kerfo", "-m", "-h"}, ProgramInfoRequest::Help},
      {"--version", {"kerfo", "--version"}, ProgramInfoRequest::Version},
      {"the first counts", {"kerfo", "--version", "--help"}, ProgramInfoRequest::Version},
      {"a file named like it", {"kerfo", "--help.nc"}, ProgramInfoRequest::None},
  };
  // The vector's data() serves as argv and its size as argc. The rows show that the first of
  // --help or --version decides, that -h still counts after other options, and that "--help.nc" is
  // taken as a file name.
  for (const auto &r : rows)
    EXPECT_EQ(FindInfoRequest(static_cast<int>(r.args.size()), r.args.data()), r.expected) << r.name;
}

// Alt with a menu title's mnemonic opens that menu: no command may use it. In a menu no
// two items share a mnemonic, and every key is given once.
TEST(Menus, KeysDoNotClashWithMnemonics) {
  // Returns the upper-cased character after the first '&' that is not followed by another '&',
  // looking only before the tab that separates a label from its key; returns '\0' when there is
  // none.
  auto mnemonic = [](const char *label) {
    for (const char *p = label; *p && *p != '\t'; ++p)
      if (*p == '&' && p[1] != '&') return static_cast<char>(std::toupper(static_cast<unsigned char>(p[1])));
    return '\0';
  };
  // titleKeys holds "ALT-" plus each menu title's mnemonic; keys holds every key seen so far,
  // upper-cased, so clashes are found across all menus.
  std::set<std::string> titleKeys, keys;
  for (const MenuText &menu : MainMenus()) {
    const char m = mnemonic(menu.title);
    // Every top-level menu must have a mnemonic; a '\0' here would make the later comparisons
    // meaningless, so the test stops.
    ASSERT_NE(m, '\0') << menu.title;
    EXPECT_TRUE(titleKeys.insert(std::string("ALT-") + m).second) << menu.title;
  }
  for (const MenuText &menu : MainMenus()) {
    std::set<char> items;
    for (const MenuItemText &item : menu.items) {
      // Items with a zero id are checked for neither a mnemonic nor a key.
      if (!item.id) continue;
      const char m = mnemonic(item.label);
      EXPECT_NE(m, '\0') << item.label;
      EXPECT_TRUE(items.insert(m).second)
          << menu.title << ": mnemonic " << m << " twice (" << item.label << ")";
      // MenuLabelKey yields the key part of a label. Upper-casing it lets "Alt-F" and "ALT-F"
      // compare equal to the "ALT-" entries built above.
      std::string key = MenuLabelKey(item.label);
      for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (key.empty()) continue;
      EXPECT_FALSE(titleKeys.count(key)) << item.label << " opens a menu instead";
      EXPECT_TRUE(keys.insert(key).second) << key << " twice";
    }
  }
  // Keys outside the menus write '+' between their parts. Turning it into '-' and upper-casing
  // gives the menu keys' form, so "Ctrl+Z" becomes "CTRL-Z" and would collide with a menu's
  // "Ctrl-Z".
  for (const ExtraMenuKey &extra : ExtraMenuKeys()) {
    std::string key = extra.key;
    for (char &c : key) c = c == '+' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(keys.insert(key).second) << extra.key << " twice";
  }
  // The keys the View menu has always had.
  auto labelOf = [](int id) -> std::string {
    // Returns the label of the first item with the given id in any menu, or an empty string when
    // no item has it.
    for (const MenuText &menu : MainMenus())
      for (const MenuItemText &item : menu.items)
        if (item.id == id) return item.label;
    return "";
  };
  EXPECT_EQ(labelOf(KERFO_ID_TOP_VIEW), "&Top View\tF5");
  EXPECT_EQ(labelOf(KERFO_ID_FRONT_VIEW), "&Front View\tF6");
  EXPECT_EQ(labelOf(KERFO_ID_RIGHT_VIEW), "&Right View\tF7");
  EXPECT_EQ(labelOf(KERFO_ID_AUTOSCALE), "&Autoscale\tF8");
  // MenuLabelText drops the mnemonic marker and everything from the tab on, and turns "&&" into a
  // single '&'.
  EXPECT_EQ(MenuLabelText("&About...\tF1"), "About");
  EXPECT_EQ(MenuLabelText("Save &&Go"), "Save &Go");
}

// For every menu item with a key, the page must show that key in bold with '-' written as '+',
// along with the item's label text; a label ending "\tF5" needs "<b>F5</b>".
TEST(HelpPages, MouseAndKeysListsEveryKeyOfTheMenus) {
  const std::string page = MouseAndKeysPage();
  for (const MenuText &menu : MainMenus())
    for (const MenuItemText &item : menu.items) {
      if (!item.id) continue;
      std::string key = MenuLabelKey(item.label);
      if (key.empty()) continue;
      for (char &c : key)
        if (c == '-') c = '+';
      EXPECT_NE(page.find("<b>" + key + "</b>"), std::string::npos) << key;
      EXPECT_NE(page.find(MenuLabelText(item.label)), std::string::npos) << item.label;
    }
  for (const char *words :
       {"Mouse wheel", "Left drag", "Right drag", "Shift + left click", "F or Home", "Tool bar", "Status bar",
        "NC File load setup", "Simulation Parameters", "Rendering Parameters"})
    EXPECT_NE(page.find(words), std::string::npos) << words;
}

TEST(HelpPages, GCodeSupportedNamesTheDialect) {
  const std::string page = GCodeSupportedPage();
  for (const char *words :
       {"LinuxCNC", "G0, G1", "G2, G3", "G73, G74, G76, G81 - G89", "G93, G94, G95", "G20, G21",
        "G54 - G59.3", "G40, G41, G42", "O-words", "Expressions", "Tool table (.tbl)",
        "Parameter file (.var)", "Warned about", "Refused", "binary data", "makes no move"})
    EXPECT_NE(page.find(words), std::string::npos) << words;
  // Well-formed enough for a simple HTML view: every opened table and list is closed.
  for (const std::string &html : {page, MouseAndKeysPage()}) {
    // An opening tag counts only when its name is followed by a space or '>', so searching for
    // "<tr" does not count a longer tag name that begins with it. Closing tags must match "</tag>"
    // exactly.
    for (const char *tag : {"table", "ul", "tr", "h3"}) {
      size_t open = 0, close = 0;
      // The search resumes one character past each match, so every occurrence is counted once.
      for (size_t at = 0; (at = html.find(std::string("<") + tag, at)) != std::string::npos; ++at)
        if (html.compare(at + 1 + strlen(tag), 1, " ") == 0 ||
            html.compare(at + 1 + strlen(tag), 1, ">") == 0)
          ++open;
      for (size_t at = 0; (at = html.find(std::string("</") + tag + ">", at)) != std::string::npos; ++at)
        ++close;
      EXPECT_EQ(open, close) << tag;
    }
  }
}

// Case is ignored ("PART.TAP", "model.IGES"). Only the last path component is looked at:
// "a/b.c/part.txt" is G-code, while "dir.nc/O1001" is not. A name that is just ".nc" still counts
// as G-code.
TEST(FileKinds, ByExtensionInAnyCase) {
  const struct {
    const char *path;
    FileKind kind;
  } rows[] = {
      {"part.nc", FileKind::GCode},
      {"part.ngc", FileKind::GCode},
      {"PART.TAP", FileKind::GCode},
      {"a/b.c/part.txt", FileKind::GCode},
      {"x.Gcode", FileKind::GCode},
      {"x.dnc", FileKind::GCode},
      {"x.eia", FileKind::GCode},
      {"model.stl", FileKind::Geometry},
      {"model.IGES", FileKind::Geometry},
      {"O1001", FileKind::Unknown},
      {"dir.nc/O1001", FileKind::Unknown},
      {"part.xyz", FileKind::Unknown},
      {".nc", FileKind::GCode},
  };
  for (const auto &r : rows) EXPECT_EQ(FileKindOf(r.path), r.kind) << r.path;
  // ExtensionList puts a dot before each extension and joins them with single spaces, in table
  // order.
  EXPECT_EQ(GCodeExtensions().size(), 13u);
  EXPECT_EQ(ExtensionList(GCodeExtensions()),
            ".nc .ngc .gcode .gc .tap .cnc .txt .ncc .ptp .mpt .eia .iso .dnc");
}

// The wildcard is a sequence of "description|patterns" pairs joined by '|'; the G-code pair must
// come first.
TEST(FileKinds, TheOpenDialogShowsEveryGCodeFileFirst) {
  const std::string &w = NCFileWildcard();
  const size_t bar = w.find('|');
  ASSERT_NE(bar, std::string::npos);
  const std::string description = w.substr(0, bar);
  // The patterns run from just after the first '|' up to the next '|'.
  const std::string patterns = w.substr(bar + 1, w.find('|', bar + 1) - bar - 1);
  EXPECT_EQ(description.rfind("G-code files (", 0), 0u);
  for (const char *ext : GCodeExtensions()) {
    std::string upper = ext;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(description.find(std::string("*.") + ext), std::string::npos) << ext;
    // Wrapping the patterns in ';' makes each pattern match whole, so "*.nc" cannot be found
    // inside "*.ncc". Each extension must be listed in both lower- and upper-case form.
    EXPECT_NE((";" + patterns + ";").find(std::string(";*.") + ext + ";"), std::string::npos) << ext;
    EXPECT_NE((";" + patterns + ";").find(";*." + upper + ";"), std::string::npos) << upper;
  }
  // The wildcard must end with an all-files pair whose "*" also matches names without an
  // extension, such as "O1001"; "|All files (*)|*" is exactly 16 characters.
  EXPECT_EQ(w.substr(w.size() - 16), "|All files (*)|*") << "files without an extension too";
}

TEST(FileKinds, WhyAFileCannotBeRead) {
  TempDir dir;
  WriteFile(dir.file("ok.nc"), "G0 X1\n");
  // The explicit length of 9 keeps the NUL and two other control bytes after the text in the
  // std::string; LooksBinary must report this file.
  WriteFile(dir.file("binary.nc"), std::string("G0 X1\n\0\1\2", 9));
  std::filesystem::create_directory(dir.file("folder.nc"));
  EXPECT_EQ(FileProblem(dir.file("ok.nc")), "");
  EXPECT_EQ(FileProblem(dir.file("missing.nc")), "no such file");
  // A path that runs through a regular file counts as missing, not as a separate error.
  EXPECT_EQ(FileProblem(dir.file("ok.nc/inside.nc")), "no such file");
  EXPECT_EQ(FileProblem(dir.file("folder.nc")), "it is a folder, not a file");
  EXPECT_FALSE(LooksBinary(dir.file("ok.nc")));
  EXPECT_TRUE(LooksBinary(dir.file("binary.nc")));
  // A file that cannot be opened is not reported as binary.
  EXPECT_FALSE(LooksBinary(dir.file("missing.nc")));
  // Only the start of each message is compared.
  EXPECT_EQ(
      UnknownExtensionProblem("O1001").rfind("its name has no extension (G-code programs end in .nc", 0), 0u);
  EXPECT_EQ(
      UnknownExtensionProblem("a.xyz").rfind("\".xyz\" is neither a G-code nor a geometry file extension", 0),
      0u);
}
