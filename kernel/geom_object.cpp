/*
 * Manages the lifecycle of GeomObject records: pool-backed creation with a payload per kind,
 * reference-counted release, deep copy, kind change, list storage and lookup by name.
 * PreparePayload and ReleasePayload form the pair that creation, kind change, copy and release all
 * go through, and CopyPayload fills a fresh payload for CopyObject. Lists hold their items up to
 * the first null. ListSetItem adds one reference per slot, and FreeObject only drops a reference
 * while two or more remain. A copy stack and a search path stop a list that contains itself from
 * being copied or searched forever. Three process-wide switches are kept here, and of them only
 * the list-sharing switch is read in this file.
 */
#include "kernel/geom_object.h"

#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/payload_records.h"
#include "kernel/record_pool.h"
#include "kernel/trim_surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

bool g_circular_polygons = false;
bool g_share_list_items = true;
bool g_keep_degenerate = false;

// calloc zeroes the array, so slot 0 is null and a fresh list reads as empty.
constexpr int kNewListCapacity = 10;
// Past this many top-level objects, FindObjectByName reports an error on each further object but
// keeps searching.
constexpr int kFindChainLimit = 1000000;
// Reference count of an object whose release is under way: a list that (indirectly)
// contains itself does not release it a second time.
constexpr int kReleasing = -1;
// Kind of a released object, so that a second release is reported instead of freeing
// the record twice.
constexpr int kFreedKind = -1;

// An empty name gives null, so an empty name is stored as unnamed; running out of memory is fatal.
char *DupName(const char *name) {
  if (!name || !*name) return nullptr;
  size_t n = strlen(name) + 1;
  char *s = static_cast<char *>(malloc(n));
  if (!s) KernelFatalError("Not enough memory for an object name.");
  memcpy(s, name, n);
  return s;
}

// Unlike DupName, an empty text is copied; only null gives null.
char *DupText(const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char *s = static_cast<char *>(malloc(n));
  if (!s) KernelFatalError("Not enough memory for a text.");
  memcpy(s, text, n);
  return s;
}

// Zeroes the union first, so inline kinds start at zero and no pointer from a previous kind
// survives. Matrix gets a zeroed buffer, List gets 10 null slots, and Instance gets zeroed data
// with an identity matrix and no name.
void PreparePayload(GeomObject *obj, int kind) {
  memset(&obj->u, 0, sizeof obj->u);
  switch (kind) {
  case ObjKind::Matrix:
    obj->u.mat = static_cast<double(*)[4]>(malloc(sizeof(GeomMatrix)));
    if (!obj->u.mat) KernelFatalError("Not enough memory for a matrix.");
    memset(obj->u.mat, 0, sizeof(GeomMatrix));
    break;
  case ObjKind::List:
    obj->u.list.items = static_cast<GeomObject **>(calloc(kNewListCapacity, sizeof(GeomObject *)));
    if (!obj->u.list.items) KernelFatalError("Not enough memory for a list.");
    obj->u.list.capacity = kNewListCapacity;
    break;
  case ObjKind::Instance:
    obj->u.instance = static_cast<InstanceData *>(calloc(1, sizeof(InstanceData)));
    if (!obj->u.instance) KernelFatalError("Not enough memory for an instance.");
    MatIdentity(obj->u.instance->mat);
    break;
  default:
    break;
  }
}

// Frees what the payload owns according to obj->kind, then zeroes the union so no freed pointer
// stays behind. Inline kinds own nothing, and an unknown kind is only reported.
void ReleasePayload(GeomObject *obj) {
  switch (obj->kind) {
  case ObjKind::Undef:
  case ObjKind::Number:
  case ObjKind::Point:
  case ObjKind::Vector:
  case ObjKind::Plane:
  case ObjKind::CtlPt:
    break;
  case ObjKind::Poly:
    FreePolygonChain(obj->u.polys);
    break;
  case ObjKind::Matrix:
    free(obj->u.mat);
    break;
  case ObjKind::String:
    free(obj->u.str);
    break;
  case ObjKind::Curve:
    FreeCurveChain(obj->u.crvs);
    break;
  case ObjKind::Surface:
    FreeSurfaceChain(obj->u.srfs);
    break;
  case ObjKind::TrimSrf:
    FreeTrimSurfaceChain(obj->u.trimSrfs);
    break;
  case ObjKind::TriVar:
    FreeTriVarChain(obj->u.triVars);
    break;
  case ObjKind::TriSrf:
    FreeTriSrfChain(obj->u.triSrfs);
    break;
  case ObjKind::Model:
    FreeModelChain(obj->u.models);
    break;
  case ObjKind::MultiVar:
    FreeMultiVarChain(obj->u.multiVars);
    break;
  case ObjKind::Instance:
    if (obj->u.instance) free(obj->u.instance->name);
    free(obj->u.instance);
    break;
  case ObjKind::List: {
    GeomObject **items = obj->u.list.items;
    for (int i = 0; items && i < obj->u.list.capacity && items[i]; ++i)
      if (items[i] != obj) FreeObject(items[i]);
    free(items);
    break;
  }
  default:
    PrsrReportError(PRSR_ERR_UNDEF_OBJECT_TYPE);
    break;
  }
  memset(&obj->u, 0, sizeof obj->u);
}

