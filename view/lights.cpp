/*
 * Keeps the viewer's lighting and material state in file-wide variables and pushes it into OpenGL.
 * The state is ten light slots that mirror GL_LIGHT0 to GL_LIGHT9, the factors that turn a light
 * colour or a draw colour into ambient, diffuse and specular parts, the alpha of transparent
 * drawing, and the frame's smoothing flag. setLights changes one slot and then re-sends every
 * enabled slot, so a change made by InitLightFactors reaches OpenGL only at the next setLights
 * call. SetDrawColor reads the factors and the alpha. SetTransparency(0) falls back on whatever
 * SetFrameSmoothing last stored.
 */
#include "view/lights.h"

#include "app/core/program_settings.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>

namespace {

// Mirror of the OpenGL lights: the refresh in setLights reads positions and colours from here,
// never from OpenGL.
LightSlot gSlots[kLightSlots];
LightFactors gFactors;
// Alpha used by SetDrawColor and EmitVertex while transparent drawing is on; it stays 1 otherwise.
double gAlpha = 1.0;
bool gSmooth = false;

void SetFactor(double f[3], double v) { f[0] = f[1] = f[2] = v; }

} // namespace

LightSlot *LightSlots() { return gSlots; }
LightFactors &lightFactors() { return gFactors; }

void InitLightFactors(const DisplaySettings &d) {
  gFactors = LightFactors{};
  const LightSource &first = d.lights[0];
  if (first.levelsGiven) {
    SetFactor(gFactors.ambient, first.ambient);
    SetFactor(gFactors.diffuse, first.diffuse);
    SetFactor(gFactors.specular, first.specular);
  }
}

void ResetLightSlots() {
  for (LightSlot &s : gSlots) s = LightSlot{};
}

void setLights(int index, const float position[4], const double colour[3]) {
  // Set on every call, so back faces are lit with their normals reversed.
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  if (position) {
    if (index == -1) {
      for (int i = 0; i < kLightSlots; ++i)
        if (!gSlots[i].enabled) {
          index = i;
          break;
        }
    }
    // When all ten slots are enabled, the search above leaves index at -1, and this return also
    // skips the refresh below.
    if (index < 0 || index >= kLightSlots) return;
    LightSlot &slot = gSlots[index];
    // Only x, y and z are tested and w is ignored, so (0, 0, 0, 1) switches the light off as well.
    if (std::fabs(position[0]) < 1e-5 && std::fabs(position[1]) < 1e-5 && std::fabs(position[2]) < 1e-5) {
      slot.enabled = false;
      glDisable(GL_LIGHT0 + index);
    } else {
      glLightfv(GL_LIGHT0 + index, GL_POSITION, position);
      std::copy(position, position + 4, slot.position);
      const double white[3] = {1, 1, 1};
      if (!colour) colour = white;
      std::copy(colour, colour + 3, slot.color);
      slot.enabled = true;
      glEnable(GL_LIGHT0 + index);
    }
  }
  // Every enabled slot is re-sent, so a change to the factors or to the model-view matrix reaches
  // all lights, not only the one just set.
  for (int i = 0; i < kLightSlots; ++i) {
    const LightSlot &s = gSlots[i];
    if (!s.enabled) continue;
    const GLenum light = GL_LIGHT0 + i;
    // OpenGL transforms the position by the model-view matrix current at this call, so re-sending
    // it under a different matrix moves the light.
    glLightfv(light, GL_POSITION, s.position);
    auto part = [&](GLenum which, const double factor[3]) {
      // Each part is the factor times the light colour, component by component. For example,
      // diffuse 0.6 with colour (1, 0.5, 0) gives (0.6, 0.3, 0). The fourth component is 0.
      const float v[4] = {float(factor[0] * s.color[0]), float(factor[1] * s.color[1]),
                          float(factor[2] * s.color[2]), 0.0f};
      glLightfv(light, which, v);
    };
    part(GL_AMBIENT, gFactors.ambient);
    part(GL_DIFFUSE, gFactors.diffuse);
    part(GL_SPECULAR, gFactors.specular);
  }
}

void SetDrawColor(int r, int g, int b) {
  const double c[3] = {r / 255.0, g / 255.0, b / 255.0};
  float ambient[4], diffuse[4], specular[4], emission[4];
  // Ambient and diffuse follow the draw colour, but specular and emission come from the factors
  // alone. Highlights and glow therefore keep their own tint whatever the colour.
  for (int k = 0; k < 3; ++k) {
    ambient[k] = float(c[k] * gFactors.ambient[k]);
    diffuse[k] = float(c[k] * gFactors.diffuse[k]);
    specular[k] = float(gFactors.specular[k]);
    emission[k] = float(gFactors.emission[k]);
  }
  ambient[3] = diffuse[3] = specular[3] = emission[3] = 1.0f;
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, float(gFactors.shininess));
  // glColor3d sets alpha to 1, so opaque drawing always gets full alpha.
  if (gAlpha < 1.0)
    glColor4d(c[0], c[1], c[2], gAlpha);
  else
    glColor3d(c[0], c[1], c[2]);
}

void SetTransparency(double t) {
  if (t > 0) {
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    // For example, t = 0.3 gives alpha 0.7, and any t of 1 or more gives 0. Depth writes are off,
    // so a transparent object does not hide what is drawn after it.
    gAlpha = 1.0 - std::min(t, 1.0);
  } else {
    gAlpha = 1.0;
    // Blending and smoothing go back to the frame's state before depth writes are turned on again.
    ApplyFrameSmoothing();
    glDepthMask(GL_TRUE);
  }
}

double currentAlpha() { return gAlpha; }

void SetFrameSmoothing(bool smooth) { gSmooth = smooth; }

void ApplyFrameSmoothing() {
  if (gSmooth) {
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_BLEND);
  } else {
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_BLEND);
  }
}
