// Drawing kernel objects with OpenGL (fixed function).
//
// Every object is reduced to polygons, polylines or points, and the reductions are cached
// on the object as hidden attributes, so an object is approximated once and drawn many
// times:
//   "_ctlmesh"        control polygons / meshes (a Polyline object)
//   "_IsolinesHiRes"  curve polylines or surface isolines (a Polyline object);
//   "_IsolinesLoRes"  its low-resolution twin (the same object as a RefPointer when
//                     RelLowRes is 1)
//   "_PolygonsHiRes"  surface polygons (Polygon or PolyStrip object with "_srf_polys" 1);
//   "_PolygonsLoRes"  its twin
//   "_Coerced"        the curve / surface / volume a multivariate stands for
//   "_geometry"       the strokes of a text object
//   "_bndry", "_silh" boundary edges and the silhouette edge table of polygons
// ClearDisplayCaches removes them when settings change. Drawing reads the process-wide
// display settings (app/core/settings_instance.h) and needs the canvas's OpenGL context
// current. GUI thread only; nothing here is re-entrant.
//
// Units: model units, except PointSize and NormalSize (model units as well) and line
// widths (pixels).
#pragma once

#include "kernel/geom_object.h"

#include <cstdint>

// Object flags: the two highlight marks (drawn magenta and red, twice as wide).
constexpr uint8_t OBJ_FLAG_HIGHLIGHT1 = 0x20;
constexpr uint8_t OBJ_FLAG_HIGHLIGHT2 = 0x40;

// The hook that receives Poly objects to draw; the canvas installs DrawPolyObject.
// Returns whether the object was a surface approximation.
using DrawPolyHookFn = bool (*)(GeomObject *obj);
extern DrawPolyHookFn DrawPolyHook;

// ---- Drawing

// Draws one leaf object by its kind (a List here is an internal-consistency failure).
void DrawObject(GeomObject *obj);
// Polylines, point lists, polygons and polygon strips of a Poly object.
bool DrawPolyObject(GeomObject *obj);
// One vertex: its "rgb" colour when it has one, its "uvvals" while texturing, then its
// position.
void EmitVertex(GeomVertex *v);
// A cross of half-length PointSize (and for a Vector the segment from the origin).
void DrawPointObject(GeomObject *obj);
void DrawCurve(GeomObject *obj);
void DrawSurface(GeomObject *obj);
void DrawTextObject(GeomObject *obj);
// The object's colour ("rgb", else the "color" index; none: the current colour stays).
void SetObjectColor(GeomObject *obj);
// Colour-table entry `index` (outside 0..15: white).
void SetIndexColor(int index);

// Walks a chain of objects and draws every leaf with DrawObject: lists are walked (not
// drawn), "Invisible" objects skipped, instances drawn at their origins (looked up by
// name in the chain) under the instance's matrix, "_animation_mat" matrices applied. An
// instance whose origin leads back to itself is drawn once, with a warning naming it.
void DrawObjectChain(GeomObject *first);

// ---- Approximations (new Polyline / Polygon objects owned by the caller; r is the
// relative resolution, 1 for the high-resolution caches)

GeomObject *CurvePolylines(GeomObject *obj, double r);
GeomObject *SurfacePolygons(GeomObject *obj, double r);
GeomObject *SurfaceIsolines(GeomObject *obj, double r);

// ---- Switches and statistics

// Curves are drawn whatever DrawSurfaceWire says while this is on (the scene turns it
// on for the tool path, whose arcs must show and be pickable). Returns the previous value.
bool SetAlwaysDrawCurves(bool on);
// The polygon counter: every polygon, polyline, point-list element and stock strip quad
// emitted while counting is on.
void SetPolygonCounting(bool on);
void ResetPolygonCount();
int PolygonCount();
void CountPolygons(int n);

// ---- Caches

// Removes "_silh", "_Disconts", "_Contours", "_Isophotes", and with the flags the polygon
// caches ("_polygons", "_PolygonsHiRes", "_PolygonsLoRes"), the isoline caches
// ("_adap_iso", "_isolines", "_IsolinesHiRes", "_IsolinesLoRes"), the sketches and the
// control mesh; also from the "_Coerced" object, and from the kept "_PolygonsHiRes"
// object when the polygons stay.
void ClearDisplayCaches(GeomObject *obj, bool polygons, bool isolines, bool sketches, bool controlMesh);
// The same for every object of a chain and every item of its lists (each list once).
void ClearDisplayCachesDeep(GeomObject *first, bool polygons, bool isolines, bool sketches, bool controlMesh);
