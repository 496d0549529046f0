// The object grammar of the text data format: object blocks, bodies, kind blocks,
// attributes and polygons.
#include "kernel/text_reader.h"

#include "kernel/chain.h"
#include "kernel/cnum.h"
#include "kernel/data_file.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/payload_records.h"
#include "kernel/text_reader_internal.h"
#include "kernel/trim_surface.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

GeomMatrix g_view_matrix;
GeomMatrix g_prsp_matrix;
bool g_view_present = false;
bool g_prsp_present = false;

// Copies the text with its terminator into memory from malloc, so the caller must release it with
// free, as the STRING block does before replacing a string. If the allocation fails,
// KernelFatalError is called.
char *DupText(const char *text) {
  size_t n = strlen(text) + 1;
  char *s = static_cast<char *>(malloc(n));
  if (!s) KernelFatalError("Not enough memory for a text.");
  memcpy(s, text, n);
  return s;
}

// Compares at most n characters, upper-casing ASCII letters only, and returns true as soon as both
// strings end together. For example, "view_mat2" against "VIEW_MAT" with n = 8 is true, while
// "view" against "VIEW_MAT" fails at the terminator.
bool SameNoCase(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
  return true;
}

// A null name is never a match. The length check ensures the name holds at least the whole prefix
// before the case-blind comparison runs.
bool NamePrefix(const char *name, const char *prefix) {
  return name && strlen(name) >= strlen(prefix) && SameNoCase(name, prefix, strlen(prefix));
}

// A unit vector in place; false (vector untouched) for a zero vector. A vector that is
// already unit within rounding is kept as it is, so that numbers read back unchanged.
bool Normalize(double *v) {
  // For example, (0, 0, 2) has len2 = 4 and becomes (0, 0, 1), while (0, 0, 1) is left bit for
  // bit. A NaN or infinite squared length is refused just like zero.
  double len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (!(len2 > 0) || !std::isfinite(len2)) return false;
  if (std::fabs(len2 - 1.0) > 1e-12) {
    double len = std::sqrt(len2);
    for (int k = 0; k < 3; ++k) v[k] /= len;
  }
  return true;
}

// These are the keywords that may open a block describing the current object's own payload. After
// '[', any other token that is not OBJECT is reported as undefined by ReadBody.
bool IsKindKeyword(int code) {
  using namespace textfmt;
  switch (code) {
  case KW_NUMBER:
  case KW_STRING:
  case KW_POINT:
  case KW_VECTOR:
  case KW_PLANE:
  case KW_MATRIX:
  case KW_CTLPT:
  case KW_POLYGON:
  case KW_POLYLINE:
  case KW_POINTLIST:
  case KW_POLYSTRIP:
  case KW_CURVE:
  case KW_SURFACE:
  case KW_TRIMSRF:
  case KW_INSTANCE:
  case KW_TRIVAR:
  case KW_TRISRF:
  case KW_MODEL:
  case KW_MULTIVAR:
    return true;
  default:
    return false;
  }
}

// Gives the object the kind and appends the record to its payload chain (the chain
// field is read after the kind is set: a new kind starts an empty chain). False for null.
template <class T> bool KeepRecord(GeomObject *obj, int kind, T *rec, T *&chain) {
  if (!rec) return false;
  SetObjectKind(obj, kind);
  chain = ChainAppend(chain, rec);
  return true;
}

} // namespace