// Lists being deep-copied right now, so that a list that contains itself is reported
// instead of copied forever.
std::vector<const GeomObject *> &ListsInCopy() {
  // A stack: CopyPayload pushes a list before deep-copying its items and pops it afterwards.
  static std::vector<const GeomObject *> lists;
  return lists;
}

// Copies src's payload into the zero payload of dst (kind already set).
void CopyPayload(GeomObject *dst, const GeomObject *src, bool copyAll) {
  switch (src->kind) {
  case ObjKind::Undef:
    break;
  case ObjKind::Poly:
    dst->u.polys = CopyPolygonChain(src->u.polys);
    break;
  case ObjKind::Number:
  case ObjKind::Point:
  case ObjKind::Vector:
  case ObjKind::Plane:
  case ObjKind::CtlPt:
    // Inline payloads copy the whole union by value.
    dst->u = src->u;
    break;
  case ObjKind::Matrix:
    PreparePayload(dst, ObjKind::Matrix);
    // A source without a matrix buffer leaves the copy's fresh buffer zeroed.
    if (src->u.mat) memcpy(dst->u.mat, src->u.mat, sizeof(GeomMatrix));
    break;
  case ObjKind::Curve:
    dst->u.crvs = CopyCurveChain(src->u.crvs);
    break;
  case ObjKind::Surface:
    dst->u.srfs = CopySurfaceChain(src->u.srfs);
    break;
  case ObjKind::TrimSrf:
    dst->u.trimSrfs = CopyTrimSurfaceChain(src->u.trimSrfs);
    break;
  case ObjKind::TriVar:
    dst->u.triVars = CopyTriVarChain(src->u.triVars);
    break;
  case ObjKind::TriSrf:
    dst->u.triSrfs = CopyTriSrfChain(src->u.triSrfs);
    break;
  case ObjKind::Model:
    dst->u.models = CopyModelChain(src->u.models);
    break;
  case ObjKind::MultiVar:
    dst->u.multiVars = CopyMultiVarChain(src->u.multiVars);
    break;
  case ObjKind::String:
    dst->u.str = DupText(src->u.str);
    break;
  case ObjKind::Instance:
    PreparePayload(dst, ObjKind::Instance);
    if (src->u.instance) {
      dst->u.instance->name = DupText(src->u.instance->name);
      MatCopy(src->u.instance->mat, dst->u.instance->mat);
    }
    break;
  case ObjKind::List: {
    // At least one slot is allocated. For example, a source with capacity 0 gives one null slot,
    // which reads as an empty list.
    int cap = std::max(src->u.list.capacity, 1);
    dst->u.list.items = static_cast<GeomObject **>(calloc(cap, sizeof(GeomObject *)));
    if (!dst->u.list.items) KernelFatalError("Not enough memory for a list.");
    dst->u.list.capacity = cap;
    GeomObject *const *items = src->u.list.items; // items are shared, not part of src
    if (g_share_list_items) {
      // Shared mode puts the same item pointers in the new list, and each item gains one reference
      // for its new slot.
      for (int i = 0; items && i < src->u.list.capacity && items[i]; ++i) {
        dst->u.list.items[i] = items[i];
        items[i]->refCount++;
      }
      break;
    }
    auto &in_copy = ListsInCopy();
    // Any item found on this stack is src or one of its enclosing lists. It is reported and
    // skipped, and because n is separate from i the skip leaves no gap.
    in_copy.push_back(src);
    int n = 0;
    for (int i = 0; items && i < src->u.list.capacity && items[i]; ++i) {
      if (std::find(in_copy.begin(), in_copy.end(), items[i]) != in_copy.end()) {
        PrsrReportError(PRSR_ERR_LIST_CONTAIN_SELF);
        continue;
      }
      GeomObject *c = CopyObject(nullptr, items[i], copyAll);
      // The deep copy is held only by this list, so its count starts at 1.
      c->refCount = 1;
      dst->u.list.items[n++] = c;
    }
    in_copy.pop_back();
    break;
  }
  default:
    PrsrReportError(PRSR_ERR_UNDEF_OBJECT_TYPE);
    break;
  }
}

