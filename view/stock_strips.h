// The machined stock as OpenGL primitives: the columns of a tile row that the page hands
// over (ScenePage::drawTileStrips) become quad strips (solid) or grid lines (wireframe).
#pragma once

// The strip state of one tile row.
struct StockStripState {
  bool solid = true;
  bool started = false; // a first column was seen
  bool open = false;    // a primitive is open
  double prevUpper[3], prevLower[3];
  unsigned char prevUpperRgb[3], prevLowerRgb[3]; // their colours (coloured stock)
  unsigned char alpha = 255;                      // of every colour (transparent stock)
  long quads = 0;                                 // quads (solid) or columns (wireframe) emitted
};

// The normal of the quad that ends at column (upper, lower) after the column whose upper
// point was prevUpper: (lower - upper) x (prevUpper - upper), unit length when longer
// than 1e-30, turned to point up (its z is never negative), so every face of the height
// field is lit from above whichever way its quad runs.
void StockStripNormal(const double upper[3], const double lower[3], const double prevUpper[3], double n[3]);

// One column of a tile row: the point U of the upper row, then L of the lower row; `last`
// on the tile's last column, which ends the row's primitive. `user` is a StockStripState.
// Every quad (solid) or column (wireframe) counts one polygon.
void EmitStripPair(const double upper[3], const double lower[3], bool last, void *user);
// The same for a coloured stock: every vertex gets its cell's colour (with `alpha` of the
// state), which drives the material as the stock colour does.
void EmitColorStripPair(const double upper[3], const double lower[3], const unsigned char upperRgb[3],
                        const unsigned char lowerRgb[3], bool last, void *user);
