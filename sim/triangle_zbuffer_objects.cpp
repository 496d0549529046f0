// The grid's entry points for kernel objects and polygons.
#include "kernel/geom_object.h"
#include "sim/triangle_zbuffer.h"

void TriangleZBuffer::beginObjectScan(const GeomObject *object) {
  // A null object scans as untransformed and not polylines; only an attribute value of exactly 1
  // marks it transformed.
  bool transformed = object && GetIntAttr(object->attrs, "_TRANSFORMED") == 1;
  bool polylines = object && object->kind == ObjKind::Poly && PolyObjectForm(object) == PolyForm::Polyline;
  beginObjectScan(transformed, polylines);
}

void TriangleZBuffer::putTriangle(const GeomPolygon *polygon) {
  if (!polygon || VertexCount(polygon) != 3) return;
  double v[3][3];
  const GeomVertex *vertex = polygon->vertices;
  for (auto &corner : v) {
    for (int k = 0; k < 3; ++k) corner[k] = vertex->coord[k];
    vertex = vertex->next;
  }
  static const double kNoNormal[3] = {0, 0, 0};
  // The zero normal makes the other putTriangle drop the triangle, so a polygon without a valid
  // plane draws nothing.
  putTriangle(v, (polygon->tags & POLY_TAG_PLANE_VALID) ? polygon->plane : kNoNormal);
}