// A null name compares as "", so searching for "" matches unnamed objects.
bool NameIs(const GeomObject *o, const char *name) { return strcmp(o->name ? o->name : "", name) == 0; }

// The object itself, or depth first one of its items when it is a List (a list met
// again inside itself is not searched twice).
GeomObject *FindInObject(GeomObject *o, const char *name, std::vector<const GeomObject *> &open_lists) {
  if (NameIs(o, name)) return o;
  if (o->kind != ObjKind::List || !o->u.list.items) return nullptr;
  // Only lists on the current search path are skipped. A list reached again through another path
  // is searched again.
  if (std::find(open_lists.begin(), open_lists.end(), o) != open_lists.end()) return nullptr;
  open_lists.push_back(o);
  GeomObject *found = nullptr;
  for (int i = 0; !found && i < o->u.list.capacity && o->u.list.items[i]; ++i)
    found = FindInObject(o->u.list.items[i], name, open_lists);
  open_lists.pop_back();
  return found;
}

// Only reports a wrong kind; it does not stop the caller.
void CheckList(const GeomObject *list) {
  if (list->kind != ObjKind::List) PrsrReportError(PRSR_ERR_LIST_EXPECTED);
}

} // namespace

// ---- Switches

bool SetCircularPolygons(bool on) { return std::exchange(g_circular_polygons, on); }
bool CircularPolygons() { return g_circular_polygons; }
bool SetShareListItems(bool on) { return std::exchange(g_share_list_items, on); }
bool ShareListItems() { return g_share_list_items; }
bool SetKeepDegeneratePolygons(bool on) { return std::exchange(g_keep_degenerate, on); }
bool KeepDegeneratePolygons() { return g_keep_degenerate; }

// ---- Objects

GeomObject *NewObject(const char *name, int kind, GeomObject *next) {
  GeomObject *obj = ObjectPool().New();
  obj->name = DupName(name);
  obj->kind = kind;
  obj->next = next;
  PreparePayload(obj, kind);
  return obj;
}

GeomObject *NewPolygonObject(GeomPolygon *polys) {
  GeomObject *obj = NewObject(nullptr, ObjKind::Poly, nullptr);
  obj->u.polys = polys;
  // Sets the object's form bits only; the polygon tags are left unchanged.
  SetPolyObjectForm(obj, PolyForm::Polygon);
  return obj;
}

GeomObject *NewPolylineObject(GeomPolygon *polys) {
  GeomObject *obj = NewObject(nullptr, ObjKind::Poly, nullptr);
  obj->u.polys = polys;
  SetPolyObjectForm(obj, PolyForm::Polyline);
  return obj;
}

namespace {
// A freeform object starts with a copy of its first record's attributes.
template <class T> GeomObject *NewChainObject(const char *name, int kind, const T *chain) {
  GeomObject *obj = NewObject(name, kind, nullptr);
  // A null chain leaves the object without attributes.
  if (chain) obj->attrs = CopyAttrs(chain->attrs);
  return obj;
}
} // namespace

GeomObject *NewCurveObject(const char *name, FreeformCurve *crvs) {
  GeomObject *obj = NewChainObject(name, ObjKind::Curve, crvs);
  obj->u.crvs = crvs;
  return obj;
}
GeomObject *NewSurfaceObject(const char *name, FreeformSurface *srfs) {
  GeomObject *obj = NewChainObject(name, ObjKind::Surface, srfs);
  obj->u.srfs = srfs;
  return obj;
}
GeomObject *NewTrimSrfObject(const char *name, TrimSurface *tsrfs) {
  GeomObject *obj = NewChainObject(name, ObjKind::TrimSrf, tsrfs);
  obj->u.trimSrfs = tsrfs;
  return obj;
}
GeomObject *NewTriVarObject(const char *name, TriVar *tvs) {
  GeomObject *obj = NewChainObject(name, ObjKind::TriVar, tvs);
  obj->u.triVars = tvs;
  return obj;
}
GeomObject *NewTriSrfObject(const char *name, TriSrf *tsrfs) {
  GeomObject *obj = NewChainObject(name, ObjKind::TriSrf, tsrfs);
  obj->u.triSrfs = tsrfs;
  return obj;
}
GeomObject *NewModelObject(const char *name, Model *models) {
  GeomObject *obj = NewChainObject(name, ObjKind::Model, models);
  obj->u.models = models;
  return obj;
}
GeomObject *NewMultiVarObject(const char *name, MultiVar *mvs) {
  GeomObject *obj = NewChainObject(name, ObjKind::MultiVar, mvs);
  obj->u.multiVars = mvs;
  return obj;
}

