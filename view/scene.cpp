// The scene of one frame: OpenGL state, the order of the items, display lists, the
// machined stock tile by tile, and the frame statistics.
#include "app/core/settings_instance.h"
#include "kernel/attributes.h"
#include "kernel/errors.h"
#include "view/lights.h"
#include "view/object_draw.h"
#include "view/ogl_canvas.h"
#include "view/stock_strips.h"
#include "view/vector_font.h"

#include <GL/gl.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Seconds of the millisecond tick counter, read as an unsigned 32-bit count.
double TickSeconds() {
  // The steady clock's milliseconds are truncated to 32 bits, so the reading wraps around about
  // every 49.7 days; NextFramesPerSecond treats a non-increasing pair as a 100 FPS frame.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<uint32_t>(ms) / 1000.0;
}

// The settings hold channels from 0 to 255; dividing by 255 maps them to OpenGL's 0 to 1 range,
// with opaque alpha.
void ClearColor(const DisplaySettings &d) {
  const float bg[4] = {d.backgroundColor[0] / 255.0f, d.backgroundColor[1] / 255.0f,
                       d.backgroundColor[2] / 255.0f, 1.0f};
  glClearColor(bg[0], bg[1], bg[2], bg[3]);
  glFogfv(GL_FOG_COLOR, bg); // the fog fades into the background
}

// Pushes the projection matrix and shifts it along depth, then leaves the modelview matrix current
// as callers expect. Every call must be matched by PopDepthOffset, or the projection stack keeps
// growing.
void PushDepthOffset() {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glTranslated(0, 0, -0.005); // drawn slightly behind, so lines on the surface stay visible
  glMatrixMode(GL_MODELVIEW);
}

void PopDepthOffset() {
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

} // namespace

// Runs once per canvas, guarded by glReady_, and needs the context current, which Render ensures
// by calling MakeCurrent first. Colour material lets glColor set the ambient and diffuse material,
// so SetDrawColor also colours lit surfaces.
void KerfoOGLClass::InitGL() {
  if (glReady_) return;
  glReady_ = true;
  DisplaySettings &d = TheDisplaySettings();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glFrontFace(GL_CCW);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  ClearColor(d);
  glClearAccum(0, 0, 0, 0);
  InitLightFactors(d);
  ResetLightSlots();
  const double white[3] = {1, 1, 1};
  // Both lights take their four-component positions from the settings and white as their colour.
  for (int i = 0; i < 2; ++i) {
    const double *p = d.lights[i].position;
    const float position[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    setLights(i, position, white);
  }
  SetPolygonCounting(true);
  d.PllnFineNess = 0.001;
  d.RelLowRes = 1.0;
  GLint accumBits = 0;
  // Render uses accumulation antialiasing only when the context has accumulation bits.
  glGetIntegerv(GL_ACCUM_RED_BITS, &accumBits);
  hasAccumBuffer = accumBits > 0;
  // Reserves 110 consecutive list names. listBase+1 to listBase+5 hold the object slots of
  // DrawScene, and listBase+10+i+10*j holds tile (i, j) of the first 10 by 10 tiles, the highest
  // being listBase+109. glGenLists returns 0 when it cannot allocate them.
  listBase = static_cast<int>(glGenLists(110));
  if (listBase == 0) KernelFatalError("OGLDispListBase != 0");
}

void KerfoOGLClass::Render() {
  // Nothing is drawn without a page or a current context.
  if (!page_ || !MakeCurrent()) return;
  const DisplaySettings &d = TheDisplaySettings();
  InitGL();
  ResetPolygonCount();
  const double t0 = TickSeconds();
  const bool solid = d.DrawStyle;
  // A negative width means the client size has not been read yet; it is read once here and reused
  // by later frames and by the legend.
  if (clientWidth < 0) {
    const wxSize size = GetClientSize();
    clientWidth = size.x;
    clientHeight = size.y;
    viewportOffset = ViewportFor(clientWidth, clientHeight).offset;
  }
  SetViewport();
  glDrawBuffer(d.DoubleBuffer ? GL_BACK : GL_FRONT);
  ClearColor(d);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, d.ZClipMin, d.ZClipMax);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_NORMALIZE);
  SetFrameSmoothing(d.AntiAlias && !solid);
  ApplyFrameSmoothing();
  if (d.BFaceCull) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK); // faces turned away from the viewer
  } else {
    glDisable(GL_CULL_FACE);
  }
  if (d.DepthCue)
    glEnable(GL_FOG);
  else
    glDisable(GL_FOG);
  if (solid) {
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
  } else {
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
  }
  UpdateFrameMatrix(d.ViewMode);
  glLoadIdentity();
  setLights(-1, nullptr, nullptr);
  const CameraState &camera = Camera();
  // Four jittered passes are accumulated with weight 0.25 each, so GL_RETURN with 1.0 yields their
  // average. Without an accumulation buffer, double buffering or solid style, the frame is drawn
  // once.
  if (d.AntiAlias && d.DoubleBuffer && solid && hasAccumBuffer) {
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    // Clamped to 1 so an empty viewport cannot cause a division by zero.
    const double w = std::max(vp[2], 1), h = std::max(vp[3], 1);
    static const double jitter[4][2] = {{-0.57, -0.53}, {0.57, 0.53}, {-0.53, 0.57}, {0.53, -0.57}};
    glClear(GL_ACCUM_BUFFER_BIT);
    for (int k = 0; k < 4; ++k) {
      // Every pass is a whole frame of its own: drawn over the previous one, the shifted
      // copy would fail the depth test and nothing would be smoothed.
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      GeomMatrix shift, m;
      MatTranslation(jitter[k][0] / w, jitter[k][1] / h, 0, shift);
      MatMultiply(camera.FrameMatrix, shift, m);
      DrawScene(m);
      glAccum(GL_ACCUM, 0.25f);
    }
    glAccum(GL_RETURN, 1.0f);
  } else {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawScene(camera.FrameMatrix);
  }
  // The legend is drawn after the scene, over the averaged image, so it is not jittered.
  DrawStockLegend();
  glFlush();
  if (frameDrawnHook) frameDrawnHook();
  if (d.DoubleBuffer) SwapBuffers();
  polygonCount = PolygonCount();
  framesPerSecond = NextFramesPerSecond(framesPerSecond, t0, TickSeconds());
  if (statusHook) statusHook(wxString::Format("%.2f FPS, %d Polys", framesPerSecond, polygonCount));
  page_->setStoredView(camera.ViewMatrix);
}

