// Tokens of the text data format.
#include "kernel/errors.h"
#include "kernel/log.h"
#include "kernel/text_reader_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace textfmt {

namespace {

// Spellings in keyword-code order: entry i spells code KW_E1 + i, so KeywordCode returns KW_E1
// plus the matching index and KeywordName indexes by code minus KW_E1.
const char *const kKeywords[] = {
    "E1",       "P1",       "E2",         "P2",        "E3",        "P3",     "E4",      "P4",
    "E5",       "P5",       "E6",         "P6",        "E7",        "P7",     "E8",      "P8",
    "E9",       "P9",       "NUMBER",     "STRING",    "POINT",     "VECTOR", "MATRIX",  "CTLPT",
    "VERTEX",   "POLYGON",  "POLYLINE",   "POINTLIST", "POLYSTRIP", "OBJECT", "COLOR",   "RGB",
    "INTERNAL", "NORMAL",   "PLANE",      "CURVE",     "SURFACE",   "BEZIER", "BSPLINE", "GREGORY",
    "POWER",    "TRIVAR",   "PTYPE",      "NUMPTS",    "ORDER",     "KV",     "KVP",     "TRIMMODEL",
    "TRIMSRF",  "TRIMCRV",  "TRIMCRVSEG", "INSTANCE",  "TRISRF",    "MODEL",  "MDLTSEG", "MDLTSRF",
    "MDLLOOP",  "MULTIVAR",
};
constexpr int kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];
static_assert(kKeywordCount == KW_LAST - KW_E1 + 1, "one spelling per keyword code");

// Character classes of the input.
enum : unsigned char { C_WORD = 0, C_BLANK, C_NEWLINE, C_CONTROL, C_END };

// Bytes 0 to 31 are control characters except tab and CR (blanks) and newline; 255 ends the input;
// every other byte, '[', ']' and '"' included, is a word character that Get sorts out itself.
struct ClassTable {
  unsigned char c[256];
  constexpr ClassTable() : c() {
    for (int i = 0; i < 32; ++i) c[i] = C_CONTROL;
    c[' '] = c['\t'] = c['\r'] = C_BLANK;
    c['\n'] = C_NEWLINE;
    c[255] = C_END;
  }
};
constexpr ClassTable kClass;

// After this many reports in one read, further reports are only counted.
constexpr int kMaxReports = 200;

// Upper-cases ASCII letters only, so keyword matching does not depend on the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

// Words shorter than 2 or longer than 10 characters cannot match, since E1 to P9 have 2 and
// TRIMCRVSEG has 10. A match needs the whole word and the whole spelling to agree: "kvp" gives
// KW_KVP, while "KVX" and "K" stay TOK_WORD.
int KeywordCode(const char *word, size_t len) {
  if (len < 2 || len > 10) return TOK_WORD;
  char c0 = Upper(word[0]);
  if (c0 < 'A' || c0 > 'Z') return TOK_WORD;
  for (int i = 0; i < kKeywordCount; ++i) {
    const char *k = kKeywords[i];
    if (k[0] != c0) continue;
    size_t j = 1;
    while (j < len && k[j] && k[j] == Upper(word[j])) ++j;
    if (j == len && k[j] == '\0') return KW_E1 + i;
  }
  return TOK_WORD;
}

// Codes outside the keyword range give an empty spelling instead of reading past the table.
const char *KeywordName(int code) { return IsKeyword(code) ? kKeywords[code - KW_E1] : ""; }

// The push-back store is a stack, so the token pushed last is delivered first. Push leaves the
// depth alone, because Get counts a bracket when it delivers it.
void Tokenizer::Push(int code, const char *text, size_t len, int line) {
  if (s_->pushCount >= DATA_PUSH_BACK_MAX) {
    Report(PRSR_ERR_STACK_OVERFLOW, text);
    return;
  }
  DataStreamToken &t = s_->pushBack[s_->pushCount++];
  t.code = code;
  t.line = line;
  t.text.assign(text, len);
}

void Tokenizer::Unget() {
  if (code_ == TOK_EOF) return; // the end of the input is met again anyway
  if (s_->pushCount >= DATA_PUSH_BACK_MAX) {
    Report(PRSR_ERR_STACK_OVERFLOW, tok_);
    return;
  }
  // Undoes the count Get made for this bracket, which Get counts again when it delivers the token
  // a second time.
  if (code_ == TOK_OPEN) s_->depth--;
  if (code_ == TOK_CLOSE) s_->depth++;
  Push(code_, tok_, len_, line_);
}

void Tokenizer::PushOpen() {
  if (s_->pushCount >= DATA_PUSH_BACK_MAX) {
    Report(PRSR_ERR_STACK_OVERFLOW, "[");
    return;
  }
  // Get raises the depth when it delivers this '[', so the depth only changes once the bracket is
  // actually read.
  s_->depth--;
  Push(TOK_OPEN, "[", 1, line_);
}

int Tokenizer::EndInput(bool binary) {
  // Only the first control character is reported; later calls after inputEnded is set stay silent.
  if (binary && !s_->inputEnded) Report(PRSR_ERR_BIN_IN_TEXT, "Is it a binary file!?");
  s_->inputEnded = true;
  code_ = TOK_EOF;
  len_ = 0;
  tok_[0] = '\0';
  return code_;
}

