// The kernel's generic geometry record and its polygon, vertex and list parts.
//
// Ownership: an object owns its name, attributes, dependency record and payload; a List
// holds one reference to each item; an Object attribute owns its object. Objects are
// reference counted by the lists that hold them: a fresh object has count 0, every list
// slot adds 1, and FreeObject on an object with count 2 or more only decrements.
// Objects, polygons, vertices and attribute nodes come from pools (record_pool.h).
// Errors are reported as "Ovra PRSR Lib: %s\n" (errors.h); nothing throws.
#pragma once

#include "kernel/attributes.h"
#include "kernel/matrix.h"
#include "kernel/point_type.h"

#include <cstdint>

struct FreeformCurve;
struct FreeformSurface;
struct TrimSurface;
struct TriVar;
struct TriSrf;
struct Model;
struct MultiVar;

namespace ObjKind {
enum : int {
  Undef = 0,     // no payload
  Poly = 1,      // chain of GeomPolygon, PolyForm in flags bits 0-1
  Number = 2,    // one double
  Point = 3,     // x, y, z
  Vector = 4,    // x, y, z
  Plane = 5,     // a, b, c, d of a x + b y + c z + d = 0
  Matrix = 6,    // owned 4x4 matrix
  Curve = 7,     // chain of FreeformCurve
  Surface = 8,   // chain of FreeformSurface
  String = 9,    // owned text
  List = 10,     // owned array of object references
  CtlPt = 11,    // ControlPoint held inline
  TrimSrf = 12,  // chain of TrimSurface
  TriVar = 13,   // chain of TriVar
  Instance = 14, // owned InstanceData
  TriSrf = 15,   // chain of TriSrf
  Model = 16,    // chain of Model
  MultiVar = 17, // chain of MultiVar
};
} // namespace ObjKind
constexpr int OBJ_KIND_COUNT = 18;

namespace PolyForm {
enum : int { Polygon = 0, Polyline = 1, PointList = 2, PolyStrip = 3 };
}

// GeomObject flags.
constexpr uint8_t OBJ_FLAG_FORM_MASK = 0x03;  // PolyForm of a Poly object
constexpr uint8_t OBJ_FLAG_BBOX_VALID = 0x04; // bbox holds the bounding box

// GeomPolygon tags.
constexpr uint8_t POLY_TAG_MARK0 = 0x01;       // free mark for algorithms
constexpr uint8_t POLY_TAG_MARK1 = 0x02;       // free mark, cleared in copies
constexpr uint8_t POLY_TAG_PLANE_VALID = 0x04; // plane holds the plane
constexpr uint8_t POLY_TAG_STRIP = 0x08;       // came from a strip

// GeomVertex tags.
constexpr uint8_t VRTX_TAG_INTERNAL = 0x01;     // edge to the next vertex is internal
constexpr uint8_t VRTX_TAG_NORMAL_VALID = 0x02; // normal holds a unit normal

// A vertex of a polygon, polyline or point list. Coordinates in model units.
struct GeomVertex {
  GeomVertex *next;
  Attribute *attrs; // for instance "uvvals"
  void *aux;        // free slot for algorithms (adjacency); not copied
  uint8_t tags;     // VRTX_TAG_*
  double coord[3];
  double normal[3]; // unit normal when VRTX_TAG_NORMAL_VALID is set
};

// A polygon (or polyline or point list): a vertex chain, null-terminated or closed
// into a ring (last vertex pointing back to the first). Every walker stops at null or
// when it comes back to the first vertex.
struct GeomPolygon {
  GeomPolygon *next;
  Attribute *attrs;
  GeomVertex *vertices;
  void *aux;    // free slot; copied with the polygon
  uint8_t tags; // POLY_TAG_*
  int auxInt[2];
  void *aux2;      // second free slot; copied with the polygon
  double plane[4]; // unit normal a, b, c and offset d when POLY_TAG_PLANE_VALID is set
  double bbox[2][3];
};

// Payload of CtlPt: slot 0 the weight (rational types only), 1..18 the coordinates.
struct ControlPoint {
  int pointType;
  double coords[MAX_PT_SIZE];
};

// Payload of Instance: the name of the instanced object and its placement.
struct InstanceData {
  char *name; // owned, may be null
  GeomMatrix mat;
};

// Names of objects that a dependency record refers to.
struct ObjDependName {
  ObjDependName *next;
  char *name; // owned
};