GeomObject *NewNumberObject(double x) {
  GeomObject *obj = NewObject(nullptr, ObjKind::Number, nullptr);
  obj->u.number = x;
  return obj;
}

GeomObject *NewPointObject(double x, double y, double z) {
  GeomObject *obj = NewObject(nullptr, ObjKind::Point, nullptr);
  obj->u.point[0] = x;
  obj->u.point[1] = y;
  obj->u.point[2] = z;
  return obj;
}

GeomObject *NewVectorObject(double x, double y, double z) {
  GeomObject *obj = NewObject(nullptr, ObjKind::Vector, nullptr);
  obj->u.vector[0] = x;
  obj->u.vector[1] = y;
  obj->u.vector[2] = z;
  return obj;
}

GeomObject *NewPlaneObject(double a, double b, double c, double d) {
  GeomObject *obj = NewObject(nullptr, ObjKind::Plane, nullptr);
  obj->u.plane[0] = a;
  obj->u.plane[1] = b;
  obj->u.plane[2] = c;
  obj->u.plane[3] = d;
  return obj;
}

GeomObject *NewMatrixObject(const char *name, const GeomMatrix m) {
  GeomObject *obj = NewObject(name, ObjKind::Matrix, nullptr);
  // NewObject has already allocated the matrix buffer, and this fills it.
  MatCopy(m, obj->u.mat);
  return obj;
}

GeomObject *NewCtlPtObject(int pointType, const double *coords) {
  GeomObject *obj = NewObject(nullptr, ObjKind::CtlPt, nullptr);
  obj->u.ctlPt.pointType = pointType;
  if (PointTypeIsValid(pointType) && coords) {
    // Slot 0 is the weight: taken from coords for rational types, otherwise 1. Slots 1 to
    // PointTypeCoords(pointType) are copied. An invalid type or null coords keeps the zero
    // payload.
    obj->u.ctlPt.coords[0] = PointTypeIsRational(pointType) ? coords[0] : 1.0;
    for (int i = 1; i <= PointTypeCoords(pointType); ++i) obj->u.ctlPt.coords[i] = coords[i];
  }
  return obj;
}

GeomObject *NewInstanceObject(const GeomMatrix m, const char *name) {
  GeomObject *obj = NewObject(nullptr, ObjKind::Instance, nullptr);
  obj->u.instance->name = DupText(name);
  if (m)
    MatCopy(m, obj->u.instance->mat);
  else
    MatIdentity(obj->u.instance->mat);
  return obj;
}

GeomObject *NewStringObject(const char *name, const char *text) {
  GeomObject *obj = NewObject(name, ObjKind::String, nullptr);
  // A null text becomes an empty string, so a fresh String never has a null u.str.
  obj->u.str = DupText(text ? text : "");
  return obj;
}

GeomObject *NewListObject(const char *name) { return NewObject(name, ObjKind::List, nullptr); }

void SetObjectName(GeomObject *obj, const char *name) {
  if (!obj) return;
  char *copy = DupName(name); // before the old one goes: name may be obj->name
  free(obj->name);
  obj->name = copy;
}

int PolyObjectForm(const GeomObject *obj) { return obj->flags & OBJ_FLAG_FORM_MASK; }

void SetPolyObjectForm(GeomObject *obj, int form) {
  // Clears bits 0-1 and then ORs in the masked form, leaving the bbox bit alone. For example,
  // flags 0x05 with form 3 gives 0x04 | 0x03 = 0x07.
  obj->flags = static_cast<uint8_t>((obj->flags & ~OBJ_FLAG_FORM_MASK) | (form & OBJ_FLAG_FORM_MASK));
}

