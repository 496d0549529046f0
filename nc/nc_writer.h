// Writing an NC program back out with its current (effective) feed rates.
//
// The writer does not regenerate G-code: every line is written as it was read, one per
// motion, with a single line feed. A line whose motion runs below its feed as read gets
// its effective feed as a feed word, and so does the next line with words after each
// such stretch (its feed as read again, since feed words are modal). The feed word of a
// line is the F word the line parser reads (either case, outside comments): only the
// characters of its number are replaced and everything around them stays; a line
// without one gets " f<value>" before its first comment character (at its end when it
// has none). Lines without words (comments, O-word control lines, M-code-only lines)
// are never edited. Feed values are written with "%-.2f" in the C locale, at least 0.01.
//
// The program's texts are never changed: each save starts from the texts as read and
// the current effective feeds, so restoring the feeds and saving writes the original
// feeds, and two saves in a row never stack edits. NCMotionWrittenText gives the text a
// line is written with (for display).
#pragma once

#include "nc/nc_program.h"

#include <string>

// Writes the program to `path` ("-": the standard output) through a temporary file that
// replaces the target only when complete. Returns 1, or 0 (reported at Error level, an
// existing file left unchanged) when the file could not be created, written or closed.
int NCProgramWrite(const char *path, const NCProgram *program);

// Calls `edited` (may be null) for every line that is written differently from its
// text as read, in order, with the motion's index and the text it is written with.
// Returns the number of such lines.
int NCUpdateFeedWords(const NCProgram *program,
                      void (*edited)(int index, const char *text, void *user) = nullptr,
                      void *user = nullptr);

// The text of motion `index` as NCProgramWrite writes it (without the line feed); an
// empty text for an index outside the program.
std::string NCMotionWrittenText(const NCProgram *program, int index);

// `text` with its feed word's number replaced by `valueText`, or " f" and `valueText`
// inserted when it has no feed word; a text without words comes back unchanged.
std::string NCReplaceFeedWord(const char *valueText, const char *text);
