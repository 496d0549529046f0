// Internals of the text data reader: the tokenizer and the grammar class shared by the
// object grammar (text_reader.cpp) and the freeform bodies (text_reader_freeform.cpp).
#pragma once

#include "kernel/data_stream.h"
#include "kernel/stack_guard.h"

#include <cstddef>
#include <vector>

struct Attribute;
struct GeomObject;
struct GeomPolygon;
struct GeomVertex;
struct FreeformCurve;
struct FreeformSurface;
struct TrimSurface;
struct TriVar;
struct TriSrf;
struct Model;
struct MultiVar;

namespace textfmt {

// Token codes: the structural tokens, then the keywords in the order of the format's
// keyword list (E1, P1, ... E9, P9, NUMBER, ...).
enum Token : int {
  TOK_EOF = 0,
  TOK_OPEN,   // [
  TOK_CLOSE,  // ]
  TOK_WORD,   // any other run of non-blank characters
  TOK_STRING, // a quoted string (quotes removed, escapes resolved)
  KW_E1 = 10, // E1, P1, E2, P2, ... E9, P9: codes KW_E1 .. KW_E1 + 17
  KW_P9 = KW_E1 + 17,
  KW_NUMBER,
  KW_STRING,
  KW_POINT,
  KW_VECTOR,
  KW_MATRIX,
  KW_CTLPT,
  KW_VERTEX,
  KW_POLYGON,
  KW_POLYLINE,
  KW_POINTLIST,
  KW_POLYSTRIP,
  KW_OBJECT,
  KW_COLOR,
  KW_RGB,
  KW_INTERNAL,
  KW_NORMAL,
  KW_PLANE,
  KW_CURVE,
  KW_SURFACE,
  KW_BEZIER,
  KW_BSPLINE,
  KW_GREGORY,
  KW_POWER,
  KW_TRIVAR,
  KW_PTYPE,
  KW_NUMPTS,
  KW_ORDER,
  KW_KV,
  KW_KVP,
  KW_TRIMMODEL,
  KW_TRIMSRF,
  KW_TRIMCRV,
  KW_TRIMCRVSEG,
  KW_INSTANCE,
  KW_TRISRF,
  KW_MODEL,
  KW_MDLTSEG,
  KW_MDLTSRF,
  KW_MDLLOOP,
  KW_MULTIVAR,
  KW_LAST = KW_MULTIVAR,
};

inline bool IsKeyword(int code) { return code >= KW_E1 && code <= KW_LAST; }
inline bool IsPointTypeKeyword(int code) { return code >= KW_E1 && code <= KW_P9; }
// The PointType code of E1..P9.
inline int PointTypeOfKeyword(int code) { return 1100 + (code - KW_E1); }
// The keyword code of a word (case-insensitive), or TOK_WORD.
int KeywordCode(const char *word, size_t len);
// The spelling of a keyword code.
const char *KeywordName(int code);

// Splits a stream into tokens. The current token's text is NUL-terminated; tokens longer
// than DATA_TOKEN_MAX characters are cut (error 38). A control character ends the input
// with error 51; a byte 255 ends it silently.
class Tokenizer {
public:
  explicit Tokenizer(DataStream *s) : s_(s) {}
  int Get();
  // Pushes the current token back (kept whole); error 40 when the stack is full.
  void Unget();
  // Pushes a '[' (at the current token's line) that is delivered before what was pushed
  // back so far.
  void PushOpen();
  // Counts a ']' that the input lacks, so depth-based skipping stays balanced.
  void AssumeClosed() { s_->depth--; }
  int Code() const { return code_; }
  const char *Text() const { return tok_; }
  size_t Len() const { return len_; }
  int Line() const { return line_; }
  int Depth() const { return s_->depth; }
  DataStream *Stream() const { return s_; }

  // Reports a numbered error at the current token's line with the given token text
  // (null: none). After many reports in one read the rest are counted, not printed.
  void Report(int number, const char *token);
  void ReportHere(int number) { Report(number, code_ == TOK_EOF ? nullptr : tok_); }
  // Reports error 29 ("']' expected") once per end of input, so that blocks left open by
  // a truncated file give one report.
  void ReportEofClose();
  void FinishReports();

private:
  void Push(int code, const char *text, size_t len, int line);
  int ReadWord(int first);
  int ReadString();
  int EndInput(bool binary);