// An owned dependency record; only carried, copied and released by the object layer.
struct ObjDependency {
  Attribute *attrs;
  ObjDependName *dependsOn;
  ObjDependName *dependents;
  char *definition; // owned, may be null
};

struct GeomObject {
  GeomObject *next;
  Attribute *attrs;
  ObjDependency *dependencies; // owned, may be null
  int refCount;                // list slots holding this object
  uint8_t flags;               // OBJ_FLAG_*
  int kind;                    // ObjKind code
  double bbox[2][3];           // min x, y, z, max x, y, z when OBJ_FLAG_BBOX_VALID
  union {
    GeomPolygon *polys;
    double number;
    double point[3];
    double vector[3];
    double plane[4];
    double (*mat)[4]; // owned GeomMatrix
    FreeformCurve *crvs;
    FreeformSurface *srfs;
    char *str;
    struct {
      GeomObject **items; // items up to the first null
      int capacity;
    } list;
    ControlPoint ctlPt;
    TrimSurface *trimSrfs;
    TriVar *triVars;
    InstanceData *instance;
    TriSrf *triSrfs;
    Model *models;
    MultiVar *multiVars;
  } u;
  char *name; // owned; null or empty = unnamed
};

// ---- Process-wide switches (each setter returns the previous value; code that
// changes one restores it when done).

// Builders that honour it close vertex chains into rings (default off).
bool SetCircularPolygons(bool on);
bool CircularPolygons();
// CopyObject of a List shares the items (default on) or deep-copies them.
bool SetShareListItems(bool on);
bool ShareListItems();
// Tessellation and TriangulatePolys keep degenerate triangles, marked with the Int
// attribute "OvDegenPoly" = 1 (default off).
bool SetKeepDegeneratePolygons(bool on);
bool KeepDegeneratePolygons();

// ---- Objects

// A zeroed object of the given kind with a copy of name (null or empty: unnamed) and
// the given next. Matrix gets an owned (unfilled) matrix, List capacity 10 with item 0
// null, Instance an InstanceData without name; other kinds a zero payload.
GeomObject *NewObject(const char *name, int kind, GeomObject *next);
// Poly objects owning the given chain, form Polygon or Polyline.
GeomObject *NewPolygonObject(GeomPolygon *polys);
GeomObject *NewPolylineObject(GeomPolygon *polys);
// Freeform objects owning the given chain; the object gets a copy of the first
// record's attributes. name may be null.
GeomObject *NewCurveObject(const char *name, FreeformCurve *crvs);
GeomObject *NewSurfaceObject(const char *name, FreeformSurface *srfs);
GeomObject *NewTrimSrfObject(const char *name, TrimSurface *tsrfs);
GeomObject *NewTriVarObject(const char *name, TriVar *tvs);
GeomObject *NewTriSrfObject(const char *name, TriSrf *tsrfs);
GeomObject *NewModelObject(const char *name, Model *models);
GeomObject *NewMultiVarObject(const char *name, MultiVar *mvs);
GeomObject *NewNumberObject(double x);
GeomObject *NewPointObject(double x, double y, double z);
GeomObject *NewVectorObject(double x, double y, double z);
GeomObject *NewPlaneObject(double a, double b, double c, double d);
// Copies the 16 doubles.
GeomObject *NewMatrixObject(const char *name, const GeomMatrix m);
// Copies the weight slot and the type's coordinates (coords in homogeneous layout).
GeomObject *NewCtlPtObject(int pointType, const double *coords);
// Copies the name; a null matrix gives the identity.
GeomObject *NewInstanceObject(const GeomMatrix m, const char *name);
GeomObject *NewStringObject(const char *name, const char *text);
GeomObject *NewListObject(const char *name);

// Sets the name (a copy; null or empty removes it).
void SetObjectName(GeomObject *obj, const char *name);
// The PolyForm of a Poly object.
int PolyObjectForm(const GeomObject *obj);
void SetPolyObjectForm(GeomObject *obj, int form);

