// Reading one line of RS274/NGC (LinuxCNC's dialect) into a block.
//
// As LinuxCNC reads a line: blanks outside comments do not count and letters are read in
// either case; "/" first marks a block-delete line; an N word may lead; a line whose
// first word is an O word is a control line (sub, call, if, while, ...) with at most
// comments after it; everything else is words (a letter and a value), parameter
// settings "#n=value" / "#<name>=value", comments "( )" and ";" to the end of the line.
// A value is a number ([+-] digits with at most one '.'; no exponent), a parameter (#n,
// ##n, #[expr], #<name>), an expression [ ... ] with LinuxCNC's operators and
// precedence, a function (ABS[..], ATAN[..]/[..], ...) or a signed one of these.
// Values are evaluated while reading, with the parameters as they are before the line:
// settings on a line take effect after it (ReadBlock does not apply them).
//
// Where LinuxCNC refuses a line, ReadBlock returns false with LinuxCNC's message, except
// for a few slips that have one clear reading, which are read with a warning: a word
// given twice (the later value counts), a character that starts no word (passed over
// with the number after it), an unclosed comment (to the end of the line), an N word
// after the start of the line.
#pragma once

#include "nc/parameters.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kerfo {

enum class OWord : uint8_t {
  None,
  Sub,
  EndSub,
  Call,
  Return,
  Do,
  While,
  EndWhile,
  Repeat,
  EndRepeat,
  If,
  ElseIf,
  Else,
  EndIf,
  Break,
  Continue,
};
const char *OWordName(OWord kind);

// LinuxCNC's modal groups of G codes (indices into Block::g) and of M codes (Block::m).
enum GGroup : int {
  GG_NONMODAL = 0, // G4 G10 G28 G28.1 G30 G30.1 G52 G53 G92 G92.1 G92.2 G92.3
  GG_MOTION = 1,   // G0 G1 G2 G3 G5 G5.1 G5.2 G5.3 G33 G33.1 G38.x G73 G74 G76 G80-G89
  GG_PLANE = 2,    // G17 G18 G19 (G17.1 G18.1 G19.1)
  GG_DISTANCE = 3, // G90 G91
  GG_IJK = 4,      // G90.1 G91.1
  GG_FEED = 5,     // G93 G94 G95
  GG_UNITS = 6,    // G20 G21
  GG_COMP = 7,     // G40 G41 G41.1 G42 G42.1
  GG_LENGTH = 8,   // G43 G43.1 G43.2 G49
  GG_RETRACT = 10, // G98 G99
  GG_COORD = 12,   // G54 .. G59.3
  GG_PATH = 13,    // G61 G61.1 G64
  GG_SPINDLE = 14, // G96 G97
  GG_LATHE = 15,   // G7 G8
  GG_COUNT = 16
};
enum MGroup : int {
  MG_STOP = 4,     // M0 M1 M2 M30 M60
  MG_IO = 5,       // M62 .. M68
  MG_TOOL = 6,     // M6 M61
  MG_SPINDLE = 7,  // M3 M4 M5 M19
  MG_COOLANT = 8,  // M7 M8 M9
  MG_OVERRIDE = 9, // M48 .. M53
  MG_USER = 10,    // M70 .. M73, M100 .. M199
  MG_COUNT = 11
};

// The modal group of a G code given as ten times its number (G38.2 = 382), or -1.
int GCodeGroup(int code10);
// The modal group of an M code, or -1.
int MCodeGroup(int code);

struct Block {
  bool blockDelete = false; // "/" first
  bool percent = false;     // the line is a lone "%" (program delimiter)
  bool hasN = false;
  long n = 0;

  // Control line.
  OWord oword = OWord::None;
  std::string oName;      // "100" for O100, "name" for O<name> (lower case, no blanks)
  bool hasOValue = false; // if/elseif/while/repeat condition or count, return value
  double oValue = 0;
  std::vector<double> callArgs; // call [a] [b] ...

  // Words A..Z (not G, M, N, O): present bits and values as read (program units).
  uint32_t letters = 0;
  double values[26] = {};
  bool has(char letter) const { return letters & (1u << (letter - 'A')); }
  double get(char letter) const { return values[letter - 'A']; }

  int g[GG_COUNT]; // per group: the code x 10, -1 none
  int m[MG_COUNT]; // per group: the M number, -1 none
  int gCount = 0, mCount = 0;

  bool hasRadius = false, hasAngle = false; // polar "@" and "^"
  double radius = 0, angle = 0;

  std::vector<std::pair<int, double>> sets;              // #n=value, in line order
  std::vector<std::pair<std::string, double>> namedSets; // #<name>=value
  std::vector<std::string> comments;                     // texts between ( ), as written

  // Where the F word's value stands in the line (for rewriting feeds): [fStart, fEnd),
  // and whether it is a plain number (filled by ReadBlock, and by a BlockReader asked to);
  // commentStart: the first "(" or ";" (or the end).
  int fStart = -1, fEnd = -1;
  bool fPlain = false;
  int commentStart = -1;

  Block();
  // Back to an empty block, keeping the memory of its lists.
  void reset();
  // Words, codes, settings or an O word: anything beyond comments.
  bool hasContent() const {
    return letters || gCount || mCount || hasRadius || hasAngle || !sets.empty() || !namedSets.empty() ||
           oword != OWord::None;
  }
};

// A slip read with one clear meaning.
struct ReadWarning {
  std::string key;  // the same slip gets the same key (to report it once per file)
  std::string text; // what happened, one sentence without the line
};

// Reads `text` (one line without its terminator) into `block`. False with `error` set
// (LinuxCNC's wording) when the line cannot be read; `block` is then incomplete.
bool ReadBlock(std::string_view text, const Parameters &params, Block *block, std::string *error,
               std::vector<ReadWarning> *warnings);

// The same, keeping its working memory from line to line (a program's reader).
class BlockReader {
public:
  BlockReader();
  ~BlockReader();
  BlockReader(const BlockReader &) = delete;
  BlockReader &operator=(const BlockReader &) = delete;
  bool read(std::string_view text, const Parameters &params, Block *block, std::string *error,
            std::vector<ReadWarning> *warnings);
  // Also fill Block::fStart, fEnd, fPlain (off by default: it costs time; ReadBlock does it).
  void findPositions();

private:
  struct Scratch;
  Scratch *scratch_;
};

// For the control-flow table, without evaluating anything: when `text` is an O-word
// line with a literal number or a <name>, its kind and name. False for other lines (and
// for O words whose number is an expression).
bool ScanOWord(std::string_view text, OWord *kind, std::string *name);

// Evaluates "[expression]" (a whole text) with `params`; for tests and tools.
bool EvaluateExpression(std::string_view text, const Parameters &params, double *value, std::string *error);

} // namespace kerfo