  DataStream *s_;
  int code_ = TOK_EOF;
  int line_ = 0;
  size_t len_ = 0;
  char tok_[DATA_TOKEN_MAX + 1] = {};
  int reports_ = 0;
  bool eofReported_ = false;
};

enum AttrContext { ATTR_OBJECT, ATTR_POLYGON, ATTR_VERTEX };

// The header of a tensor-product body as read: form keyword, sizes per direction, point
// type and the number of control points.
struct TensorBody {
  int form = 0; // KW_BEZIER, KW_BSPLINE or KW_POWER
  int pointType = 0;
  int dims = 0;
  std::vector<int> lengths, orders, periodic;
  long long count = 0;
};

// Detail texts of a body whose Bezier or power header is incomplete.
struct BodyTexts {
  const char *length;
  const char *pointType;
};

// The grammar. One instance reads one stream.
class TextReader {
public:
  explicit TextReader(DataStream *s) : tk_(s) {}
  ~TextReader() { tk_.FinishReports(); }
  // The whole input as the top object (a List of the top-level objects, or the single
  // object of a bare body).
  GeomObject *ReadFile();

  // Freeform bodies, entered after their keyword. Null on failure with *detail set; the
  // rest of the enclosing block is then skipped by the caller.
  FreeformCurve *ReadCurveBody(const char **detail);
  FreeformSurface *ReadSurfaceBody(const char **detail);
  TrimSurface *ReadTrimSrfBody(const char **detail);
  TriVar *ReadTriVarBody(const char **detail);
  TriSrf *ReadTriSrfBody(const char **detail);
  Model *ReadModelBody(const char **detail);
  MultiVar *ReadMultiVarBody(const char **detail);

  Tokenizer &Tokens() { return tk_; }
  // Skips tokens until the bracket depth falls to target (or the input ends).
  void SkipToDepth(int target);

private:
  GeomObject *ReadObjectBlock();
  // Returns true when the top level met a ']' (the rest of the file is not read).
  bool ReadBody(GeomObject *obj, bool top);
  void ReadKindBlock(GeomObject *obj, int code, int blockDepth);
  void ReadPolygonBlock(GeomObject *obj, int code, int blockDepth);
  GeomVertex *ReadVertex();
  void ReadAttrRun(Attribute **list, AttrContext ctx, GeomPolygon *poly, GeomVertex *vertex);
  void ReadAttrGroup(Attribute **list, AttrContext ctx, GeomPolygon *poly, GeomVertex *vertex);
  GeomObject *ReadAttrObject();
  // Kept out of ReadAttrGroup, whose frame is on the stack once per nesting level.
  [[gnu::noinline]] void ReadPolygonPlane(GeomPolygon *poly);
  [[gnu::noinline]] void ReadVertexNormal(GeomVertex *vertex);
  void ReadFreeformBlock(GeomObject *obj, int code, int blockDepth);

  // Numbers of the object grammar: error 27 otherwise (a bracket is left for the caller).
  bool GetReal(double *v);
  // Reports the current token as not a number (or the end of the input) and leaves a
  // bracket for the caller; returns false.
  bool NotANumber();
  bool RealFromToken(double *v);
  bool GetInt(int *v);
  // Expects the ']' of the current block: otherwise error 29; words up to the next
  // bracket are skipped, a '[' is left for the caller (the block counts as closed).
  bool ExpectClose();

  // Freeform helpers (detail texts on failure).
  bool BodyInt(int *v);
  bool BodyReal(double *v);
  bool BodyPointType(int *pt);
  bool BodyKnots(std::vector<double> &knots, bool *periodic, const char **detail);
  bool BodyPoints(long long count, int pointType, std::vector<double> &values, const char **detail);
  bool BodyClose(const char **detail);
  void SkipBodyAttributes();
  bool FormKeyword(int *form, const char **detail);
  // A whole tensor-product body with dims directions (-1: the count is read first); the
  // knots are left in knots_, the points in values_.
  bool ReadTensorBody(int dims, const BodyTexts &texts, TensorBody *body, const char **detail);
  void FillTensor(const TensorBody &body, double *const knots[], double *const points[]) const;

  Tokenizer tk_;
  StackGuard stack_;
  int nesting_ = 0;
  bool nestingReported_ = false;
  std::vector<std::vector<double>> knots_ = std::vector<std::vector<double>>(3);
  std::vector<double> values_;
};

} // namespace textfmt
