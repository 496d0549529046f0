/*
 * Keeps attributes as singly linked lists of pool nodes, each keyed by an AttrId drawn from a
 * process-wide table that interns names without regard to ASCII case. Setters find a node by id,
 * or push a new one at the front, and fill it before releasing any old value. Getters convert
 * between the integer, real, text and UV forms where they can. Copies leave out hidden names
 * (those starting with '_') and any name outside the keep list, and deep-copy strings and objects.
 * AttrToText gives each node a bracketed text form.
 */
#include "kernel/attributes.h"

#include "kernel/cnum.h"
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "kernel/record_pool.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- Name interning

struct NameEntry {
  AttrId id;
  std::string name;
};

// Each bucket holds the names of one hash value; its counter is the next serial for ids in that
// bucket.
struct NameTable {
  std::vector<NameEntry> buckets[256];
  uint32_t counters[256] = {};
};

NameTable &Names() {
  // Never deleted, so interned names stay valid for the whole run.
  static NameTable *table = new NameTable; // lives for the whole process
  return *table;
}

// Serials fill the low 24 bits of an id; reaching 2^24 in one bucket would spill into the hash
// byte, so AttrNameId stops there.
constexpr uint32_t kSerialLimit = 1u << 24;

// Adds at most the first 31 bytes, each with bit 5 cleared so 'a' and 'A' add alike, and keeps the
// low byte; "rgb" gives 0x52+0x47+0x42 = 0xDB. Other pairs such as '@' and '`' also collide, and
// the exact comparison tells them apart.
unsigned NameHash(const char *name) {
  unsigned sum = 0;
  if (!name) return 0;
  for (int i = 0; i < 31 && name[i]; ++i) sum += static_cast<unsigned char>(name[i]) & 0xDF;
  return sum & 0xFF;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only; both names must end at the same place, so "color" does not match
// "colors".
bool SameNameNoCase(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return i == a.size() && b[i] == '\0';
}

// ---- Keep list

std::vector<AttrId> *g_keep_list = nullptr;

// Hidden names are never kept; with no keep list every visible name is.
bool NameKept(AttrId id) {
  if (AttrIdHidden(id)) return false;
  if (!g_keep_list) return true;
  for (AttrId k : *g_keep_list)
    if (k == id) return true;
  return false;
}

// ---- Node helpers

char *DupText(const char *text) {
  // A null text is stored as an empty string, so string nodes always own a buffer.
  if (!text) text = "";
  size_t n = strlen(text) + 1;
  char *s = static_cast<char *>(malloc(n));
  if (!s) KernelFatalError("Not enough memory for an attribute text.");
  memcpy(s, text, n);
  return s;
}

// Releases the value of a node (the node itself stays).
void ReleaseValue(Attribute *a) {
  // Number, UV and pointer kinds own nothing here, so pointer targets stay with whoever set them.
  switch (a->kind) {
  case AttrKind::Int:
  case AttrKind::Real:
  case AttrKind::UV:
  case AttrKind::Pointer:
  case AttrKind::RefPointer:
    break;
  case AttrKind::String:
    free(a->value.str);
    break;
  case AttrKind::Object:
    FreeObject(a->value.obj);
    break;
  default:
    PrsrReportError(PRSR_ERR_UNDEF_ATTR_TYPE);
    break;
  }
  // Clears the whole union so a released node holds no dangling text or object.
  a->value.ptr = nullptr;
}

// The node of that id, or a new node pushed at the front. An existing node's old value
// is released by the caller through ReplaceValue.
Attribute *NodeFor(Attribute **list, AttrId id, bool *existed) {
  for (Attribute *a = *list; a; a = a->next)
    if (a->name == id) {
      *existed = true;
      return a;
    }
  // New nodes go to the front, so the latest name set comes first in a walk.
  Attribute *a = AttrPool().New();
  a->name = id;
  a->next = *list;
  *list = a;
  *existed = false;
  return a;
}

template <class Fill> void SetValue(Attribute **list, AttrId id, int kind, Fill fill) {
  // A null list makes every setter a no-op.
  if (!list) return;
  bool existed;
  Attribute *a = NodeFor(list, id, &existed);
  // A copy of the node, taken before fill overwrites the kind and value, so the old value can
  // still be released.
  Attribute old = *a;
  a->kind = kind;
  a->value.ptr = nullptr;
  fill(a);
  if (existed) {
    // The old value goes only after the new one is in place, so that setting a node to
    // (a copy of) its own value is safe.
    if (old.kind == AttrKind::Object && kind == AttrKind::Object && old.value.obj == a->value.obj) return;
    ReleaseValue(&old);
  }
}

// Needs two numbers in a row; any text after the second is ignored, and both are narrowed to
// float.
bool ParseTwoFloats(const char *text, float uv[2]) {
  double u, v;
  size_t n = ParsePlainDouble(text, &u);
  if (!n) return false;
  size_t m = ParsePlainDouble(text + n, &v);
  if (!m) return false;
  uv[0] = static_cast<float>(u);
  uv[1] = static_cast<float>(v);
  return true;
}

// Truncates and saturates: 3.9 gives 3, -3.9 gives -3, 1e10 gives INT_MAX, NaN gives
// ATTR_INT_MISSING.
int ClampToInt(double r) {
  if (std::isnan(r)) return ATTR_INT_MISSING;
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r); // truncates toward zero
}

