// STL files, ASCII and binary, as one Poly object named "STL".
//
// Every complete facet becomes a triangle put in front of the object's polygon chain (so
// the polygons run in reverse file order) with its corners in the order first, third,
// second of the file; its plane and vertex normals come from the corners (the facet normal
// written in the file is not used). Coordinates are read as single-precision floats.
// Facets whose corners are collinear or coincide, or hold numbers that are not finite, are
// dropped and counted in one warning per file. A file without a usable facet cannot be
// read: the result is then null.
//
// A ".stl" file is binary when its size is 84 + 50 x the triangle count in its header, or
// when it does not begin with "solid" followed by text; ".bstl" is always binary.
#pragma once

struct GeomObject;
struct DataStream;

// Reads the STL file at path ("-": the standard input; ".gz" / ".Z": decompressed). With
// binary set the file is read as binary STL, otherwise its form is detected.
GeomObject *ReadStlFile(const char *path, bool binary);
// The same from an open input stream.
GeomObject *ReadStlStream(DataStream *s, bool binary);