// Smooths the rate as a running average that weights the new frame by one quarter, capped at 100.
// Example: a previous 40 and a frame of 0.02 s give (50 + 120) / 4 = 42.5. A zero or negative
// interval, as after a clock wrap, returns 100.
double KerfoOGLClass::NextFramesPerSecond(double previous, double t0, double t1) {
  if (!(t0 < t1)) return 100;
  return std::min(100.0, (1 / (t1 - t0) + 3 * previous) / 4);
}

void KerfoOGLClass::DrawScene(const GeomMatrix m) {
  ScenePage *page = page_;
  glPushMatrix();
  glMultMatrixd(&m[0][0]);
  if (drawAxes) DrawAxes();
  GeomObject *other = page->otherGeometry(), *path = page->toolPathDisplay(), *frame = page->bboxFrame(),
             *part = page->partGeometry();
  // With no geometry the function returns before clearing rebuildLists, so a pending rebuild waits
  // for a frame that has something to draw.
  if (!other && !path && !frame && !part) {
    glPopMatrix();
    return;
  }
  if (drawOther && other) DrawObjectList(other, 1);
  if (drawToolPath && path) {
    const bool was = SetAlwaysDrawCurves(true); // the arcs of a path always show
    DrawObjectList(path, 2);
    SetAlwaysDrawCurves(was);
  }
  if (drawStock && frame) {
    int rgb[3];
    page->stockColor(rgb);
    SetDrawColor(rgb);
    DrawObjectList(frame, 3);
  }
  // A stock coloured by its comparison with the part shows the part in its colours; the
  // part's own surface would cover the gouges.
  uint64_t coloring = 0;
  // The part is hidden while the simulated stock is shown coloured by its comparison with the
  // part.
  const bool partInColors = drawStock && page->stockSimulated() && page->stockColoring(&coloring);
  if (drawPart && part && !partInColors) DrawObjectList(part, 4);
  if (drawTool) DrawTool();
  if (page->stockSimulated() && drawStock) DrawStockTiles();
  glPopMatrix();
  // Cleared after the first call, so among the jittered passes only the first recompiles lists and
  // the later ones replay them.
  rebuildLists = false;
}

