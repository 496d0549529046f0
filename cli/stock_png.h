// A picture of a machined stock seen from above, for kerfo-cli simulate --png.
#pragma once

#include <string>

namespace kerfo {
class StockEngine;
}
struct PageSettings;
class StockComparison;

// Writes the stock's height field as an RGB PNG, +Y up, at one pixel per cell (the grid
// thinned evenly to at most `maxSide` pixels along its longer side, each pixel the
// lowest cell it covers so narrow cuts stay visible). Shaded by a light from the upper
// left and tinted by depth so cuts read clearly. False with `error` set when the stock
// has no grid or the file cannot be written (an existing file is then left unchanged).
//
// With a ready `compare`, the pixels take the comparison's colours instead of the depth
// tint (CompareRampOf the settings; a thinned pixel shows the deepest gouge it
// covers, else the thickest excess), lightly shaded, and a legend of the colours and
// their deviations is drawn in a panel on the right.
bool WriteStockPng(const kerfo::StockEngine &stock, const PageSettings &settings, const std::string &path,
                   std::string *error, int maxSide = 2048, const StockComparison *compare = nullptr);