void SetObjectKind(GeomObject *obj, int kind) {
  if (!obj || obj->kind == kind) return;
  // The dependency record describes the old object, so it is freed and the pointer is reset before
  // the payload changes.
  FreeObjDependency(obj->dependencies);
  obj->dependencies = nullptr;
  ReleasePayload(obj);
  obj->kind = kind;
  // The form bits and bounding box belong to the old payload; the name and attributes stay.
  obj->flags &= static_cast<uint8_t>(~(OBJ_FLAG_FORM_MASK | OBJ_FLAG_BBOX_VALID));
  PreparePayload(obj, kind);
}

// Three early exits come first. A record whose kind is already kFreedKind is reported. A record
// mid-release (refCount kReleasing) is left alone. A count of 2 or more drops by one, so an object
// held by two lists is released only by the second call.
void FreeObject(GeomObject *obj) {
  if (!obj) return;
  if (obj->kind == kFreedKind) {
    PrsrReportError(PRSR_ERR_FREED_TWICE);
    return;
  }
  if (obj->refCount == kReleasing) return;
  if (obj->refCount >= 2) {
    obj->refCount--;
    return;
  }
  // Set before the parts are freed, so a list that reaches this object again during ReleasePayload
  // returns at the check above.
  obj->refCount = kReleasing;
  FreeObjDependency(obj->dependencies);
  FreeAttrs(&obj->attrs);
  ReleasePayload(obj);
  free(obj->name);
  obj->name = nullptr;
  obj->kind = kFreedKind;
  ObjectPool().Release(obj);
}

GeomObject *FreeObjectChain(GeomObject *first) {
  while (first) {
    // next is read first because FreeObject hands the record back to the pool.
    GeomObject *next = first->next;
    FreeObject(first);
    first = next;
  }
  return nullptr;
}

GeomObject *CopyObject(GeomObject *dst, const GeomObject *src, bool copyAll) {
  if (!src) return dst;
  if (dst == src) return dst;
  // The copy is built apart first: dst may hold src (in a list or an attribute), and
  // releasing dst's old contents must not release src before it has been copied.
  GeomObject *c = ObjectPool().New();
  c->kind = src->kind;
  if (copyAll) {
    c->name = DupName(src->name);
    c->next = src->next;
  }
  c->attrs = CopyAttrs(src->attrs);
  c->dependencies = CopyObjDependency(src->dependencies);
  // The bounding box is copied only when it is valid.
  if (src->flags & OBJ_FLAG_BBOX_VALID) {
    memcpy(c->bbox, src->bbox, sizeof c->bbox);
    c->flags |= OBJ_FLAG_BBOX_VALID;
  }
  if (src->kind == ObjKind::Poly) {
    int form = src->flags & OBJ_FLAG_FORM_MASK;
    // A strip object's copy keeps the destination's form; its polygons keep the strip tag.
    if (form == PolyForm::PolyStrip)
      form = dst && dst->kind == ObjKind::Poly ? PolyObjectForm(dst) : PolyForm::Polygon;
    SetPolyObjectForm(c, form);
  }
  // The payload is filled after the form bits are set, with c's union still zero from the pool
  // record.
  CopyPayload(c, src, copyAll);
  if (!dst) return c;

  // dst's old contents are released only now, and c's parts move in field by field. dst's refCount
  // is never touched, and its name and next are replaced only with copyAll.
  FreeObjDependency(dst->dependencies);
  FreeAttrs(&dst->attrs);
  ReleasePayload(dst);
  dst->kind = c->kind;
  dst->attrs = c->attrs;
  dst->dependencies = c->dependencies;
  dst->flags = c->flags;
  memcpy(dst->bbox, c->bbox, sizeof dst->bbox);
  dst->u = c->u;
  if (copyAll) {
    free(dst->name);
    dst->name = c->name;
    dst->next = c->next;
  }
  // c's parts now belong to dst, so c is only marked released and returned to the pool, without
  // freeing them.
  c->kind = kFreedKind;
  ObjectPool().Release(c);
  return dst;
}