namespace textfmt {

// Consumes tokens until the tokenizer's depth falls back to target. Callers pass the depth read
// just before a block's '[' (Depth() - 1 right after it), so this eats the rest of that block
// including its ']'. At end of input the error is reported and reading stops.
void TextReader::SkipToDepth(int target) {
  while (tk_.Depth() > target) {
    if (tk_.Get() == TOK_EOF) {
      tk_.ReportEofClose();
      return;
    }
  }
}

// Always returns a list object, which may be empty. The top body stops at end of input or at a ']'
// with no matching open.
GeomObject *TextReader::ReadFile() {
  GeomObject *top = NewListObject(nullptr);
  ReadBody(top, true);
  return top;
}

// Always returns false after reporting. A bracket is pushed back so that ExpectClose or the
// caller's loop still sees the block structure. Any other bad word is consumed.
bool TextReader::NotANumber() {
  int t = tk_.Code();
  if (t == TOK_EOF) {
    tk_.ReportEofClose();
    return false;
  }
  tk_.ReportHere(PRSR_ERR_NUMBER_EXPECTED);
  if (t == TOK_OPEN || t == TOK_CLOSE) tk_.Unget();
  return false;
}

// Works on the token already read. GetReal and GetInt fetch a new one first.
bool TextReader::RealFromToken(double *v) {
  if (tk_.Code() == TOK_WORD && ParsePlainDouble(tk_.Text(), v) > 0) return true;
  return NotANumber();
}

bool TextReader::GetReal(double *v) {
  tk_.Get();
  return RealFromToken(v);
}

bool TextReader::GetInt(int *v) {
  if (tk_.Get() == TOK_WORD && ParsePlainInt(tk_.Text(), v) > 0) return true;
  return NotANumber();
}

// On a wrong token, skips to the next bracket. A ']' found that way is consumed as this block's
// close. A '[' is pushed back and the current block is taken as closed, so the next block is read
// at the right depth.
bool TextReader::ExpectClose() {
  int t = tk_.Get();
  if (t == TOK_CLOSE) return true;
  if (t == TOK_EOF) {
    tk_.ReportEofClose();
    return false;
  }
  tk_.ReportHere(PRSR_ERR_CLOSE_EXPECTED);
  while (t != TOK_OPEN && t != TOK_CLOSE && t != TOK_EOF) t = tk_.Get();
  if (t == TOK_OPEN) {
    // The next block begins: this one counts as closed.
    tk_.Unget();
    tk_.AssumeClosed();
  } else if (t == TOK_EOF) {
    tk_.ReportEofClose();
  }
  return false;
}

// The first block fixes the mode: OBJECT blocks make obj a list of children, while kind blocks
// fill obj's own payload. Mixing the two is reported. The return is true only when a ']' ends the
// top level.
bool TextReader::ReadBody(GeomObject *obj, bool top) {
  enum { NONE, OBJECTS, KINDS } mode = NONE;
  int items = 0;
  bool strayReported = false;
  for (;;) {
    int t = tk_.Get();
    if (t == TOK_EOF) {
      if (!top) tk_.ReportEofClose();
      break;
    }
    if (t == TOK_CLOSE) {
      if (top) return true; // a ']' at the top level ends the reading
      break;
    }
    if (t != TOK_OPEN) {
      // Between the blocks of a file anything is ignored; inside a body it is an error.
      if (!top && !strayReported) {
        tk_.ReportHere(PRSR_ERR_CLOSE_EXPECTED);
        strayReported = true;
      }
      continue;
    }
    // This is the depth outside the block just opened, used to skip the block on error.
    int blockDepth = tk_.Depth() - 1;
    t = tk_.Get();
    if (t == KW_OBJECT) {
      if (mode == KINDS) {
        if (top) {
          // A bare body followed by object blocks: the blocks are read and dropped.
          tk_.ReportHere(PRSR_ERR_MIXED_TYPES);
          FreeObject(ReadObjectBlock());
          continue;
        }
        // The object's ']' is missing: it ends here and the block belongs to the
        // enclosing object.
        tk_.ReportHere(PRSR_ERR_CLOSE_EXPECTED);
        tk_.Unget();
        tk_.PushOpen();
        tk_.AssumeClosed();
        break;
      }
      if (mode == NONE) {
        mode = OBJECTS;
        if (obj->kind != ObjKind::List) SetObjectKind(obj, ObjKind::List);
      }
      GeomObject *child = ReadObjectBlock();
      // A null child (too deep) or one whose body set no kind is freed. This keeps the list
      // indices dense.
      if (child && child->kind != ObjKind::Undef)
        ListSetItem(obj, items++, child);
      else
        FreeObject(child);
      continue;
    }
    if (t == TOK_EOF) {
      tk_.ReportEofClose();
      break;
    }
    // An empty "[]" block is ignored in any mode.
    if (t == TOK_CLOSE) continue; // "[]"
    if (mode == OBJECTS) {
      tk_.ReportHere(PRSR_ERR_OBJECT_EXPECTED);
      SkipToDepth(blockDepth);
      continue;
    }
    if (IsKindKeyword(t)) {
      if (mode == NONE) {
        mode = KINDS;
        // The first kind block resets the kind, so the block readers start from an empty payload.
        SetObjectKind(obj, ObjKind::Undef);
      }
      ReadKindBlock(obj, t, blockDepth);
      continue;
    }
    tk_.ReportHere(PRSR_ERR_UNDEF_TOKEN);
    SkipToDepth(blockDepth);
  }
  // ReadPolygonBlock prepends polygons, so reversing restores file order. A POLYSTRIP body tags
  // every one of its polygons as a strip.
  if (obj->kind == ObjKind::Poly) {
    obj->u.polys = ChainReverse(obj->u.polys);
    if (PolyObjectForm(obj) == PolyForm::PolyStrip)
      for (GeomPolygon *p = obj->u.polys; p; p = p->next) p->tags |= POLY_TAG_STRIP;
  }
  return false;
}

GeomObject *TextReader::ReadObjectBlock() {
  int blockDepth = tk_.Depth() - 1;
  // When nesting is too deep, the error is reported once per reader, the whole block is skipped
  // and null is returned. The caller then drops it.
  if (nesting_ >= TEXT_MAX_NESTING || stack_.Low()) {
    if (!nestingReported_) {
      tk_.Report(PRSR_ERR_STACK_OVERFLOW, nullptr);
      nestingReported_ = true;
    }
    SkipToDepth(blockDepth);
    return nullptr;
  }
  ++nesting_;
  GeomObject *obj = NewObject(nullptr, ObjKind::Undef, nullptr);
  int t = tk_.Get();
  // An optional attribute run may come before the name.
  if (t == TOK_OPEN) {
    ReadAttrRun(&obj->attrs, ATTR_OBJECT, nullptr, nullptr);
    t = tk_.Get();
  }
  // A word names the object, upper-cased, except NONE in any case. A quoted string or keyword in
  // this place is consumed and no name is set.
  if (t == TOK_WORD) {
    if (!(tk_.Len() == 4 && SameNoCase(tk_.Text(), "NONE", 4))) {
      SetObjectName(obj, tk_.Text());
      for (char *c = obj->name; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
  } else if (t != TOK_STRING && !IsKeyword(t)) {
    tk_.Unget(); // a bracket or the end: the object has no name
  }
  ReadBody(obj, false);
  --nesting_;
  return obj;
}

// Entered after a group's '['. Groups are read while the next token is another '[', and the first
// other token is pushed back for the caller.
void TextReader::ReadAttrRun(Attribute **list, AttrContext ctx, GeomPolygon *poly, GeomVertex *vertex) {
  for (;;) {
    ReadAttrGroup(list, ctx, poly, vertex);
    if (tk_.Get() != TOK_OPEN) {
      tk_.Unget();
      break;
    }
  }
  *list = ChainReverse(*list); // file order
}

void TextReader::ReadAttrGroup(Attribute **list, AttrContext ctx, GeomPolygon *poly, GeomVertex *vertex) {
  int groupDepth = tk_.Depth() - 1;
  int t = tk_.Get();
  if (t == TOK_CLOSE) return; // "[]"
  if (t == TOK_EOF) {
    tk_.ReportEofClose();
    return;
  }
  if (t == TOK_OPEN) {
    tk_.ReportHere(PRSR_ERR_UNDEF_TOKEN);
    SkipToDepth(groupDepth);
    return;
  }
  // PLANE applies only to a polygon, and INTERNAL and NORMAL only to a vertex. Elsewhere these
  // keywords fall through and their text is used as an ordinary attribute name.
  if (ctx == ATTR_POLYGON && t == KW_PLANE) {
    ReadPolygonPlane(poly);
    return;
  }
  if (ctx == ATTR_VERTEX && t == KW_INTERNAL) {
    vertex->tags |= VRTX_TAG_INTERNAL;
    ExpectClose();
    return;
  }
  if (ctx == ATTR_VERTEX && t == KW_NORMAL) {
    ReadVertexNormal(vertex);
    return;
  }
  // The group is skipped through its ']' whether or not the color number was valid.
  if (t == KW_COLOR) {
    int color;
    if (GetInt(&color)) SetColorAttr(list, color);
    SkipToDepth(groupDepth);
    return;
  }
  if (t == TOK_STRING || tk_.Len() == 0) {
    // A name in quotes could not be written back as one word (and an empty one not at
    // all): the group is refused.
    tk_.ReportHere(PRSR_ERR_UNDEF_TOKEN);
    SkipToDepth(groupDepth);
    return;
  }
  AttrId name = AttrNameId(tk_.Text()); // an id, not a copy: this frame recurses
  t = tk_.Get();
  switch (t) {
  // "[name]" alone gives an empty string value.
  case TOK_CLOSE:
    SetStrAttrById(list, name, "");
    return;
  case TOK_EOF:
    tk_.ReportEofClose();
    return;
  case TOK_STRING:
    SetStrAttrById(list, name, tk_.Text());
    break;
  case TOK_OPEN: {
    // The object reader consumes the group's ']' itself, so the trailing skip must not run here.
    GeomObject *obj = ReadAttrObject(); // reads up to the group's ']'
    if (obj) SetObjAttrById(list, name, obj);
    return;
  }
  default: {
    // A number is Int when it is integral (2, 2.0 and 1e3 alike), else Real; any other
    // word is a String.
    const char *w = tk_.Text();
    // For example, "1e3" parses whole to 1000 and is stored as Int 1000, and "2.5" is stored as
    // Real. "12ab" fails the character test, and "E" passes it but does not parse over its whole
    // length, so both become Strings. "3e9" exceeds INT_MAX and stays Real.
    bool numeric = tk_.Len() > 0 && strspn(w, "0123456789+-.Ee") == tk_.Len();
    double r = 0;
    if (numeric && ParsePlainDouble(w, &r) == tk_.Len()) {
      if (r == std::trunc(r) && std::fabs(r) <= INT_MAX)
        SetIntAttrById(list, name, static_cast<int>(r));
      else
        SetRealAttrById(list, name, r);
    } else {
      SetStrAttrById(list, name, w);
    }
    break;
  }
  }
  // Any extra words left in the group are dropped up to its ']'.
  SkipToDepth(groupDepth);
}

// [PLANE a b c d]: the normal is made unit; a zero normal is error 42.
void TextReader::ReadPolygonPlane(GeomPolygon *poly) {
  // All four numbers, d included, are divided by the normal's length. For example, 0 0 2 4 becomes
  // 0 0 1 2. When a number is missing, the plane is not marked valid.
  double p[4];
  if (GetReal(&p[0]) && GetReal(&p[1]) && GetReal(&p[2]) && GetReal(&p[3])) {
    double len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    if (!(len2 > 0) || !std::isfinite(len2)) {
      tk_.ReportHere(PRSR_ERR_DEGEN_NORMAL);
    } else {
      if (std::fabs(len2 - 1.0) > 1e-12) {
        double len = std::sqrt(len2);
        for (double &x : p) x /= len;
      }
      memcpy(poly->plane, p, sizeof p);
      poly->tags |= POLY_TAG_PLANE_VALID;
    }
  }
  ExpectClose();
}

// [NORMAL x y z]: made unit; a zero vector is ignored.
void TextReader::ReadVertexNormal(GeomVertex *vertex) {
  // The normal is stored and marked valid only when all three numbers were read and their length
  // is nonzero.
  double n[3];
  if (GetReal(&n[0]) && GetReal(&n[1]) && GetReal(&n[2]) && Normalize(n)) {
    memcpy(vertex->normal, n, sizeof n);
    vertex->tags |= VRTX_TAG_NORMAL_VALID;
  }
  ExpectClose();
}

// Each nested block must start with OBJECT, or it is reported and skipped. Between blocks, any
// stray token is silently passed over until the next '[' or the group's closing ']'.
GeomObject *TextReader::ReadAttrObject() {
  // Entered after "[name [": the nested object blocks are read as a file's would be.
  GeomObject *list = NewListObject(nullptr);
  int items = 0;
  int blockDepth = tk_.Depth() - 1;
  for (;;) {
    int t = tk_.Get();
    if (t == KW_OBJECT) {
      GeomObject *child = ReadObjectBlock();
      if (child && child->kind != ObjKind::Undef)
        ListSetItem(list, items++, child);
      else
        FreeObject(child);
    } else if (t == TOK_EOF) {
      tk_.ReportEofClose();
      break;
    } else if (t != TOK_CLOSE) {
      tk_.ReportHere(PRSR_ERR_OBJECT_EXPECTED);
      SkipToDepth(blockDepth);
    }
    // The next block, or the ']' of the attribute group.
    bool end = false;
    for (;;) {
      t = tk_.Get();
      if (t == TOK_OPEN) break;
      if (t == TOK_CLOSE) {
        end = true;
        break;
      }
      if (t == TOK_EOF) {
        tk_.ReportEofClose();
        end = true;
        break;
      }
    }
    if (end) break;
    // The depth outside the '[' just read becomes the skip target for the next block.
    blockDepth = tk_.Depth() - 1;
  }
  return UnwrapReadResult(list, false);
}

void TextReader::ReadKindBlock(GeomObject *obj, int code, int blockDepth) {
  switch (code) {
  case KW_NUMBER:
    SetObjectKind(obj, ObjKind::Number);
    // If the number is missing, the payload keeps whatever value it already had.
    GetReal(&obj->u.number);
    ExpectClose();
    return;
  case KW_STRING: {
    SetObjectKind(obj, ObjKind::String);
    int t = tk_.Get();
    if (t == TOK_EOF) {
      tk_.ReportEofClose();
      return;
    }
    if (t == TOK_OPEN) {
      tk_.ReportHere(PRSR_ERR_UNDEF_TOKEN);
      SkipToDepth(blockDepth);
      return;
    }
    // Any earlier string is freed, so a repeated STRING block replaces it. "[STRING]" gives an
    // empty string.
    free(obj->u.str);
    obj->u.str = DupText(t == TOK_CLOSE ? "" : tk_.Text());
    if (t != TOK_CLOSE) ExpectClose();
    return;
  }
  case KW_POINT:
  case KW_VECTOR: {
    SetObjectKind(obj, code == KW_POINT ? ObjKind::Point : ObjKind::Vector);
    double *p = obj->u.point;
    // Reading stops at the first bad coordinate, and later coordinates keep their earlier values.
    GetReal(&p[0]) && GetReal(&p[1]) && GetReal(&p[2]);
    ExpectClose();
    return;
  }
  case KW_PLANE: {
    SetObjectKind(obj, ObjKind::Plane);
    double *p = obj->u.plane;
    GetReal(&p[0]) && GetReal(&p[1]) && GetReal(&p[2]) && GetReal(&p[3]);
    ExpectClose();
    return;
  }
  case KW_MATRIX: {
    SetObjectKind(obj, ObjKind::Matrix);
    double(*m)[4] = obj->u.mat;
    bool ok = true;
    // The sixteen numbers fill rows in order. For example, i = 6 lands in m[1][2].
    for (int i = 0; i < 16 && ok; ++i) ok = GetReal(&m[i / 4][i % 4]);
    ExpectClose();
    // Only a fully read matrix whose object name starts with VIEW_MAT or PRSP_MAT is recorded. A
    // later one overwrites an earlier one.
    if (ok && NamePrefix(obj->name, "VIEW_MAT")) {
      MatCopy(m, g_view_matrix);
      g_view_present = true;
    } else if (ok && NamePrefix(obj->name, "PRSP_MAT")) {
      MatCopy(m, g_prsp_matrix);
      g_prsp_present = true;
    }
    return;
  }
  case KW_CTLPT: {
    int t = tk_.Get();
    if (!IsPointTypeKeyword(t)) {
      tk_.ReportHere(PRSR_ERR_PT_TYPE_EXPECTED);
      if (t == TOK_CLOSE) return;
      SkipToDepth(blockDepth);
      return;
    }
    SetObjectKind(obj, ObjKind::CtlPt);
    ControlPoint &cp = obj->u.ctlPt;
    cp.pointType = PointTypeOfKeyword(t);
    // Coordinates are zeroed and the weight slot is set to 1. A non-rational point then reads from
    // index 1 and keeps weight 1, while a rational one reads its weight into index 0.
    memset(cp.coords, 0, sizeof cp.coords);
    cp.coords[0] = 1.0;
    int first = PointTypeIsRational(cp.pointType) ? 0 : 1;
    for (int i = first; i <= PointTypeCoords(cp.pointType); ++i)
      if (!GetReal(&cp.coords[i])) break;
    ExpectClose();
    return;
  }
  case KW_POLYGON:
  case KW_POLYLINE:
  case KW_POINTLIST:
  case KW_POLYSTRIP:
    ReadPolygonBlock(obj, code, blockDepth);
    return;
  case KW_INSTANCE: {
    int t = tk_.Get();
    // The instance name may be a word, a quoted string or a keyword's text.
    if (t != TOK_WORD && t != TOK_STRING && !IsKeyword(t)) {
      tk_.ReportHere(PRSR_ERR_UNDEF_TOKEN);
      if (t == TOK_CLOSE || t == TOK_EOF) return;
      SkipToDepth(blockDepth);
      return;
    }
    SetObjectKind(obj, ObjKind::Instance);
    free(obj->u.instance->name);
    obj->u.instance->name = DupText(tk_.Text());
    // The matrix starts as identity, and reading stops at the first bad number, so any unread
    // entries keep their identity values.
    MatIdentity(obj->u.instance->mat);
    for (int i = 0; i < 16; ++i)
      if (!GetReal(&obj->u.instance->mat[i / 4][i % 4])) break;
    ExpectClose();
    return;
  }
  default:
    ReadFreeformBlock(obj, code, blockDepth);
    return;
  }
}

void TextReader::ReadFreeformBlock(GeomObject *obj, int code, int blockDepth) {
  // The error code depends on the kind and defaults to the freeform library's. The body reader may
  // fill detail for the report.
  const char *detail = nullptr;
  int error = PRSR_ERR_CAGD_LIB;
  bool kept;
  switch (code) {
  case KW_CURVE:
    kept = KeepRecord(obj, ObjKind::Curve, ReadCurveBody(&detail), obj->u.crvs);
    break;
  case KW_SURFACE:
    kept = KeepRecord(obj, ObjKind::Surface, ReadSurfaceBody(&detail), obj->u.srfs);
    break;
  case KW_TRIMSRF:
    error = PRSR_ERR_TRIM_LIB;
    kept = KeepRecord(obj, ObjKind::TrimSrf, ReadTrimSrfBody(&detail), obj->u.trimSrfs);
    break;
  case KW_TRIVAR:
    error = PRSR_ERR_TRIV_LIB;
    kept = KeepRecord(obj, ObjKind::TriVar, ReadTriVarBody(&detail), obj->u.triVars);
    break;
  case KW_TRISRF:
    kept = KeepRecord(obj, ObjKind::TriSrf, ReadTriSrfBody(&detail), obj->u.triSrfs);
    break;
  case KW_MODEL:
    kept = KeepRecord(obj, ObjKind::Model, ReadModelBody(&detail), obj->u.models);
    break;
  case KW_MULTIVAR:
    kept = KeepRecord(obj, ObjKind::MultiVar, ReadMultiVarBody(&detail), obj->u.multiVars);
    break;
  default:
    tk_.ReportHere(PRSR_ERR_UNDEF_TOKEN);
    SkipToDepth(blockDepth);
    return;
  }
  if (kept) return;
  // The body failed: report it and skip what is left of the block. The payload is gone.
  if (tk_.Code() == TOK_EOF)
    tk_.ReportEofClose();
  else
    tk_.Report(error, detail);
  SkipToDepth(blockDepth);
}

void TextReader::ReadPolygonBlock(GeomObject *obj, int code, int blockDepth) {
  int form = code == KW_POLYGON     ? PolyForm::Polygon
             : code == KW_POLYLINE  ? PolyForm::Polyline
             : code == KW_POINTLIST ? PolyForm::PointList
                                    : PolyForm::PolyStrip;
  SetObjectKind(obj, ObjKind::Poly);
  SetPolyObjectForm(obj, form);
  GeomPolygon *poly = NewPolygon(0, nullptr, nullptr);
  poly->next = obj->u.polys; // reversed into file order when the body is complete
  obj->u.polys = poly;

  // Any polygon attributes come first. The token after them is pushed back, and GetInt re-reads it
  // as the vertex count.
  int t = tk_.Get();
  if (t == TOK_OPEN) {
    ReadAttrRun(&poly->attrs, ATTR_POLYGON, poly, nullptr);
    t = tk_.Get();
  }
  tk_.Unget();
  int count = -1;
  // A missing count becomes -1, which turns off the count checks below. At end of input the
  // already linked, empty polygon is kept.
  if (!GetInt(&count)) {
    if (tk_.Code() == TOK_EOF) return;
    count = -1;
  }

  GeomVertex *tail = nullptr;
  int n = 0;
  bool strayReported = false, extraReported = false;
  for (;;) {
    t = tk_.Get();
    if (t == TOK_CLOSE) {
      // A close that comes before the stated number of vertices is reported.
      if (count >= 0 && n < count) tk_.Report(PRSR_ERR_OPEN_EXPECTED, "]");
      break;
    }
    if (t == TOK_EOF) {
      tk_.ReportEofClose();
      break;
    }
    if (t != TOK_OPEN) {
      if (!strayReported) tk_.ReportHere(PRSR_ERR_OPEN_EXPECTED);
      strayReported = true;
      continue;
    }
    // A vertex beyond the count is reported once but still read and appended.
    if (count >= 0 && n == count && !extraReported) {
      tk_.Report(PRSR_ERR_CLOSE_EXPECTED, "[");
      extraReported = true;
    }
    GeomVertex *v = ReadVertex();
    if (tail)
      tail->next = v;
    else
      poly->vertices = v;
    tail = v;
    ++n;
  }
  (void)blockDepth;

  // A polygon of fewer than three vertices is reported and its plane cleared. Otherwise a missing
  // plane is computed, and a valid plane then supplies the vertex normals.
  if (form == PolyForm::Polygon) {
    if (n < 3) {
      tk_.Report(PRSR_ERR_POLY_TOO_SHORT, nullptr);
      poly->tags &= static_cast<uint8_t>(~POLY_TAG_PLANE_VALID);
    } else {
      if (!(poly->tags & POLY_TAG_PLANE_VALID)) UpdatePolygonPlane(poly);
      if (poly->tags & POLY_TAG_PLANE_VALID) FillVertexNormals(poly->plane, poly);
    }
    // When CircularPolygons() holds, the last vertex is linked back to the first, closing the
    // polygon's vertex chain.
    if (CircularPolygons() && tail) tail->next = poly->vertices;
  }
}

// Entered after the vertex's '['. When attributes come first, the extra Get moves to the first
// coordinate, which RealFromToken reads as the current token.
GeomVertex *TextReader::ReadVertex() {
  GeomVertex *v = NewVertex(nullptr);
  int t = tk_.Get();
  if (t == TOK_OPEN) {
    ReadAttrRun(&v->attrs, ATTR_VERTEX, nullptr, v);
    tk_.Get();
  }
  double *c = v->coord;
  RealFromToken(&c[0]) && GetReal(&c[1]) && GetReal(&c[2]);
  ExpectClose();
  return v;
}

} // namespace textfmt

// ---- Public entries

GeomObject *ReadTextObjectsFrom(DataStream *s) {
  if (!s) return nullptr;
  // The reader lives only for this call and reads the stream from its current position.
  auto reader = std::make_unique<textfmt::TextReader>(s);
  return reader->ReadFile();
}

GeomObject *ReadTextObjects(int slot) { return ReadTextObjectsFrom(DataStreamOf(slot)); }

// Wraps the caller's buffer in a stream marked at end, so only the given bytes are read. The
// pointer is cleared before the stream goes out of scope because the buffer belongs to the caller.
GeomObject *ReadTextData(const char *text, size_t size) {
  DataStream s;
  s.inUse = true;
  s.in = reinterpret_cast<unsigned char *>(const_cast<char *>(text));
  s.inLen = size;
  s.inCap = size;
  s.inEof = true;
  s.path = "";
  GeomObject *top = ReadTextObjectsFrom(&s);
  s.in = nullptr; // not ours
  return FinishReadObjects(top);
}

FreeformCurve *ReadTextCurve(int slot, const char **detail) {
  DataStream *s = DataStreamOf(slot);
  if (!s) return nullptr;
  auto reader = std::make_unique<textfmt::TextReader>(s);
  // On failure, skipping to one level below the stream's depth at entry closes the block that
  // encloses the body.
  int depth = s->depth;
  FreeformCurve *c = reader->ReadCurveBody(detail);
  if (!c) reader->SkipToDepth(depth - 1);
  return c;
}

FreeformSurface *ReadTextSurface(int slot, const char **detail) {
  DataStream *s = DataStreamOf(slot);
  if (!s) return nullptr;
  auto reader = std::make_unique<textfmt::TextReader>(s);
  int depth = s->depth;
  FreeformSurface *srf = reader->ReadSurfaceBody(detail);
  if (!srf) reader->SkipToDepth(depth - 1);
  return srf;
}

// Only the flags are cleared, and the stored matrices stay until the next matching MATRIX block.
void ClearFileViewMatrices() {
  g_view_present = false;
  g_prsp_present = false;
}

// Copies out only when a matrix was recorded and m is not null. The result reports presence either
// way.
bool FileViewMatrix(GeomMatrix m) {
  if (g_view_present && m) MatCopy(g_view_matrix, m);
  return g_view_present;
}

bool FilePerspectiveMatrix(GeomMatrix m) {
  if (g_prsp_present && m) MatCopy(g_prsp_matrix, m);
  return g_prsp_present;
}
