// kerfo-cli info: one line per object of a geometry file: name, kind, form, sizes and
// bounding box, tab-separated under a header line. A file read with errors is listed
// as far as it was read and ends with status 1, so a script cannot take it as sound.
#include "cli/cli_command.h"
#include "kernel/cnum.h"
#include "kernel/data_file.h"
#include "kernel/errors.h"
#include "kernel/freeform.h"
#include "kernel/geom_object.h"
#include "kernel/geom_ops.h"
#include "kernel/trim_surface.h"
#include "nc/nc_toolpath.h"

#include <cstdio>
#include <string>

namespace {

// Maps an object kind to its name by indexing a table laid out in the order of the kind codes; a
// kind below 0 or at or beyond OBJ_KIND_COUNT gives "Unknown" instead of reading past the table.
const char *KindName(int kind) {
  static const char *const kNames[OBJ_KIND_COUNT] = {
      "Undef",  "Poly", "Number", "Point",   "Vector", "Plane",    "Matrix", "Curve", "Surface",
      "String", "List", "CtlPt",  "TrimSrf", "TriVar", "Instance", "TriSrf", "Model", "MultiVar",
  };
  return kind >= 0 && kind < OBJ_KIND_COUNT ? kNames[kind] : "Unknown";
}

// Curve and surface forms of the same family share one name, so a Bspline curve and a Bspline
// surface both read "Bspline"; any other form gives "Unknown".
const char *FreeformFormName(int form) {
  switch (form) {
  case GeomForm::BezierCurve:
  case GeomForm::BezierSurface:
    return "Bezier";
  case GeomForm::BsplineCurve:
  case GeomForm::BsplineSurface:
    return "Bspline";
  case GeomForm::PowerCurve:
  case GeomForm::PowerSurface:
    return "Power";
  default:
    return "Unknown";
  }
}

// Writes P for a rational point type and E otherwise, followed by PointTypeCoords; a rational type
// with 3 from PointTypeCoords prints "P3".
std::string PointTypeName(int pt) {
  return CFormat("%c%d", PointTypeIsRational(pt) ? 'P' : 'E', PointTypeCoords(pt));
}

// Sizes as uLength x vLength / uOrder x vOrder and the point type, e.g. a 4 by 5 net of order 3 by
// 4 with E3 points prints "4x5/3x4 E3".
std::string SurfaceSize(const FreeformSurface *s) {
  return CFormat("%dx%d/%dx%d %s", s->uLength, s->vLength, s->uOrder, s->vOrder,
                 PointTypeName(s->pointType).c_str());
}

// The form column: polygon objects go by PolyObjectForm, freeform objects by their first curve or
// surface (a trimmed surface by its underlying surface), and a missing geometry list or any other
// kind prints "-".
std::string Form(const GeomObject *o) {
  static const char *const kPolyForms[] = {"Polygon", "Polyline", "PointList", "PolyStrip"};
  switch (o->kind) {
  case ObjKind::Poly:
    return kPolyForms[PolyObjectForm(o)];
  case ObjKind::Curve:
    return o->u.crvs ? FreeformFormName(o->u.crvs->form) : "-";
  case ObjKind::Surface:
    return o->u.srfs ? FreeformFormName(o->u.srfs->form) : "-";
  case ObjKind::TrimSrf:
    return o->u.trimSrfs && o->u.trimSrfs->srf ? FreeformFormName(o->u.trimSrfs->srf->form) : "-";
  default:
    return "-";
  }
}

// The size column: for chained geometry it walks the whole chain, counting entries and, for
// curves, surfaces and trimmed surfaces, appending one bracket per entry; single values print with
// nine significant digits.
std::string Size(const GeomObject *o) {
  std::string s;
  switch (o->kind) {
  case ObjKind::Poly: {
    long polys = 0, vertices = 0;
    // polys is bumped in the loop's step, so it counts every polygon of the chain while vertices
    // sums VertexCount of each one.
    for (const GeomPolygon *p = o->u.polys; p; p = p->next, ++polys) vertices += VertexCount(p);
    return CFormat("polygons=%ld vertices=%ld", polys, vertices);
  }
  case ObjKind::Curve: {
    int n = 0;
    for (const FreeformCurve *c = o->u.crvs; c; c = c->next, ++n)
      s += CFormat(" [%d/%d %s]", c->length, c->order, PointTypeName(c->pointType).c_str());
    return CFormat("curves=%d", n) + s;
  }
  case ObjKind::Surface: {
    int n = 0;
    for (const FreeformSurface *f = o->u.srfs; f; f = f->next, ++n) s += " [" + SurfaceSize(f) + "]";
    return CFormat("surfaces=%d", n) + s;
  }
  case ObjKind::TrimSrf: {
    int n = 0;
    // Each trimmed surface shows its surface's sizes (or "-" without one) and the number of loops
    // in its trimming chain, e.g. " [4x4/3x3 E3 loops=2]".
    for (const TrimSurface *t = o->u.trimSrfs; t; t = t->next, ++n) {
      int loops = 0;
      for (const TrimCurve *l = t->loops; l; l = l->next) ++loops;
      s += " [" + (t->srf ? SurfaceSize(t->srf) : std::string("-")) + CFormat(" loops=%d]", loops);
    }
    return CFormat("trimmed=%d", n) + s;
  }
  case ObjKind::List:
    return CFormat("items=%d", ListLength(o));
  case ObjKind::Number:
    return CFormat("%.9g", o->u.number);
  case ObjKind::Point:
  case ObjKind::Vector:
    return CFormat("%.9g %.9g %.9g", o->u.point[0], o->u.point[1], o->u.point[2]);
  case ObjKind::Plane:
    return CFormat("%.9g %.9g %.9g %.9g", o->u.plane[0], o->u.plane[1], o->u.plane[2], o->u.plane[3]);
  case ObjKind::String:
    return CFormat("\"%s\"", o->u.str ? o->u.str : "");
  default:
    return "-";
  }
}

// Six numbers, the min corner then the max corner; "-" when ObjectBBox reports no box for the
// object.
std::string Box(const GeomObject *o) {
  GeomBBox box;
  if (!ObjectBBox(o, &box)) return "-";
  return CFormat("%.9g %.9g %.9g %.9g %.9g %.9g", box.min[0], box.min[1], box.min[2], box.max[0], box.max[1],
                 box.max[2]);
}

int RunInfo(const std::vector<std::string> &args) {
  if (args.size() != 1) return kerfo_cli::UsageError("info", "one FILE expected");
  NCInstallFileReader(); // NC programs are read as their tool paths
  GeomObject *objs = ReadDataFile(args[0].c_str());
  if (!objs) return kerfo_cli::Fail(1, "%s: nothing could be read", args[0].c_str());
  // The error state is taken before the listing is printed, so the rows still appear for a partly
  // read file and only the exit status reports the errors.
  const bool readErrors = PrsrLastError() != 0;
  printf("name\tkind\tform\tsize\tbbox\n");
  // An object with no name or an empty one is listed as NONE, so every row keeps its five
  // tab-separated fields.
  for (const GeomObject *o = objs; o; o = o->next)
    printf("%s\t%s\t%s\t%s\t%s\n", o->name && *o->name ? o->name : "NONE", KindName(o->kind), Form(o).c_str(),
           Size(o).c_str(), Box(o).c_str());
  FreeObjectChain(objs);
  // A failed flush means part of the listing was lost, which would otherwise end with status 0 on
  // a truncated table.
  if (fflush(stdout) != 0) return kerfo_cli::Fail(1, "cannot write the listing");
  if (readErrors)
    return kerfo_cli::Fail(1, "%s: read with errors (above); the list shows what could be read",
                           args[0].c_str());
  return 0;
}

} // namespace

const kerfo_cli::CommandHelp kInfoHelp = {
    "list the objects of a geometry file",
    "Print one tab-separated line per object of FILE (any geometry file Kerfo reads, or a G-code program, "
    "read as its tool path): name, kind, form, sizes and bounding box, under a header line. A file read "
    "with errors is listed as far as it was read and ends with status 1.",
    {},
};

KERFO_CLI_COMMAND(info, "info", "info FILE", RunInfo, &kInfoHelp);
