// Writing an NC program back out with the feed rates the simulation lowered.
//
// The writer does not regenerate G-code: every line of the program's file is written as
// it was read, with a single line feed. A line whose moves ran below their programmed
// feed gets the lowest feed any of them ran at as its feed word; after such a line, the
// next line (in file order) that makes a feed move gets its programmed feed back, since
// feed words are modal. A line's feed word is the F word the block reader reads: only the
// characters of its number are replaced and everything around them stays; a line
// without one gets " f<value>" before its first comment (at its end when it has none).
// A line is never edited where that would change what it means: its F word is not a plain
// number (F#1, F[...]), it runs in inverse time or per revolution (G93, G95), or it runs
// in a subroutine file; the reason is logged instead. Feed values are written with
// "%-.2f" in the C locale, at least 0.01.
//
// The program is never changed: each save starts from the texts as read and the
// effective feeds it is given, so restoring the feeds and saving writes the original
// feeds, and two saves in a row never stack edits.
//
// Effective feeds: one per move of the program (units per minute), or an empty span for
// "as programmed".
#pragma once

#include "nc/program.h"

#include <span>
#include <string>

// Writes the program's file to `path` ("-": the standard output) through a temporary file
// that replaces the target only when complete. Returns 1, or 0 (reported at Error level,
// an existing file left unchanged) when the file could not be created, written or closed.
int NCProgramWrite(const char *path, const kerfo::NCProgram &program, std::span<const double> effectiveFeeds);

// Calls `edited` (may be null) for every line that is written differently from its text
// as read, in file order, with the line's index (0-based) and the text it is written
// with. Returns the number of such lines. Lines that cannot be edited are logged once.
int NCUpdateFeedWords(const kerfo::NCProgram &program, std::span<const double> effectiveFeeds,
                      void (*edited)(int line, const char *text, void *user) = nullptr, void *user = nullptr);

// The text line `line` (0-based) of the program's file is written with (without the line
// feed); an empty text outside the file.
std::string NCLineWrittenText(const kerfo::NCProgram &program, std::span<const double> effectiveFeeds,
                              int line);

// `text` with its feed word's number replaced by `valueText`, or " f" and `valueText`
// inserted when it has no feed word; a text without words comes back unchanged.
std::string NCReplaceFeedWord(const char *valueText, const char *text);
