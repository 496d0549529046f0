// The STL reader on the input as a file. The first byte chooses the file's name
// (".stl", whose form is detected, or ".bstl") and whether the caller asks for binary;
// the rest is the file. A result is one Poly object "STL" of triangles with finite
// corners that are neither coincident nor collinear and a valid plane, no more of them
// than the file can hold.
#include "fuzz/fuzz_util.h"
#include "kernel/geom_object.h"
#include "kernel/stl_reader.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = (kerfo_fuzz::QuietLog(), true);
  (void)once;
  kerfo_fuzz::Bytes in(data, size);
  uint8_t how = in.byte();
  std::string file = in.rest();
  std::string path = kerfo_fuzz::ScratchPath((how & 1) ? "in.bstl" : "in.stl");
  kerfo_fuzz::WriteBytes(path, file.data(), file.size());
  bool askBinary = how & 2;

  GeomObject *obj;
  {
    kerfo_fuzz::QuietStderr quiet;
    obj = ReadStlFile(path.c_str(), askBinary);
  }
  if (!obj) return 0;
  FUZZ_CHECK(obj->kind == ObjKind::Poly && PolyObjectForm(obj) == PolyForm::Polygon, "kind %d", obj->kind);
  FUZZ_CHECK(obj->name && strcmp(obj->name, "STL") == 0, "name %s", obj->name ? obj->name : "(null)");
  FUZZ_CHECK(obj->next == nullptr, "more than one object");
  size_t count = 0;
  for (const GeomPolygon *p = obj->u.polys; p; p = p->next) {
    ++count;
    FUZZ_CHECK(VertexCount(p) == 3, "polygon of %d vertices", VertexCount(p));
    FUZZ_CHECK(p->tags & POLY_TAG_PLANE_VALID, "triangle without a plane");
    double n2 = 0;
    for (int k = 0; k < 3; ++k) {
      FUZZ_CHECK(std::isfinite(p->plane[k]), "plane not finite");
      n2 += p->plane[k] * p->plane[k];
    }
    FUZZ_CHECK(std::fabs(n2 - 1) < 1e-6, "plane normal of length^2 %g", n2);
    const GeomVertex *v = p->vertices;
    const double *c[3];
    for (int i = 0; i < 3; ++i, v = v->next) {
      c[i] = v->coord;
      for (int k = 0; k < 3; ++k) {
        FUZZ_CHECK(std::isfinite(v->coord[k]), "corner not finite");
        FUZZ_CHECK(static_cast<double>(static_cast<float>(v->coord[k])) == v->coord[k], "not a float");
      }
    }
    for (int i = 0; i < 3; ++i)
      FUZZ_CHECK(memcmp(c[i], c[(i + 1) % 3], sizeof(double[3])) != 0, "coincident corners");
  }
  FUZZ_CHECK(count > 0, "an object without a facet");
  // A binary facet takes 50 bytes after the 84 of the header; a text facet at least
  // its three "vertex" lines.
  FUZZ_CHECK(count <= file.size() / 21, "%zu facets from %zu bytes", count, file.size());
  FreeObject(obj);
  return 0;
}