void KerfoOGLClass::DrawTool() {
  ScenePage *page = page_;
  GeomObject *tool = page->toolObject();
  if (!tool) return;
  int idle[3], fast[3], cut[3];
  page->toolColors(idle, fast, cut);
  glPushMatrix();
  const int state = page->runState();
  // In run states 1 and 3 the tool is drawn at its current position, in the fast colour for motion
  // code 2 and in the cutting colour otherwise.
  if (state == 1 || state == 3) {
    double tip[3];
    page->toolPosition(tip);
    glTranslated(tip[0], tip[1], tip[2]);
    SetDrawColor(page->currentMotionCode() == 2 ? fast : cut);
  } else {
    // A stopped tool waits above the stock's far corner, one stock height over its top.
    double lo[3], hi[3];
    page->stockBox(lo, hi);
    SetDrawColor(idle);
    // Example: a stock from z 0 to z 10 puts the idle tool at z 20.
    glTranslated(hi[0], hi[1], 2 * hi[2] - lo[2]);
  }
  DrawObjectList(tool, 5);
  glPopMatrix();
}

void KerfoOGLClass::DrawStockTiles() {
  ScenePage *page = page_;
  const bool solid = TheDisplaySettings().DrawStyle;
  if (solid) glEnable(GL_LIGHTING);
  const double transparency = page->stockTransparency();
  if (transparency > 0) SetTransparency(transparency);
  int rgb[3];
  page->stockColor(rgb);
  SetDrawColor(rgb);
  PushDepthOffset();
  // A coloured stock (its comparison with the part): tiles compiled in other colours, or
  // in none, are stale.
  uint64_t coloring = 0;
  const bool colored = page->stockColoring(&coloring);
  // The alpha is quantised to a byte, the form stored in the tiles' vertex colours; for example,
  // 0.5 gives lround(127.5) = 128. Comparing bytes means an alpha change too small to alter the
  // byte does not recompile the tiles.
  const auto alpha = static_cast<unsigned char>(std::lround(std::clamp(currentAlpha(), 0.0, 1.0) * 255));
  // Tiles are recompiled when colouring switches on or off, or, while coloured, when the colouring
  // value or the alpha changes. The new state is stored right after for the next frame's
  // comparison.
  const bool recolor =
      colored != tilesColored_ || (colored && (coloring != tilesColoring_ || alpha != tilesColorAlpha_));
  tilesColored_ = colored;
  tilesColoring_ = coloring;
  tilesColorAlpha_ = alpha;
  int columns = 0, rows = 0;
  long count = 0;
  if (page->stockTiles(&columns, &rows)) {
    const SceneTileRange changed = page->changedTiles();
    StockStripState strips;
    strips.solid = solid;
    strips.alpha = alpha;
    for (int i = 0; i < columns; ++i)
      for (int j = 0; j < rows; ++j) {
        // Only tiles with both indices below 10 have display lists; the others are drawn directly
        // on every frame.
        const bool listed = useDisplayLists && i < 10 && j < 10;
        int *slot = listed ? &tileLists[10 * i + j] : nullptr;
        // A listed tile is replayed when no rebuild or recolour is pending, it was compiled before
        // (a negative slot means it was not), and the page does not report it changed. A replay
        // counts one instead of its quads, which only matters for the count > 0 test below.
        if (listed && !rebuildLists && !recolor && *slot >= 0 && !changed.contains(i, j)) {
          glCallList(static_cast<GLuint>(*slot));
          ++count;
          continue;
        }
        strips.quads = 0;
        if (listed) {
          *slot = listBase + 10 + i + 10 * j;
          glNewList(static_cast<GLuint>(*slot), GL_COMPILE_AND_EXECUTE);
          ++tileListCompiles;
        }
        if (colored)
          page->drawColoredTileStrips(i, j, EmitColorStripPair, &strips);
        else
          page->drawTileStrips(i, j, EmitStripPair, &strips);
        if (strips.open) glEnd(); // a tile that ended without its last column
        // Resetting open and started keeps the walls from joining the last strip of the top.
        strips.open = strips.started = false;
        // The sides of the stock, in its own colour.
        if (colored) SetDrawColor(rgb);
        page->drawTileWalls(i, j, EmitStripPair, &strips);
        if (strips.open) glEnd();
        strips.open = strips.started = false;
        if (listed) glEndList();
        count += strips.quads;
      }
  }
  // The changed tiles are cleared after every frame, so each change causes a single recompilation.
  page->resetChangedTiles();
  if (colored) SetDrawColor(rgb); // the base in the stock colour, not the last cell's
  // The base is drawn only when some tile was drawn or replayed.
  if (count > 0) DrawStockBase();
  PopDepthOffset();
  SetTransparency(0);
  glDisable(GL_LIGHTING);
}

