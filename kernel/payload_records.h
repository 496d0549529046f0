// Payload records of trivariate volumes, triangular surfaces, boundary models and
// multivariate functions. The object layer only creates, copies and releases them (and
// the data files carry them); no geometry operations are offered here. Point storage
// follows freeform.h: per coordinate, slot 0 the weights of rational types.
#pragma once

#include "kernel/attributes.h"
#include "kernel/point_type.h"

struct FreeformCurve;
struct FreeformSurface;
struct TrimSurface;

namespace TriVarForm {
enum : int { Bezier = 1221, Bspline = 1222, Power = 1223 };
}
namespace TriSrfForm {
enum : int { Bezier = 1231, Bspline = 1232, Gregory = 1233 };
}
namespace MultiVarForm {
enum : int { Bezier = 1241, Bspline = 1242, Power = 1243 };
}

// A tensor-product volume: point (i, j, k) at i + j uLength + k uLength vLength.
struct TriVar {
  TriVar *next;
  Attribute *attrs;
  int form; // TriVarForm
  int pointType;
  int lengths[3];  // u, v, w
  int orders[3];   // equal to the lengths for Bezier and power
  int periodic[3]; // B-spline only
  double *points[MAX_PT_SIZE];
  double *knots[3]; // owned; B-spline only: length + order (+ order - 1 when periodic)
};

// A triangular surface of `length` points along an edge (Bezier: length (length + 1) / 2
// points; Gregory stores three more after them).
struct TriSrf {
  TriSrf *next;
  Attribute *attrs;
  int form; // TriSrfForm
  int pointType;
  int length;
  int order;
  int pointCount;
  double *points[MAX_PT_SIZE];
  double *knots; // owned; B-spline only: length + order knots
};

// A multivariate function over `dim` parameters: point index sum(i_d * subSpace[d]).
struct MultiVar {
  MultiVar *next;
  Attribute *attrs;
  int form; // MultiVarForm
  int pointType;
  int dim;
  int *lengths;   // dim entries, owned
  int *orders;    // dim entries, owned
  int *periodic;  // dim entries, owned
  int *subSpaces; // dim entries, owned: products of the preceding lengths
  int pointCount;
  double **knots; // dim owned arrays (null entries unless B-spline), owned
  double *points[MAX_PT_SIZE];
};

// A boundary model: trimmed surfaces whose loops refer to shared trimming segments.
struct ModelTrimSeg {
  ModelTrimSeg *next;
  Attribute *attrs;
  int srfIndices[2];          // the one or two surfaces bounded by the segment (-1 none)
  int curveMask;              // bit 0: uvCurves[0], bit 1: uvCurves[1], bit 2: euclidCurve
  FreeformCurve *uvCurves[2]; // in the parameter spaces of the two surfaces
  FreeformCurve *euclidCurve;
};

struct ModelLoop {
  ModelLoop *next;
  Attribute *attrs;
  int count;
  int *segIndices; // owned: indices into the model's segment chain (negative: reversed, -(i+1))
};

struct ModelTrimSrf {
  ModelTrimSrf *next;
  Attribute *attrs;
  FreeformSurface *srf;
  ModelLoop *loops;
};

struct Model {
  Model *next;
  Attribute *attrs;
  ModelTrimSrf *trimSrfs;
  ModelTrimSeg *trimSegs;
};

// Constructors return zeroed point arrays and unfilled knot vectors; invalid sizes
// report CAGD error 1067 and return null.
TriVar *NewTriVar(int form, int pointType, const int lengths[3], const int orders[3], const int periodic[3]);
TriSrf *NewTriSrf(int form, int pointType, int length, int order);
MultiVar *NewMultiVar(int form, int pointType, int dim, const int *lengths, const int *orders,
                      const int *periodic);
Model *NewModel(ModelTrimSrf *trimSrfs, ModelTrimSeg *trimSegs);
ModelTrimSrf *NewModelTrimSrf(FreeformSurface *srf, ModelLoop *loops);
ModelLoop *NewModelLoop(const int *segIndices, int count);
ModelTrimSeg *NewModelTrimSeg(FreeformCurve *uv0, FreeformCurve *uv1, FreeformCurve *euclid, int srf0,
                              int srf1);

TriVar *CopyTriVarChain(const TriVar *first);
TriSrf *CopyTriSrfChain(const TriSrf *first);
MultiVar *CopyMultiVarChain(const MultiVar *first);
Model *CopyModelChain(const Model *first);
void FreeTriVarChain(TriVar *first);
void FreeTriSrfChain(TriSrf *first);
void FreeMultiVarChain(MultiVar *first);
void FreeModelChain(Model *first);

// Knot count of one direction of a volume or multivariate (0 when not a B-spline).
int TriVarKnotCount(const TriVar *tv, int dir);
int MultiVarKnotCount(const MultiVar *mv, int dir);
