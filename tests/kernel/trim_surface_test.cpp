/*
 * Checks that a trimmed surface built from a plain surface carries one closed loop of four
 * parameter-space segments that runs counter-clockwise and bounds the surface's whole domain. The
 * object made from it is then copied, moved and boxed, and each result is checked.
 */
#include "kernel/chain.h"
#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/primitives.h"
#include "kernel/trim_surface.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(TrimSurfaces, FromASurfaceTheLoopIsTheDomainBoundary) {
  const double c[3] = {0, 0, 0};
  FreeformSurface *cyl = Cylinder(c, 1, 2, true);
  double u0, u1, v0, v1;
  SurfaceDomain(cyl, &u0, &u1, &v0, &v1);
  TrimSurface *t = TrimSurfaceFromSurface(cyl);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->srf, cyl);
  ASSERT_NE(t->loops, nullptr);
  EXPECT_EQ(t->loops->next, nullptr);
  ASSERT_EQ(ChainLength(t->loops->segments), 4);
  // Consecutive segments meet; the loop runs counter-clockwise around the domain.
  const TrimCurveSegment *seg = t->loops->segments;
  // The sum of x0*y1 - x1*y0 over every segment's start and end points is twice the signed area of
  // the loop, and it is positive only when the loop runs counter-clockwise.
  double area = 0;
  for (const TrimCurveSegment *s = seg; s; s = s->next) {
    // The last segment wraps around to the first, so the closing joint is checked too.
    const TrimCurveSegment *n = s->next ? s->next : seg;
    double end[3], start[3];
    EvalCurveE3(s->uvCurve, 1.0, end);
    EvalCurveE3(n->uvCurve, 0.0, start);
    EXPECT_EQ(end[0], start[0]);
    EXPECT_EQ(end[1], start[1]);
    double a[3];
    EvalCurveE3(s->uvCurve, 0.0, a);
    area += a[0] * end[1] - end[0] * a[1];
  }
  // A loop along the domain's four edges encloses exactly (u1 - u0) * (v1 - v0).
  EXPECT_NEAR(area / 2, (u1 - u0) * (v1 - v0), 1e-12);
  GeomObject *obj = NewTrimSrfObject("t", t);
  GeomObject *copy = CopyObject(nullptr, obj, true);
  // The copy must hold its own trimmed surface, not share the pointer with the original.
  ASSERT_NE(copy->u.trimSrfs, t);
  EXPECT_EQ(ChainLength(copy->u.trimSrfs->loops->segments), 4);
  GeomMatrix m;
  MatTranslation(0, 0, 10, m);
  GeomObject *moved = TransformObject(obj, m);
  double p[3];
  EvalSurfaceE3(moved->u.trimSrfs->srf, 0.5, 1.0, p);
  // The surface point at v = 1.0 is expected at height 2 before the move, so after the 10-unit
  // translation along Z it reads 12.
  EXPECT_NEAR(p[2], 12, 1e-12);
  GeomBBox box;
  ASSERT_TRUE(ObjectBBox(moved, &box));
  EXPECT_NEAR(box.min[2], 10, 1e-12);
  FreeObject(obj);
  FreeObject(copy);
  FreeObject(moved);
}
