/*
 * Turns a HelpText into a plain-text help page. Usage lines come first, then the description and
 * notes reflowed by WrapParagraphs. Each option row puts its names in a left column and wraps its
 * words between column 30 and column 79. AppendWrapped does the greedy word wrapping for both the
 * paragraphs and the option rows.
 */
#include "app/core/option_help.h"

namespace {

constexpr size_t kWidth = 79;      // the last column used
constexpr size_t kTextColumn = 30; // where an option's words start

// The words of `text` on lines of at most `width` columns; the first line starts at
// column `first` (already written), the others are indented by `indent` blanks. A word
// longer than a line stands on a line of its own.
void AppendWrapped(std::string &out, std::string_view text, size_t first, size_t indent, size_t width) {
  size_t column = first;
  bool lineEmpty = true;
  size_t k = 0;
  while (k < text.size()) {
    while (k < text.size() && (text[k] == ' ' || text[k] == '\n')) ++k;
    size_t end = k;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    // Only blanks or line feeds were left, so nothing more is written except the closing line
    // feed.
    if (end == k) break;
    const std::string_view word = text.substr(k, end - k);
    // A word starts a new line only when the current line already holds a word, so an over-long
    // word gets no empty line before it. At column 75, a 4-letter word needs 75+1+4=80 > 79, so it
    // wraps.
    if (!lineEmpty && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
    k = end;
  }
  out += '\n';
}

} // namespace

std::string WrapParagraphs(std::string_view text, size_t width, size_t indent) {
  std::string out;
  size_t k = 0;
  bool firstParagraph = true;
  while (k < text.size()) {
    // A blank line ends a paragraph. Further line feeds are skipped, so a run of blank lines
    // yields only one blank line in the output.
    size_t end = text.find("\n\n", k);
    if (end == std::string_view::npos) end = text.size();
    std::string_view paragraph = text.substr(k, end - k);
    k = end;
    while (k < text.size() && text[k] == '\n') ++k;
    while (!paragraph.empty() && paragraph.back() == '\n') paragraph.remove_suffix(1);
    if (paragraph.empty()) continue;
    if (!firstParagraph) out += '\n';
    firstParagraph = false;
    // A paragraph with a leading blank is copied line by line, each line prefixed with indent
    // blanks and none of them wrapped.
    if (paragraph.front() == ' ') {
      // As written, every line indented alike.
      size_t at = 0;
      // The `<=` also copies the last line, which has no line feed after it.
      while (at <= paragraph.size()) {
        size_t nl = paragraph.find('\n', at);
        if (nl == std::string_view::npos) nl = paragraph.size();
        out.append(indent, ' ');
        out += paragraph.substr(at, nl - at);
        out += '\n';
        at = nl + 1;
      }
      continue;
    }
    out.append(indent, ' ');
    AppendWrapped(out, paragraph, indent, indent, width);
  }
  return out;
}

std::string FormatHelpText(const HelpText &help) {
  std::string out;
  for (size_t k = 0; k < help.usage.size(); ++k) {
    out += k == 0 ? "Usage: " : "  or:  ";
    out += help.usage[k];
    out += '\n';
  }
  if (!help.description.empty()) out += WrapParagraphs(help.description, kWidth);
  for (const OptionSection &section : help.sections) {
    out += '\n';
    if (section.title) {
      out += section.title;
      out += '\n';
    }
    for (const OptionHelp &row : section.options) {
      const std::string names = std::string("  ") + row.names;
      out += names;
      // "  -h, --help" is 12 wide, and 12+2 fits before 30, so 18 blanks pad it. Names any wider
      // put the words on the next line.
      if (names.size() + 2 > kTextColumn) {
        out += '\n';
        out.append(kTextColumn, ' ');
      } else {
        out.append(kTextColumn - names.size(), ' ');
      }
      AppendWrapped(out, row.text, kTextColumn, kTextColumn, kWidth);
    }
  }
  if (!help.notes.empty()) {
    out += '\n';
    out += WrapParagraphs(help.notes, kWidth);
  }
  return out;
}