namespace {

// Legend layout, pixels: the text's capital height, a row, the colour swatch, margins.
constexpr double kLegendCap = 9;
// A swatch plus its gap is 18 + 9 = 27 pixels, three capital widths, which is why DrawStockLegend
// adds 3 to each entry's length.
constexpr int kLegendRow = 16, kLegendSwatchW = 18, kLegendSwatchH = 10, kLegendPad = 6, kLegendMargin = 8;

// Draws `text` in the stroke font with its baseline starting at window pixel (x, y).
void LegendText(const std::string &text, double x, double y) {
  const double at[3] = {x, y, 0}, advance[3] = {kLegendCap, 0, 0};
  // Each character advances by one cap height along x, so a string of n characters is about n *
  // kLegendCap pixels wide.
  GeomPolygon *lines = TextToPolylines(text.c_str(), kLegendCap, at, advance);
  for (GeomPolygon *p = lines; p; p = p->next) {
    glBegin(GL_LINE_STRIP);
    for (GeomVertex *v = p->vertices; v; v = v->next) glVertex2d(v->coord[0], v->coord[1]);
    glEnd();
  }
  // The chain returned by TextToPolylines is freed here, once it has been drawn.
  FreePolygonChain(lines);
}

} // namespace

// The legend of a coloured stock over the finished frame, in window pixels: a dark
// panel in the top right corner with the title and one swatch and text per colour.
void KerfoOGLClass::DrawStockLegend() {
  std::string title;
  std::vector<SceneLegendEntry> entries;
  // Nothing is drawn unless the stock is shown and simulated and the page supplies a legend.
  if (!drawStock || !page_->stockSimulated() || !page_->stockLegend(&title, &entries)) return;
  const int w = std::max(clientWidth, 1), h = std::max(clientHeight, 1);
  size_t longest = title.size();
  for (const SceneLegendEntry &e : entries) longest = std::max(longest, e.text.size() + 3);
  // Example: a 10-character title and two entries of at most 7 characters give a width of 10 * 9 +
  // 12 = 102 pixels and a height of 3 * 16 + 12 = 60 pixels.
  const int panelW = static_cast<int>(longest * kLegendCap) + 2 * kLegendPad;
  const int panelH = static_cast<int>(entries.size() + 1) * kLegendRow + 2 * kLegendPad;
  // Window y grows upward here, since glOrtho runs from 0 to h, so y1 is the panel's top edge. x0
  // is clamped at 0, so a panel wider than the window starts at its left edge.
  const int x0 = std::max(w - kLegendMargin - panelW, 0), y1 = h - kLegendMargin, y0 = y1 - panelH;

  // The attribute stack restores the enables, viewport, colour, line width, blending and depth
  // mask. The two matrices are pushed separately because these attributes do not include them.
  glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_COLOR_BUFFER_BIT |
               GL_DEPTH_BUFFER_BIT);
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, w, 0, h, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glTranslated(0.5, 0.5, 0); // lines on pixel centres
  // Without colour material the legend's colours leave the materials of the scene alone.
  for (GLenum cap :
       {GL_LIGHTING, GL_COLOR_MATERIAL, GL_DEPTH_TEST, GL_FOG, GL_CULL_FACE, GL_TEXTURE_2D, GL_LINE_SMOOTH})
    glDisable(cap);
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glLineWidth(1);

  glColor4ub(20, 20, 24, 200);
  glRecti(x0, y0, x0 + panelW, y1);
  glColor4ub(150, 150, 160, 255);
  glBegin(GL_LINE_LOOP);
  glVertex2i(x0, y0);
  glVertex2i(x0 + panelW, y0);
  glVertex2i(x0 + panelW, y1);
  glVertex2i(x0, y1);
  glEnd();

  const int left = x0 + kLegendPad;
  // The first baseline centres the cap height in the title row: with a 16-pixel row and 9-pixel
  // capitals it is y1 - 6 - 16 + 3 = y1 - 19.
  int baseline = y1 - kLegendPad - kLegendRow + (kLegendRow - static_cast<int>(kLegendCap)) / 2;
  glColor4ub(255, 255, 255, 255);
  LegendText(title, left, baseline);
  for (const SceneLegendEntry &e : entries) {
    baseline -= kLegendRow;
    // The swatch is centred on the middle of the capitals: sy = baseline + 4 - 5, so it spans from
    // one pixel below the baseline to nine above it.
    const int sy = baseline + static_cast<int>(kLegendCap) / 2 - kLegendSwatchH / 2;
    glColor4ub(e.rgb[0], e.rgb[1], e.rgb[2], 255);
    glRecti(left, sy, left + kLegendSwatchW, sy + kLegendSwatchH);
    glColor4ub(255, 255, 255, 255);
    LegendText(e.text, left + kLegendSwatchW + kLegendCap, baseline);
  }

  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
}

