// Colours, materials, transparency and the ten OpenGL lights of the viewer.
//
// Colours are three ints 0..255 (divided by 255 for OpenGL). The state here is
// process-wide and belongs to the one OpenGL context of the canvas; every call needs
// that context current. GUI thread only.
#pragma once

struct DisplaySettings;

constexpr int kLightSlots = 10;

// One OpenGL light (slot i is GL_LIGHT0 + i).
struct LightSlot {
  bool enabled = false;
  float position[4] = {0, 0, 0, 0}; // x, y, z, w; w = 0: at infinity, shining from (x, y, z)
  double color[3] = {1, 1, 1};      // 0..1
};

// Per-component factors that scale a light's colour into its ambient, diffuse and
// specular parts, and the material's specular, emission and shininess.
struct LightFactors {
  double ambient[3] = {0.1, 0.1, 0.1};
  double diffuse[3] = {0.6, 0.6, 0.6};
  double specular[3] = {0.5, 0.5, 0.5};
  double emission[3] = {0, 0, 0};
  double shininess = 32;
};

// The ten slots (index 0..9).
LightSlot *LightSlots();
LightFactors &lightFactors();
// Factors back to their defaults; the ambient, diffuse and specular levels that the
// first light's text may carry (its fifth to seventh numbers) then replace the three
// components of the matching factor.
void InitLightFactors(const DisplaySettings &d);
// Every slot disabled (a new context).
void ResetLightSlots();

// Sets one light and refreshes every enabled one. With a position: index -1 takes the
// first slot that is not enabled; nothing happens when all ten are enabled or the index
// is outside 0..9; a position whose x, y and z are all below 1e-5 in magnitude disables
// the slot. A null position only refreshes (index and colour unused). Give lights while
// the model-view matrix is the unit matrix: they then stay fixed to the viewer.
void setLights(int index, const float position[4], const double colour[3]);

// Material for front and back faces from the colour and the factors, and the current
// colour (alpha currentAlpha() while drawing transparently).
void SetDrawColor(int r, int g, int b);
inline void SetDrawColor(const int rgb[3]) { SetDrawColor(rgb[0], rgb[1], rgb[2]); }

// t > 0 starts transparent drawing: additive blending, no depth writes, alpha 1 - min(t,
// 1). t <= 0 ends it: alpha 1, depth writes on and the frame's smoothing state back.
void SetTransparency(double t);
// 1 while drawing opaque, else 1 minus the active transparency.
double currentAlpha();

// The smoothing state the current frame set up (blending with smoothed lines and
// points, or none), which SetTransparency(0) restores.
void SetFrameSmoothing(bool smooth);
// Applies the smoothing state: blend function and the line, point and blend enables.
void ApplyFrameSmoothing();
