// The NC line parser: one G-code line in, the address words the simulator understands out.
//
// Words: F, G, I, J, K, N, R, S, T, X, Y, Z in either case, each followed by a plain
// decimal number (optional blanks, sign, digits, decimal point, exponent; always the C
// locale's '.'; no hexadecimal, "nan" or "inf"). G, N and T are integers (an int
// overflow is no number; "G3.5" reads 3). Only G0 to G3 are taken as G words. The scan
// ends at the first comment character: ( ; % # !
// Everything else (M codes, other letters, digits, punctuation) is passed over. A word
// given twice keeps the later value. NCParseLine keeps no state and allocates nothing.
#pragma once

#include <cstddef>

// G words the simulator does not follow but that change what a program means; the
// parser notes them (bit 1 << code in NCLineWords::dialectG) so that the motion list
// can warn about them.
enum NCDialectCode {
  NC_DIALECT_G17 = 0, // XY plane (what the simulator assumes; resets the plane)
  NC_DIALECT_G18,     // XZ plane
  NC_DIALECT_G19,     // YZ plane
  NC_DIALECT_G20,     // inch units
  NC_DIALECT_G21,     // millimeter units
  NC_DIALECT_G41,     // cutter compensation left (G41, G41.x)
  NC_DIALECT_G42,     // cutter compensation right (G42, G42.x)
  NC_DIALECT_G43,     // tool length offset (G43, G43.x)
  NC_DIALECT_G73,     // canned cycles ...
  NC_DIALECT_G76,
  NC_DIALECT_G80, // canned cycle cancel
  NC_DIALECT_G81,
  NC_DIALECT_G82,
  NC_DIALECT_G83,
  NC_DIALECT_G84,
  NC_DIALECT_G85,
  NC_DIALECT_G86,
  NC_DIALECT_G87,
  NC_DIALECT_G88,
  NC_DIALECT_G89,
  NC_DIALECT_G91, // incremental coordinates (not G91.1, which is about arc centres)
  NC_DIALECT_COUNT
};

// "G18", "G43", ... for a dialect code.
const char *NCDialectCodeName(int code);

// The words of one line. Every field is 0 unless its word was read.
struct NCLineWords {
  int NPresent;
  int N; // sequence number
  int GPresent;
  int G; // 0, 1, 2 or 3
  int XPresent, YPresent, ZPresent;
  double X, Y, Z; // coordinates as written (file units)
  int IPresent, JPresent, KPresent;
  double I, J, K; // arc centre, absolute or relative to the arc start, as written
  int SPresent;
  int FPresent;
  double S; // spindle speed
  double F; // feed rate
  int RPresent;
  double R; // arc radius
  int TPresent;
  int T; // tool number

  // Beyond the words themselves, for the motion list:
  size_t FNumberStart;   // where the F word's number stands in the text: its first character
  size_t FNumberEnd;     // (after blanks) and one past its last; valid when FPresent
  int wordCount;         // words whose number was read, an accepted G word included
  unsigned dialectG;     // bit (1 << NCDialectCode) for each such G word on the line
  unsigned exprLetters;  // bit (1 << (letter - 'A')) for a word letter whose value is a
                         // #parameter or an [expression] (never evaluated)
  unsigned rangeLetters; // bit (1 << (letter - 'A')) for a word letter whose number is out
                         // of range ("X1e400", "T99999999999"): the word is not read
};

// Clears `words` and fills it from `text` (one line without its terminator,
// NUL-terminated). Returns 1 when the last of the words F, I, J, K, N, R, S, T, X, Y, Z
// or an accepted G on the line had its number read, 0 when it had none or when the line
// has no such word (empty, comment only, only M codes, a lone G17).
int NCParseLine(NCLineWords *words, const char *text);
