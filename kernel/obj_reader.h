// Wavefront OBJ geometry with its MTL materials, as Poly objects.
//
// Every group of faces of one shape and one material becomes a Poly object of form
// Polygon, named after the shape (upper case, blanks as underscores); lines become
// Polyline objects and points PointList objects. Vertices carry the file's normals
// (normalised; the face's plane normal where the file gives none) and its texture
// coordinates as the UV attribute "uvvals". A material gives the object "rgb" (its
// diffuse colour) and "ptexture" (its diffuse texture map). Faces whose corners are
// collinear are dropped and counted in one warning; indices outside the file's vertex
// lists make the file unreadable.
#pragma once

struct GeomObject;
struct DataStream;

// The objects of the OBJ file at path, chained; null (after a report) when the file
// cannot be read or holds no geometry. Material files are looked for beside it.
GeomObject *ReadObjFile(const char *path);
// The same from an open input stream (its path locates the material files).
GeomObject *ReadObjStream(DataStream *s);
