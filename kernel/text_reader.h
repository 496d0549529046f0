// The reader of the kernel's text data format (".otd"): nested bracketed blocks of
// keywords, names, numbers and quoted strings, for example
//
//   [OBJECT [color 4] BOX
//       [POLYGON [PLANE 0 0 1 -1] 3
//           [0 0 1] [1 0 1] [0 1 1]
//       ]
//   ]
//
// A read never stops at an error: each problem is reported as "Ovra PRSR Lib: Line %d:
// <message> (<token>)" (errors.h) and reading goes on with the next token. Numbers are
// plain decimal numbers in the C locale; "nan", "inf" and values that overflow are not
// numbers. Curves and surfaces are checked (orders, knot counts, knot order) before they
// are kept; one that fails is reported and dropped. Object nesting deeper than
// TEXT_MAX_NESTING levels is refused with error 40.
//
// The result of a read is finished (FinishReadObjects): a chain of leaf objects in file
// order, named (upper case) or unnamed, carrying their own and their inherited
// attributes.
#pragma once

#include "kernel/matrix.h"

#include <cstddef>

struct GeomObject;
struct FreeformCurve;
struct FreeformSurface;
struct DataStream;

constexpr int TEXT_MAX_NESTING = 10000;

// Parses the whole input of an open text slot (data_file.h) and returns the top object
// as read, before the finishing steps: a List of the top-level objects, or the object of
// a file that holds a single object body. Null for a slot that is not open.
GeomObject *ReadTextObjects(int slot);
GeomObject *ReadTextObjectsFrom(DataStream *s);
// Reads text held in memory and returns the finished chain (null when nothing was read).
GeomObject *ReadTextData(const char *text, size_t size);

// A curve or surface body that follows its CURVE or SURFACE keyword on an open slot. On
// failure returns null and points *detail (when given) at the reason ("BSPLINE Order
// expected", ...); the rest of the body is skipped.
FreeformCurve *ReadTextCurve(int slot, const char **detail);
FreeformSurface *ReadTextSurface(int slot, const char **detail);

// The finishing steps of every read: a List result is unwrapped (empty: error 34 and
// null; one item: that item), an Undef result released (null); attributes are inherited
// down the list hierarchy ("animation" lists accumulated into "AnimAttrs"); lists are
// dissolved into a next-linked chain of their leaves when FlattenObjects() is on.
GeomObject *FinishReadObjects(GeomObject *result);
// Step 1 alone (used for the objects of Object attributes).
GeomObject *UnwrapReadResult(GeomObject *result, bool reportEmpty);
// Flattening switch (default on); returns the previous value.
bool SetFlattenObjects(bool on);
bool FlattenObjects();

// The matrices that files supply: a Matrix object whose name begins with VIEW_MAT (first 8
// characters, any case) is copied to the view matrix, one that begins with PRSP_MAT to the
// perspective matrix. The present flags stay set until cleared; a caller clears them
// before a read whose matrices it wants to know.
void ClearFileViewMatrices();
// True, and the matrix copied to m (when given), when a read since the last clear
// supplied it.
bool FileViewMatrix(GeomMatrix m);
bool FilePerspectiveMatrix(GeomMatrix m);