// strtol reads a leading integer: "12abc" gives 12, "abc" gives 0; out-of-range values are clamped
// to the int limits.
int TextToInt(const char *text) {
  errno = 0;
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// "%d,%d,%d" or "%lf,%lf,%lf" with sscanf's tolerance of blanks before each number.
template <class T> bool ParseThree(const char *text, T v[3], size_t (*parse)(const char *, T *)) {
  const char *p = text;
  // The comma must follow a number at once: "255,128,0" gives {255,128,0}, while "1 ,2,3" fails;
  // text after the third number is ignored.
  for (int i = 0; i < 3; ++i) {
    size_t n = parse(p, &v[i]);
    if (!n) return false;
    p += n;
    if (i < 2) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return true;
}

// Interned once, on the first call.
const AttrId &ColorId() {
  static const AttrId id = AttrNameId("color");
  return id;
}
const AttrId &RGBId() {
  static const AttrId id = AttrNameId("rgb");
  return id;
}

} // namespace

// ---- Names

AttrId AttrNameId(const char *name) {
  // A null name is interned as the empty name.
  if (!name) name = "";
  unsigned hash = NameHash(name);
  NameTable &t = Names();
  for (const NameEntry &e : t.buckets[hash])
    if (SameNameNoCase(e.name, name)) return e.id;
  if (t.counters[hash] >= kSerialLimit) KernelFatalError("Error in the Attrib name hash table.");
  // The id is the hash in the top byte plus the bucket's serial, e.g. 0xDB000000 for the first
  // name hashing to 0xDB.
  AttrId id = (static_cast<AttrId>(hash) << 24) + t.counters[hash]++;
  t.buckets[hash].push_back({id, name});
  return id;
}

const char *AttrIdName(AttrId id) {
  const NameTable &t = Names();
  for (const NameEntry &e : t.buckets[id >> 24])
    if (e.id == id) return e.name.c_str();
  // This fallback starts with '_', so AttrIdHidden treats unknown ids as hidden.
  return "__undefined__";
}

bool AttrIdHidden(AttrId id) { return AttrIdName(id)[0] == '_'; }

// ---- Setters

void SetIntAttrById(Attribute **list, AttrId id, int v) {
  SetValue(list, id, AttrKind::Int, [&](Attribute *a) { a->value.i = v; });
}
void SetRealAttrById(Attribute **list, AttrId id, double v) {
  SetValue(list, id, AttrKind::Real, [&](Attribute *a) { a->value.r = v; });
}
void SetUVAttrById(Attribute **list, AttrId id, double u, double v) {
  SetValue(list, id, AttrKind::UV, [&](Attribute *a) {
    a->value.uv[0] = static_cast<float>(u);
    a->value.uv[1] = static_cast<float>(v);
  });
}
void SetStrAttrById(Attribute **list, AttrId id, const char *text) {
  SetValue(list, id, AttrKind::String, [&](Attribute *a) { a->value.str = DupText(text); });
}
void SetObjAttrById(Attribute **list, AttrId id, GeomObject *obj) {
  // Cuts the object off any chain it was in, so the node owns this one object alone.
  if (obj) obj->next = nullptr;
  SetValue(list, id, AttrKind::Object, [&](Attribute *a) { a->value.obj = obj; });
}

// The by-name forms intern the name on every call, adding it to the table if it is new.
void SetIntAttr(Attribute **list, const char *name, int v) { SetIntAttrById(list, AttrNameId(name), v); }
void SetRealAttr(Attribute **list, const char *name, double v) { SetRealAttrById(list, AttrNameId(name), v); }
void SetUVAttr(Attribute **list, const char *name, double u, double v) {
  SetUVAttrById(list, AttrNameId(name), u, v);
}
void SetStrAttr(Attribute **list, const char *name, const char *text) {
  SetStrAttrById(list, AttrNameId(name), text);
}
void SetObjAttr(Attribute **list, const char *name, GeomObject *obj) {
  SetObjAttrById(list, AttrNameId(name), obj);
}
void SetPtrAttr(Attribute **list, const char *name, void *ptr) {
  SetValue(list, AttrNameId(name), AttrKind::Pointer, [&](Attribute *a) { a->value.ptr = ptr; });
}
void SetRefPtrAttr(Attribute **list, const char *name, void *ptr) {
  // Unlike SetPtrAttr, the node's pointer is carried over when the list is copied.
  SetValue(list, AttrNameId(name), AttrKind::RefPointer, [&](Attribute *a) { a->value.ptr = ptr; });
}

// ---- Getters

Attribute *FindAttrById(const Attribute *list, AttrId id) {
  // Returns the first match, made mutable for the UV getter.
  for (const Attribute *a = list; a; a = a->next)
    if (a->name == id) return const_cast<Attribute *>(a);
  return nullptr;
}

Attribute *FindAttr(const Attribute *list, const char *name) { return FindAttrById(list, AttrNameId(name)); }

// Reals are converted by ClampToInt and texts by TextToInt; other kinds read as missing.
int GetIntAttrById(const Attribute *list, AttrId id) {
  const Attribute *a = FindAttrById(list, id);
  if (!a) return ATTR_INT_MISSING;
  switch (a->kind) {
  case AttrKind::Int:
    return a->value.i;
  case AttrKind::Real:
    return ClampToInt(a->value.r);
  case AttrKind::String:
    return TextToInt(a->value.str);
  default:
    return ATTR_INT_MISSING;
  }
}
int GetIntAttr(const Attribute *list, const char *name) { return GetIntAttrById(list, AttrNameId(name)); }

double GetRealAttrById(const Attribute *list, AttrId id) {
  const Attribute *a = FindAttrById(list, id);
  if (!a) return ATTR_REAL_MISSING;
  switch (a->kind) {
  case AttrKind::Int:
    return a->value.i;
  case AttrKind::Real:
    return a->value.r;
  case AttrKind::String: {
    double v;
    // Text that does not start with a number reads as missing.
    return ParsePlainDouble(a->value.str, &v) ? v : ATTR_REAL_MISSING;
  }
  default:
    return ATTR_REAL_MISSING;
  }
}
double GetRealAttr(const Attribute *list, const char *name) {
  return GetRealAttrById(list, AttrNameId(name));
}

// A text node is turned into a UV node in place on its first read, its string freed, so later
// reads and copies see UV; the result points into the node and lives as long as it does.
float *GetUVAttrById(Attribute *list, AttrId id) {
  Attribute *a = FindAttrById(list, id);
  if (!a) return nullptr;
  if (a->kind == AttrKind::String) {
    float uv[2];
    if (!ParseTwoFloats(a->value.str, uv)) return nullptr;
    free(a->value.str);
    a->kind = AttrKind::UV;
    a->value.uv[0] = uv[0];
    a->value.uv[1] = uv[1];
  }
  return a->kind == AttrKind::UV ? a->value.uv : nullptr;
}
float *GetUVAttr(Attribute *list, const char *name) { return GetUVAttrById(list, AttrNameId(name)); }

// These getters convert nothing: a node of another kind reads as null.
const char *GetStrAttr(const Attribute *list, const char *name) {
  const Attribute *a = FindAttr(list, name);
  return a && a->kind == AttrKind::String ? a->value.str : nullptr;
}
GeomObject *GetObjAttr(const Attribute *list, const char *name) {
  const Attribute *a = FindAttr(list, name);
  return a && a->kind == AttrKind::Object ? a->value.obj : nullptr;
}
void *GetPtrAttr(const Attribute *list, const char *name) {
  const Attribute *a = FindAttr(list, name);
  return a && a->kind == AttrKind::Pointer ? a->value.ptr : nullptr;
}
void *GetRefPtrAttr(const Attribute *list, const char *name) {
  const Attribute *a = FindAttr(list, name);
  return a && a->kind == AttrKind::RefPointer ? a->value.ptr : nullptr;
}

// ---- Removal and copies

void RemoveAttrById(Attribute **list, AttrId id) {
  if (!list) return;
  Attribute **link = list;
  // Walks with a pointer to each link, so every node with that id goes, the first one included.
  while (*link) {
    Attribute *a = *link;
    if (a->name == id) {
      *link = a->next;
      ReleaseValue(a);
      AttrPool().Release(a);
    } else {
      link = &a->next;
    }
  }
}
void RemoveAttr(Attribute **list, const char *name) { RemoveAttrById(list, AttrNameId(name)); }

void FreeAttrs(Attribute **list) {
  if (!list) return;
  Attribute *a = *list;
  *list = nullptr;
  while (a) {
    Attribute *next = a->next;
    ReleaseValue(a);
    AttrPool().Release(a);
    a = next;
  }
}

Attribute *CopyOneAttr(const Attribute *node) {
  if (!node || !NameKept(node->name)) return nullptr;
  // The kind is checked before a node is taken, so an unknown kind allocates nothing.
  switch (node->kind) {
  case AttrKind::Int:
  case AttrKind::Real:
  case AttrKind::UV:
  case AttrKind::String:
  case AttrKind::Object:
  case AttrKind::Pointer:
  case AttrKind::RefPointer:
    break;
  default:
    PrsrReportError(PRSR_ERR_UNDEF_ATTR_TYPE);
    return nullptr;
  }
  Attribute *a = AttrPool().New();
  a->name = node->name;
  a->kind = node->kind;
  switch (node->kind) {
  case AttrKind::String:
    a->value.str = DupText(node->value.str);
    break;
  case AttrKind::Object: {
    // Attribute objects are always deep copies, list items included.
    bool share = SetShareListItems(false);
    // List items are shared with nothing while copying; the earlier setting is restored
    // afterwards.
    a->value.obj = node->value.obj ? CopyObject(nullptr, node->value.obj, true) : nullptr;
    if (a->value.obj) a->value.obj->next = nullptr;
    SetShareListItems(share);
    break;
  }
  case AttrKind::Pointer:
    // A Pointer is never copied: it is reported and the copy holds null, while RefPointer values
    // fall to the default below and are shared.
    PrsrReportError(PRSR_ERR_PTR_ATTR_COPY);
    a->value.ptr = nullptr;
    break;
  default:
    a->value = node->value;
    break;
  }
  return a;
}

Attribute *CopyAttrs(const Attribute *list) {
  // Appending through `tail` keeps the source order; skipped nodes leave no gap.
  Attribute *first = nullptr, **tail = &first;
  for (const Attribute *a = list; a; a = a->next) {
    Attribute *c = CopyOneAttr(a);
    if (!c) continue;
    *tail = c;
    tail = &c->next;
  }
  return first;
}

// Takes a null-terminated array of names and replaces any earlier list; null clears it so every
// visible name is copied again.
void SetAttrKeepList(const char *const *names) {
  delete g_keep_list;
  g_keep_list = nullptr;
  if (!names) return;
  g_keep_list = new std::vector<AttrId>;
  for (const char *const *n = names; *n; ++n) g_keep_list->push_back(AttrNameId(*n));
}

const Attribute *FirstVisibleAttr(const Attribute *list) {
  while (list && AttrIdHidden(list->name)) list = list->next;
  return list;
}

const Attribute *NextVisibleAttr(const Attribute *node) {
  return node ? FirstVisibleAttr(node->next) : nullptr;
}

// ---- Text form

const char *AttrToText(const Attribute *node) {
  // The text lives in one static buffer, overwritten by the next call.
  static std::string text;
  const char *name = AttrIdName(node->name);
  switch (node->kind) {
  case AttrKind::Int:
    // For example an Int color of 3 gives "[color 3]".
    text = CFormat("[%s %d]", name, node->value.i);
    break;
  case AttrKind::Real:
    text = CFormat("[%s %g]", name, node->value.r);
    break;
  case AttrKind::UV:
    text = CFormat("[%s \"%g %g\"]", name, node->value.uv[0], node->value.uv[1]);
    break;
  case AttrKind::String: {
    const char *s = node->value.str ? node->value.str : "";
    // An empty text prints as the bare name, "[name]".
    if (!*s) {
      text = CFormat("[%s]", name);
      break;
    }
    text.clear();
    text += '[';
    text += name;
    text += " \"";
    for (; *s; ++s) {
      if (EscapedInQuotes(*s)) text += '\\';
      text += *s;
    }
    text += "\"]";
    break;
  }
  case AttrKind::Object:
    text = CFormat("[%s _OBJ_ATTR_NOT_CNVRTED_]", name);
    break;
  case AttrKind::Pointer:
    text = CFormat("[%s _PTR_ATTR_NOT_CNVRTED_]", name);
    break;
  case AttrKind::RefPointer:
    text = CFormat("[%s _REFPTR_ATTR_NOT_CNVRTED_]", name);
    break;
  default:
    KernelFatalError("Undefined attribute type");
  }
  return text.c_str();
}

// ---- Well-known attributes

const int AttrColorTable[16][3] = {
    {0, 0, 0},     {0, 0, 255},     {0, 255, 0},    {0, 255, 255},   {255, 0, 0},   {255, 0, 255},
    {128, 128, 0}, {128, 128, 128}, {64, 64, 64},   {64, 64, 255},   {64, 255, 64}, {64, 255, 255},
    {255, 64, 64}, {255, 64, 255},  {255, 255, 64}, {255, 255, 255},
};

// Stores the index as an integer under "color"; GetRGBAttr maps 0..15 through AttrColorTable.
void SetColorAttr(Attribute **list, int index) { SetIntAttrById(list, ColorId(), index); }

int GetColorAttr(const Attribute *list) {
  const Attribute *a = FindAttrById(list, ColorId());
  if (a && a->kind == AttrKind::Int) return a->value.i;
  // A text value is read as an integer; a real value reads as missing.
  if (a && a->kind == AttrKind::String) return TextToInt(a->value.str);
  return ATTR_COLOR_MISSING;
}

void SetRGBAttr(Attribute **list, int r, int g, int b) {
  // Stored as text, e.g. 255,128,0 becomes "255,128,0", read back by ParseThree.
  SetStrAttrById(list, RGBId(), CFormat("%d,%d,%d", r, g, b).c_str());
}

int GetRGBAttr(const Attribute *list, const char *name, int *r, int *g, int *b) {
  int rgb[3];
  bool found = false;
  const Attribute *a = FindAttrById(list, name ? AttrNameId(name) : RGBId());
  if (a && a->kind == AttrKind::String && ParseThree(a->value.str, rgb, ParsePlainInt)) found = true;
  // Only the default "rgb" lookup falls back to the color index; an explicit name has no fallback.
  if (!found && !name) {
    int c = GetColorAttr(list);
    if (c >= 0 && c < 16) {
      for (int i = 0; i < 3; ++i) rgb[i] = AttrColorTable[c][i];
      found = true;
    }
  }
  if (!found) return 0;
  // The values are written only when all three outputs are given, yet 1 is returned either way.
  if (r && g && b) {
    *r = rgb[0];
    *g = rgb[1];
    *b = rgb[2];
  }
  return 1;
}

int GetRealRGBAttr(const Attribute *list, double *r, double *g, double *b) {
  // Three comma-separated doubles stored as text.
  const char *s = GetStrAttr(list, "rgbDouble");
  double v[3];
  if (!s || !ParseThree(s, v, ParsePlainDouble)) return 0;
  if (r && g && b) {
    *r = v[0];
    *g = v[1];
    *b = v[2];
  }
  return 1;
}

float *GetUVValues(Attribute *list) {
  static const AttrId id = AttrNameId("uvvals");
  return GetUVAttrById(list, id);
}

// The name starts with '_', so the gradient is skipped by the visible walks and never copied.
void SetETGradientAttr(Attribute **list, void *gradient) { SetRefPtrAttr(list, "_ETGradient", gradient); }
void *GetETGradientAttr(const Attribute *list) { return GetRefPtrAttr(list, "_ETGradient"); }
