// The help texts of the command-line programs (kerfo --help, kerfo-cli --help and
// kerfo-cli COMMAND --help) in the usual GNU layout: the usage lines, what the program
// does, the options in sections (each option's spellings in a left column, what it does
// in words beside them), then notes. Texts are wrapped to 79 columns.
//
// A program or command describes its options in one table of OptionHelp rows; adding an
// option is adding a row.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OptionHelp {
  // The option as the user writes it, with its values: "-g FILE", "--units mm|in",
  // "-h, --help". A long option alone is indented by four blanks ("    --version") so
  // that it lines up with the long spellings after a short one.
  const char *names;
  // What it does, in words: one paragraph (wrapped; no line feeds needed).
  const char *text;
};

struct OptionSection {
  const char *title; // "Files:", or null for no heading
  std::span<const OptionHelp> options;
};

struct HelpText {
  std::vector<std::string> usage; // "kerfo [OPTION]... [FILE]...": the first line is shown
                                  // after "Usage: ", the others after "  or:  "
  std::string description;        // paragraphs (blank lines between them) after the usage
  std::vector<OptionSection> sections;
  std::string notes; // paragraphs after the options; a paragraph whose lines start with
                     // a blank is shown as written (examples, lists)
};

// The whole text, ending with a line feed.
std::string FormatHelpText(const HelpText &help);

// The paragraphs of `text` (separated by blank lines) wrapped to `width` columns, every
// line indented by `indent` blanks; a paragraph that starts with a blank is kept as it is.
std::string WrapParagraphs(std::string_view text, size_t width = 79, size_t indent = 0);