void KerfoOGLClass::DrawObjectList(GeomObject *first, int slot) {
  // The list id is stored on the chain's first object under the "OGLDL" attribute.
  const int id = GetIntAttr(first->attrs, "OGLDL");
  // Recompiles when a rebuild is requested, when the chain was never compiled, or when the slot
  // last held a different chain; otherwise the stored list is replayed. Two chains that share a
  // slot therefore recompile in turn.
  if (rebuildLists || id == ATTR_INT_MISSING || slotChains_[slot] != first) {
    glNewList(static_cast<GLuint>(listBase + slot), GL_COMPILE_AND_EXECUTE);
    DrawObjectChain(first);
    glEndList();
    SetIntAttr(&first->attrs, "OGLDL", listBase + slot);
    slotChains_[slot] = first;
    ++objectListCompiles;
  } else {
    glCallList(static_cast<GLuint>(id));
  }
}

// Draws the x, y and z axes in red, green and blue with length axesSize; lighting is left disabled
// afterwards.
void KerfoOGLClass::DrawAxes() {
  glDisable(GL_LIGHTING);
  glLineWidth(2);
  glBegin(GL_LINES);
  glColor3d(1, 0, 0);
  glVertex3d(0, 0, 0);
  glVertex3d(axesSize, 0, 0);
  glColor3d(0, 1, 0);
  glVertex3d(0, 0, 0);
  glVertex3d(0, axesSize, 0);
  glColor3d(0, 0, 1);
  glVertex3d(0, 0, 0);
  glVertex3d(0, 0, axesSize);
  glEnd();
  glLineWidth(1);
}

void KerfoOGLClass::DrawStockBase() {
  double lo[3], hi[3];
  page_->stockBox(lo, hi);
  if (TheDisplaySettings().DrawStyle) {
    // Counter-clockwise seen from below: the bottom faces down, out of the stock.
    glBegin(GL_POLYGON);
    glNormal3d(0, 0, -1);
    glVertex3d(lo[0], lo[1], lo[2]);
    glVertex3d(lo[0], hi[1], lo[2]);
    glVertex3d(hi[0], hi[1], lo[2]);
    glVertex3d(hi[0], lo[1], lo[2]);
    glEnd();
  } else {
    // The wireframe outline repeats its first corner so that a line strip closes the rectangle.
    glBegin(GL_LINE_STRIP);
    glVertex3d(lo[0], hi[1], lo[2]);
    glVertex3d(lo[0], lo[1], lo[2]);
    glVertex3d(hi[0], lo[1], lo[2]);
    glVertex3d(hi[0], hi[1], lo[2]);
    glVertex3d(lo[0], hi[1], lo[2]);
    glEnd();
  }
}

