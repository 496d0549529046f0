// A small stroke font for text objects: printable ASCII as polylines on a grid of 4 x 6
// units (capital height 6, descenders to -2), scaled to the requested capital height.
// Characters outside 32..126 are drawn as '?'.
#pragma once

#include "kernel/geom_object.h"

// Polylines of `text`: character k is placed at position + k x advance, its capital
// height is `height` (model units); a line feed starts a new line 1.5 x height below
// the first character of the previous line. A new chain of polylines (owned by the
// caller); null for an empty text.
GeomPolygon *TextToPolylines(const char *text, double height, const double position[3],
                             const double advance[3]);