GeomObject *CopyObjectChain(const GeomObject *first) {
  GeomObject *head = nullptr, **tail = &head;
  for (const GeomObject *o = first; o; o = o->next) {
    // The tail pointer links each copy behind the previous one, so the copies keep the source
    // order.
    GeomObject *c = CopyObject(nullptr, o, false);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

// ---- Lists

GeomObject *ListSetItem(GeomObject *list, int index, GeomObject *item) {
  if (!list || index < 0) return nullptr;
  CheckList(list);
  int cap = list->u.list.capacity;
  if (index >= cap || !list->u.list.items) {
    // Capacity doubles from max(cap, 1) until index fits. For example, capacity 10 with index 25
    // grows to 20 and then 40. The old entries are copied and the new slots are zeroed.
    int grown = std::max(cap, 1);
    while (index >= grown) grown *= 2;
    auto *items = static_cast<GeomObject **>(calloc(grown, sizeof(GeomObject *)));
    if (!items) KernelFatalError("Not enough memory for a list.");
    if (list->u.list.items) memcpy(items, list->u.list.items, sizeof(GeomObject *) * cap);
    free(list->u.list.items);
    list->u.list.items = items;
    list->u.list.capacity = grown;
  }
  list->u.list.items[index] = item;
  if (item) item->refCount++;
  return item;
}

GeomObject *ListGetItem(const GeomObject *list, int index) {
  if (!list) return nullptr;
  CheckList(list);
  if (index < 0 || index >= list->u.list.capacity || !list->u.list.items) return nullptr;
  return list->u.list.items[index];
}

int ListLength(const GeomObject *list) {
  if (!list) return 0;
  CheckList(list);
  int n = 0;
  while (list->u.list.items && n < list->u.list.capacity && list->u.list.items[n]) ++n;
  return n;
}

void ListAppend(GeomObject *list, GeomObject *item) {
  if (!list) return;
  int n = ListLength(list);
  ListSetItem(list, n, item);
  // The null after the item keeps the list terminated. It can grow the array: at length 9 with
  // capacity 10, index 10 grows the capacity to 20.
  ListSetItem(list, n + 1, nullptr);
}

GeomObject *ListConcat(const GeomObject *a, const GeomObject *b) {
  GeomObject *list = NewListObject(nullptr);
  int n = 0;
  // A null argument adds nothing. Items are shared through ListSetItem, so each gains a reference
  // per slot.
  for (const GeomObject *src : {a, b}) {
    if (!src) continue;
    int len = ListLength(src);
    for (int i = 0; i < len; ++i) ListSetItem(list, n++, src->u.list.items[i]);
  }
  // Terminates the result even when both inputs are empty.
  ListSetItem(list, n, nullptr);
  return list;
}

GeomObject *FindObjectByName(GeomObject *first, const char *name) {
  // A null name searches for unnamed objects.
  if (!name) name = "";
  // Shared by the whole walk; FindInObject pops what it pushes, so the path is empty between
  // top-level objects.
  std::vector<const GeomObject *> open_lists;
  int count = 0;
  for (GeomObject *o = first; o; o = o->next) {
    if (++count > kFindChainLimit) PrsrReportError(PRSR_ERR_LIST_TOO_LARGE);
    if (GeomObject *found = FindInObject(o, name, open_lists)) return found;
  }
  return nullptr;
}

// ---- Dependency records

ObjDependency *NewObjDependency() {
  // calloc zeroes the record, so it starts with no attributes, no names and no definition.
  auto *dep = static_cast<ObjDependency *>(calloc(1, sizeof(ObjDependency)));
  if (!dep) KernelFatalError("Not enough memory for a dependency record.");
  return dep;
}

namespace {
ObjDependName *CopyDependNames(const ObjDependName *first) {
  // The tail pointer keeps the copied names in source order.
  ObjDependName *head = nullptr, **tail = &head;
  for (const ObjDependName *n = first; n; n = n->next) {
    auto *c = static_cast<ObjDependName *>(calloc(1, sizeof(ObjDependName)));
    if (!c) KernelFatalError("Not enough memory for a dependency record.");
    c->name = DupText(n->name);
    *tail = c;
    tail = &c->next;
  }
  return head;
}

void FreeDependNames(ObjDependName *n) {
  while (n) {
    ObjDependName *next = n->next;
    free(n->name);
    free(n);
    n = next;
  }
}
} // namespace

ObjDependency *CopyObjDependency(const ObjDependency *dep) {
  if (!dep) return nullptr;
  ObjDependency *c = NewObjDependency();
  // Each part is duplicated, so the copy shares no memory with dep, and FreeObjDependency can
  // release each one on its own.
  c->attrs = CopyAttrs(dep->attrs);
  c->dependsOn = CopyDependNames(dep->dependsOn);
  c->dependents = CopyDependNames(dep->dependents);
  c->definition = DupText(dep->definition);
  return c;
}

// Mirror of CopyObjDependency: frees every owned part, then the record; a null record is ignored.
void FreeObjDependency(ObjDependency *dep) {
  if (!dep) return;
  FreeAttrs(&dep->attrs);
  FreeDependNames(dep->dependsOn);
  FreeDependNames(dep->dependents);
  free(dep->definition);
  free(dep);
}