int Tokenizer::Get() {
  DataStream *s = s_;
  // Pushed-back tokens are delivered before any new input, and their text is cut to DATA_TOKEN_MAX
  // so that it fits tok_.
  if (s->pushCount > 0) {
    DataStreamToken &t = s->pushBack[--s->pushCount];
    len_ = std::min(t.text.size(), static_cast<size_t>(DATA_TOKEN_MAX));
    memcpy(tok_, t.text.data(), len_);
    tok_[len_] = '\0';
    code_ = t.code;
    line_ = t.line;
  } else {
    if (s->inputEnded) return EndInput(false);
    int c;
    // Blanks and newlines are skipped and newlines counted, so line_ is the line of the token's
    // first character.
    for (;;) {
      c = DataStreamGetc(s);
      if (c == EOF) break;
      unsigned char cls = kClass.c[c];
      if (cls == C_BLANK) continue;
      if (cls == C_NEWLINE) {
        s->line++;
        continue;
      }
      break;
    }
    line_ = s->line;
    if (c == EOF) return EndInput(false);
    switch (kClass.c[c]) {
    case C_END:
      return EndInput(false);
    case C_CONTROL:
      return EndInput(true);
    default:
      break;
    }
    if (c == '[') {
      code_ = TOK_OPEN;
      tok_[0] = '[';
      tok_[1] = '\0';
      len_ = 1;
    } else if (c == '"') {
      ReadString();
    } else {
      ReadWord(c);
    }
  }
  // Brackets are counted whether they come fresh or from the push-back stack, which is why Unget
  // and PushOpen lower the depth beforehand.
  if (code_ == TOK_OPEN) s->depth++;
  if (code_ == TOK_CLOSE) s->depth--;
  return code_;
}

// Characters past DATA_TOKEN_MAX are still consumed but dropped, and one report is made for the
// whole token.
int Tokenizer::ReadWord(int first) {
  DataStream *s = s_;
  size_t n = 0;
  bool tooLong = false;
  tok_[n++] = static_cast<char>(first);
  for (;;) {
    // The terminating character stays in the buffer: it is the look-ahead of the next token.
    while (s->inPos < s->inLen) {
      unsigned char ch = s->in[s->inPos];
      if (kClass.c[ch] != C_WORD) goto done;
      s->inPos++;
      if (n < static_cast<size_t>(DATA_TOKEN_MAX))
        tok_[n++] = static_cast<char>(ch);
      else
        tooLong = true;
    }
    // Refills the buffer whenever it runs out inside a word; the word ends when no more data
    // comes.
    if (DataStreamFill(s, 1) == 0) break;
  }
done:
  tok_[n] = '\0';
  len_ = n;
  if (tooLong) Report(PRSR_ERR_STRING_TOO_LONG, nullptr);
  // One trailing ']' is a token of its own: "3]" reads as 3 then ']'.
  if (n >= 2 && tok_[n - 1] == ']') {
    Push(TOK_CLOSE, "]", 1, line_);
    tok_[--n] = '\0';
    len_ = n;
  }
  // Only a lone ']' is a closing token; every other word is looked up among the keywords.
  if (n == 1 && tok_[0] == ']')
    code_ = TOK_CLOSE;
  else
    code_ = KeywordCode(tok_, n);
  return code_;
}

// A backslash takes the next character literally, so \" puts a quote in the text; an escaped
// newline stays in the string and is counted as a line.
int Tokenizer::ReadString() {
  DataStream *s = s_;
  size_t n = 0;
  bool tooLong = false;
  auto put = [&](int ch) {
    if (n < static_cast<size_t>(DATA_TOKEN_MAX))
      tok_[n++] = static_cast<char>(ch);
    else
      tooLong = true;
  };
  for (;;) {
    int c = DataStreamGetc(s);
    if (c == EOF || c == '"') break;
    if (c == '\n') {
      s->inPos--; // the line ends the string; the newline is counted by the next token
      break;
    }
    if (c == '\\') {
      c = DataStreamGetc(s);
      if (c == EOF) break;
      if (c == '\n') s->line++;
    }
    unsigned char cls = kClass.c[c];
    if (cls == C_CONTROL || cls == C_END) {
      s->inPos--; // met again by the next token, which ends the input
      break;
    }
    put(c);
  }
  tok_[n] = '\0';
  len_ = n;
  code_ = TOK_STRING;
  if (tooLong) Report(PRSR_ERR_STRING_TOO_LONG, nullptr);
  return code_;
}

// Token texts longer than 48 characters are shown as their first 44 plus "...", which fits the
// 64-byte buffer.
void Tokenizer::Report(int number, const char *token) {
  ++reports_;
  if (reports_ <= kMaxReports) {
    char shortened[64];
    if (token && strlen(token) > 48) {
      snprintf(shortened, sizeof shortened, "%.44s...", token);
      token = shortened;
    }
    PrsrReportErrorAt(number, line_, token);
  }
}

void Tokenizer::ReportEofClose() {
  if (eofReported_) return;
  eofReported_ = true;
  Report(PRSR_ERR_CLOSE_EXPECTED, nullptr);
}

// Reports past kMaxReports were only counted; one log line gives their number and the stream's
// path.
void Tokenizer::FinishReports() {
  if (reports_ > kMaxReports)
    LogMessage(LOG_ERROR, "Ovra PRSR Lib: %d more errors in %s not shown\n", reports_ - kMaxReports,
               s_->path.empty() ? "the data" : s_->path.c_str());
}

} // namespace textfmt