// No effect when the kind is already `kind`; otherwise releases payload and dependency
// record, keeps attributes and name, and prepares the new payload as NewObject does.
void SetObjectKind(GeomObject *obj, int kind);
// Null is ignored. With a reference count of 2 or more only decrements; otherwise
// releases dependency record, attributes, payload and name. next is not followed.
void FreeObject(GeomObject *obj);
// FreeObject on every object of a chain; returns null.
GeomObject *FreeObjectChain(GeomObject *first);
// Deep copy of src into dst (null: a new object); returns the copy, or src itself when
// dst == src. dst keeps its reference count and, unless copyAll is set, its name and
// next (a new copy then has neither). With copyAll the name and next are copied too.
// A List's items are shared (reference counts incremented) or deep-copied as
// ShareListItems says.
GeomObject *CopyObject(GeomObject *dst, const GeomObject *src, bool copyAll);
// Copies of every object of a chain (copyAll off: the copies have no names), linked in
// the same order.
GeomObject *CopyObjectChain(const GeomObject *first);

// ---- Lists (a List holds its items from index 0 up to the first null)

// Stores item at index, doubling the capacity until index fits; a non-null item gets
// its reference count incremented. The previous occupant is not released. Returns item.
// A negative index is ignored (returns null).
GeomObject *ListSetItem(GeomObject *list, int index, GeomObject *item);
// The entry at index, or null beyond the capacity.
GeomObject *ListGetItem(const GeomObject *list, int index);
int ListLength(const GeomObject *list);
// Sets item ListLength() and a null after it.
void ListAppend(GeomObject *list, GeomObject *item);
// A new unnamed List with the items of a then b (shared, reference counts incremented).
GeomObject *ListConcat(const GeomObject *a, const GeomObject *b);
// Walks the chain from first; an object whose name equals name exactly (case-sensitive,
// a missing name is "") is returned; a List's items are searched depth first in item
// order. Null when nothing matches.
GeomObject *FindObjectByName(GeomObject *first, const char *name);

// ---- Dependency records

ObjDependency *NewObjDependency();
ObjDependency *CopyObjDependency(const ObjDependency *dep);
void FreeObjDependency(ObjDependency *dep);

// ---- Polygons and vertices (vertex chains may be rings)

GeomVertex *NewVertex(GeomVertex *next);
GeomVertex *NewVertexEx(GeomVertex *next, uint8_t tags, void *aux);
GeomPolygon *NewPolygon(uint8_t tags, GeomVertex *vertices, GeomPolygon *next);
// Copies of vertices with tags, coordinates, normal and attributes (not aux); a ring
// stays a ring.
GeomVertex *CopyVertexChain(const GeomVertex *first);
// Copies the vertex chain, plane, auxiliary slots, bbox and attributes; polygon tag
// bit 1 is cleared in the copy. The chain version copies every polygon of a chain.
GeomPolygon *CopyPolygon(const GeomPolygon *p);
GeomPolygon *CopyPolygonChain(const GeomPolygon *first);
void FreeVertex(GeomVertex *v);
// Releases a null-terminated chain or a ring.
void FreeVertexChain(GeomVertex *first);
void FreePolygon(GeomPolygon *p); // with its vertices and attributes
void FreePolygonChain(GeomPolygon *first);
// Number of vertices of a null-terminated chain or ring.
int VertexCount(const GeomPolygon *p);
// Computes the plane from the vertices: the largest cross product of consecutive edges,
// normalised; counter-clockwise seen from the normal's side. Returns 1, or 0 for a
// degenerate polygon (plane left as it was). Fewer than 3 vertices also report error 23.
int UpdatePolygonPlane(GeomPolygon *p);
// Computes the plane; when point lies on its negative side reverses the vertices,
// negates the plane and returns -1; else 1; 0 for a degenerate polygon.
int OrientPolygon(GeomPolygon *p, const double point[3]);
// Reverses the vertex chain in place. Internal-edge marks and auxiliary pointers move
// with their geometric edges; the normal-valid tag stays with its normal. The result is
// a ring when CircularPolygons() is on, else null-terminated.
void ReverseVertices(GeomPolygon *p);
// Every vertex without a valid normal gets (a, b, c) of plane and the normal-valid tag.
void FillVertexNormals(const double plane[4], GeomPolygon *p);
// A copy of a Poly object whose polygons of more than three vertices are replaced by
// fans (V0, Vi, Vi+1): diagonals internal, outer edges keep their tags, each triangle
// with the polygon's plane and a copy of its attributes. Collinear triangles are dropped
// unless KeepDegeneratePolygons() (then marked "OvDegenPoly" = 1). Null for a non-Poly.
GeomObject *TriangulatePolys(const GeomObject *obj);
