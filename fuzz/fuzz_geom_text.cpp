// The text data reader on the input, the writer on what it read, and the reader again:
// the second read must give the same objects, so writing them gives the same text
// (text 2 == text 3), once objects without a payload are gone (see HasEmptyObject). The
// objects are read the way a geometry file is (finished:
// unwrapped, attributes inherited, flattened into a chain of leaves).
#include "fuzz/fuzz_util.h"
#include "kernel/geom_object.h"
#include "kernel/text_reader.h"
#include "kernel/text_writer.h"

#include <cmath>

namespace {

// Every object of a chain in the text format, as WriteDataFile writes a file.
std::string WriteChain(const GeomObject *first) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&buf, &len);
  FUZZ_CHECK(fp, "no memory stream");
  for (const GeomObject *o = first; o; o = o->next) FUZZ_CHECK(WriteObjectToFile(fp, o), "write failed");
  fclose(fp);
  std::string text(buf, len);
  free(buf);
  return text;
}

// The writer leaves out polygons without vertices, and faces without a plane whose
// plane cannot be computed either.
bool Written(const GeomObject *obj, const GeomPolygon *p) {
  if (!p->vertices) return false;
  int form = PolyObjectForm(obj);
  if (form != PolyForm::Polygon && form != PolyForm::PolyStrip) return true;
  if (std::fabs(p->plane[0]) >= 1e-14 || std::fabs(p->plane[1]) >= 1e-14 || std::fabs(p->plane[2]) >= 1e-14)
    return true;
  GeomPolygon *copy = CopyPolygon(p);
  bool ok = UpdatePolygonPlane(copy) != 0;
  FreePolygon(copy);
  return ok;
}

bool HasEmptyObject(const GeomObject *first);

bool AttributesHoldEmptyObject(const Attribute *a) {
  for (; a; a = a->next)
    if (a->kind == AttrKind::Object && HasEmptyObject(a->value.obj)) return true;
  return false;
}

// An object without a payload (no kind, a kind block that kept nothing, such as a polygon
// block cut short before its first vertex, only faces the writer leaves out, or a list
// of no items) is written with an empty body, which reads back as nothing; the lists
// that held it may then become empty in turn. True when the chain holds one anywhere
// (list items and objects held by attributes included).
bool HasEmptyObject(const GeomObject *first) {
  for (const GeomObject *o = first; o; o = o->next) {
    bool empty = false;
    switch (o->kind) {
    case ObjKind::Undef: empty = true; break;
    case ObjKind::Poly:
      empty = true;
      for (const GeomPolygon *p = o->u.polys; p; p = p->next) {
        empty = empty && !Written(o, p);
        if (AttributesHoldEmptyObject(p->attrs)) return true;
        const GeomVertex *v = p->vertices;
        if (v) do {
            if (AttributesHoldEmptyObject(v->attrs)) return true;
            v = v->next;
          } while (v && v != p->vertices);
      }
      break;
    case ObjKind::Curve: empty = !o->u.crvs; break;
    case ObjKind::Surface: empty = !o->u.srfs; break;
    case ObjKind::TrimSrf: empty = !o->u.trimSrfs; break;
    case ObjKind::TriVar: empty = !o->u.triVars; break;
    case ObjKind::TriSrf: empty = !o->u.triSrfs; break;
    case ObjKind::Model: empty = !o->u.models; break;
    case ObjKind::MultiVar: empty = !o->u.multiVars; break;
    case ObjKind::List:
      empty = ListLength(o) == 0;
      for (int i = 0; i < ListLength(o); ++i)
        if (HasEmptyObject(ListGetItem(o, i))) return true;
      break;
    default: break;
    }
    if (empty || AttributesHoldEmptyObject(o->attrs)) return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  GeomObject *objs = ReadTextData(reinterpret_cast<const char *>(data), size);
  std::string text = WriteChain(objs);
  // Objects without a payload vanish on the way; each round may empty the lists that
  // held them, so the text settles after a few rounds, and then it must hold exactly.
  for (int round = 0;; ++round) {
    bool settled = !HasEmptyObject(objs);
    FreeObjectChain(objs);
    objs = ReadTextData(text.data(), text.size());
    std::string again = WriteChain(objs);
    if (settled) {
      if (again != text) {
        fprintf(stderr, "---- written:\n%s\n---- read and written again:\n%s\n", text.c_str(), again.c_str());
        FUZZ_CHECK(false, "written objects read back differently");
      }
      break;
    }
    FUZZ_CHECK(round < 100, "the written text does not settle");
    text = std::move(again);
  }
  FreeObjectChain(objs);
  return 0;
}