// The normal is the cross product of the edge down the current pair and the edge back to the
// previous upper point. It is normalised unless its length is below 1e-30, then turned to point up
// (positive z); a zero or NaN z is flipped as well.
void StockStripNormal(const double upper[3], const double lower[3], const double prevUpper[3], double n[3]) {
  double e1[3], e2[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = lower[k] - upper[k];
    e2[k] = prevUpper[k] - upper[k];
  }
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 1e-30)
    for (int k = 0; k < 3; ++k) n[k] /= len;
  if (!(n[2] > 0))
    for (int k = 0; k < 3; ++k) n[k] = -n[k];
}

namespace {

// One vertex of the stock, coloured when `rgb` is given.
inline void StockVertex(const double p[3], const unsigned char *rgb, unsigned char alpha) {
  if (rgb) glColor4ub(rgb[0], rgb[1], rgb[2], alpha);
  glVertex3dv(p);
}

// EmitStripPair with optional colours (null: the current colour stays).
void EmitPair(StockStripState &s, const double upper[3], const double lower[3], const unsigned char *upperRgb,
              const unsigned char *lowerRgb, bool last) {
  // Colours are used for both points or for neither, and only upperRgb decides which.
  const bool colored = upperRgb != nullptr;
  // In solid style the first pair of a strip only records its points. The quad strip opens with
  // the second pair, starting from the recorded pair, and each later pair adds one quad whose
  // normal is set before its vertices.
  if (s.solid) {
    if (s.started) {
      double n[3];
      StockStripNormal(upper, lower, s.prevUpper, n);
      if (!s.open) {
        glBegin(GL_QUAD_STRIP);
        glNormal3dv(n);
        StockVertex(s.prevUpper, colored ? s.prevUpperRgb : nullptr, s.alpha);
        StockVertex(s.prevLower, colored ? s.prevLowerRgb : nullptr, s.alpha);
        s.open = true;
      } else {
        glNormal3dv(n);
      }
      StockVertex(upper, upperRgb, s.alpha);
      StockVertex(lower, lowerRgb, s.alpha);
      ++s.quads;
      CountPolygons(1);
    }
  } else {
    // In wireframe each pair draws its vertical segment and, after the first pair, the upper and
    // lower edges back to the previous pair, all as separate GL_LINES pairs.
    if (!s.open) {
      glBegin(GL_LINES);
      s.open = true;
    }
    StockVertex(upper, upperRgb, s.alpha);
    StockVertex(lower, lowerRgb, s.alpha);
    if (s.started) {
      StockVertex(s.prevUpper, colored ? s.prevUpperRgb : nullptr, s.alpha);
      StockVertex(upper, upperRgb, s.alpha);
      StockVertex(s.prevLower, colored ? s.prevLowerRgb : nullptr, s.alpha);
      StockVertex(lower, lowerRgb, s.alpha);
    }
    ++s.quads;
    CountPolygons(1);
  }
  std::copy(upper, upper + 3, s.prevUpper);
  std::copy(lower, lower + 3, s.prevLower);
  // The previous colours are stored only in coloured mode; an uncoloured pair leaves them
  // untouched, and they are not read then.
  if (colored) {
    std::copy(upperRgb, upperRgb + 3, s.prevUpperRgb);
    std::copy(lowerRgb, lowerRgb + 3, s.prevLowerRgb);
  }
  s.started = true;
  // The last pair of a column ends the strip and clears started, so the next column does not join
  // this one.
  if (last) {
    if (s.open) glEnd();
    s.open = s.started = false;
  }
}

} // namespace

// user must point to the StockStripState that DrawStockTiles passes along with the strips.
void EmitStripPair(const double upper[3], const double lower[3], bool last, void *user) {
  EmitPair(*static_cast<StockStripState *>(user), upper, lower, nullptr, nullptr, last);
}

void EmitColorStripPair(const double upper[3], const double lower[3], const unsigned char upperRgb[3],
                        const unsigned char lowerRgb[3], bool last, void *user) {
  EmitPair(*static_cast<StockStripState *>(user), upper, lower, upperRgb, lowerRgb, last);
}
