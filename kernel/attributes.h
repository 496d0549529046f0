// Named, typed attributes of objects, polygons, vertices and freeform records.
//
// An attribute list is a chain of Attribute nodes; the owner keeps a pointer to the
// first node (null = empty). Names are interned into 32-bit ids (AttrNameId): two names
// that differ only in ASCII letter case are the same attribute, and lookups compare
// ids, never texts. Names that begin with an underscore are hidden: never copied by
// CopyAttrs, never written to files, skipped by the visible-attribute iteration.
//
// Setters replace the value of an existing node in place (keeping its position) and
// otherwise push a new node at the front, so a list holds its attributes in reverse
// order of creation. Nodes come from a pool (see record_pool.h).
#pragma once

#include <cstdint>

struct GeomObject;

// An interned attribute name (AttrNameId gives it; the function takes the name).
typedef uint32_t AttrId;

namespace AttrKind {
enum : int {
  Int = 1,        // int
  Real = 2,       // double
  UV = 3,         // two floats (u, v)
  String = 4,     // owned text
  Object = 5,     // owned GeomObject (released with FreeObject)
  Pointer = 6,    // untyped pointer, not owned, cannot be copied
  RefPointer = 7, // untyped pointer, not owned, copied as the same pointer
};
} // namespace AttrKind

struct Attribute {
  Attribute *next;
  int kind; // AttrKind code
  union {
    int i;
    double r;
    float uv[2];
    char *str;
    GeomObject *obj;
    void *ptr;
  } value;
  AttrId name;
};

// The id of a name, created on first use: top 8 bits the name's hash (sum of the first
// 31 characters masked with 0xDF, low 8 bits), low 24 bits a serial per hash value.
// Null or empty names hash to bucket 0.
AttrId AttrNameId(const char *name);
// The spelling of first use, or "__undefined__" for an unknown id.
const char *AttrIdName(AttrId id);
// True when the name begins with an underscore.
bool AttrIdHidden(AttrId id);

// Values missing or of another kind.
constexpr int ATTR_INT_MISSING = -32767;
constexpr double ATTR_REAL_MISSING = 1e30;
constexpr int ATTR_COLOR_MISSING = 999;

void SetIntAttr(Attribute **list, const char *name, int v);
void SetRealAttr(Attribute **list, const char *name, double v);
void SetUVAttr(Attribute **list, const char *name, double u, double v); // stored as floats
void SetStrAttr(Attribute **list, const char *name, const char *text);  // copies the text
// Takes ownership of obj and clears its next link.
void SetObjAttr(Attribute **list, const char *name, GeomObject *obj);
void SetPtrAttr(Attribute **list, const char *name, void *ptr);
void SetRefPtrAttr(Attribute **list, const char *name, void *ptr);
// The same with an interned id (hot paths).
void SetIntAttrById(Attribute **list, AttrId id, int v);
void SetRealAttrById(Attribute **list, AttrId id, double v);
void SetUVAttrById(Attribute **list, AttrId id, double u, double v);
void SetStrAttrById(Attribute **list, AttrId id, const char *text);
void SetObjAttrById(Attribute **list, AttrId id, GeomObject *obj);

// Int value; Real truncated toward zero (clamped to the int range); String through
// atoi; ATTR_INT_MISSING (-32767) when absent or of another kind.
int GetIntAttr(const Attribute *list, const char *name);
int GetIntAttrById(const Attribute *list, AttrId id);
// Real value; Int converted; String parsed as a number; ATTR_REAL_MISSING (1e30) when
// absent, of another kind or not a number.
double GetRealAttr(const Attribute *list, const char *name);
double GetRealAttrById(const Attribute *list, AttrId id);
// The two floats of a UV node; a String node holding "u v" is converted in place into
// a UV node first. Null otherwise.
float *GetUVAttr(Attribute *list, const char *name);
float *GetUVAttrById(Attribute *list, AttrId id);
// The value when the node has exactly that kind, else null. The pointers stay owned by
// the list.
const char *GetStrAttr(const Attribute *list, const char *name);
GeomObject *GetObjAttr(const Attribute *list, const char *name);
void *GetPtrAttr(const Attribute *list, const char *name);
void *GetRefPtrAttr(const Attribute *list, const char *name);
// The node of that name, or null.
Attribute *FindAttr(const Attribute *list, const char *name);
Attribute *FindAttrById(const Attribute *list, AttrId id);

// Removes every node of that name, releasing its value.
void RemoveAttr(Attribute **list, const char *name);
void RemoveAttrById(Attribute **list, AttrId id);
// Releases every node and its value; *list becomes null. Null list pointers are ignored.
void FreeAttrs(Attribute **list);
// A new list with copies of the nodes in the same order, skipping hidden names (and,
// while a keep list is installed, every name not in it). String texts are duplicated,
// Object values deep-copied (list items too), RefPointer copied as the same pointer; a
// Pointer node reports error 8 and is copied without its value.
Attribute *CopyAttrs(const Attribute *list);
// A copy of one node (next = null), or null for a hidden or dropped name.
Attribute *CopyOneAttr(const Attribute *node);
// Installs a process-wide keep list: while installed, CopyAttrs copies only attributes
// whose names are in it (case-insensitive). names is a null-terminated array; null
// removes the list. The names are interned at once, the array is not kept.
void SetAttrKeepList(const char *const *names);

// Iteration over the nodes whose names do not begin with an underscore.
const Attribute *FirstVisibleAttr(const Attribute *list);
const Attribute *NextVisibleAttr(const Attribute *node);

// A character written with a backslash before it inside a quoted text of the data
// format: the reader ends a text at a bare double quote or line end, and takes the
// character after a backslash as it is.
inline bool EscapedInQuotes(char c) { return c == '"' || c == '\\' || c == '\n'; }

// The node as the data format writes it: "[name 3]", "[name 2.5]", "[name \"u v\"]",
// "[name \"text\"]" (the characters EscapedInQuotes names escaped with a backslash),
// "[name]" for an empty text, "[name _OBJ_ATTR_NOT_CNVRTED_]" and the like for the
// pointer kinds. Numbers use the C locale. The text lives in one shared buffer that
// the next call overwrites. An unknown kind is an internal-consistency failure.
const char *AttrToText(const Attribute *node);

// The 16-entry colour table of the "color" attribute: red, green, blue 0..255.
extern const int AttrColorTable[16][3];

// "color": Int colour index.
void SetColorAttr(Attribute **list, int index);
// The Int "color" value, or atoi of a String value; 999 when absent.
int GetColorAttr(const Attribute *list);
// "rgb": the String "r,g,b".
void SetRGBAttr(Attribute **list, int r, int g, int b);
// With a name: 1 when that attribute is a String "%d,%d,%d". With a null name: "rgb"
// as above, else a "color" index 0..15 through the colour table; 0 when neither gives
// a colour. The outputs are written only when all three pointers are given.
int GetRGBAttr(const Attribute *list, const char *name, int *r, int *g, int *b);
// "rgbDouble": 1 when the String parses as "%lf,%lf,%lf" (outputs written only then).
int GetRealRGBAttr(const Attribute *list, double *r, double *g, double *b);
// "uvvals": texture coordinates of a vertex (GetUVAttr).
float *GetUVValues(Attribute *list);
// "_ETGradient": a reference pointer (not owned).
void SetETGradientAttr(Attribute **list, void *gradient);
void *GetETGradientAttr(const Attribute *list);
