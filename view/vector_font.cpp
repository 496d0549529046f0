/*
 * Turns text into line strokes drawn with a built-in stroke font, one polyline per stroke of each
 * glyph. Each printable ASCII glyph is drawn on a grid with x from 0 to 4 and y from -2 to 6, and
 * `height` spans six grid units. Characters step along `advance`, and a newline moves the line
 * start down by 1.5 times the height. The result is a chain of GeomPolygon with one entry per
 * stroke, or null when the text is null or empty.
 */
#include "view/vector_font.h"

#include <cstring>

namespace {

// One glyph per character from ' ' to '~': strokes separated by blanks, each stroke a
// run of points "xy" on the grid (x 0..4; y 0..6, 'A' = -1, 'B' = -2).
const char *const kGlyphs[95] = {
    "",                                    // ' '
    "2622 2021",                           // !
    "1615 3635",                           // "
    "1115 3135 0242 0444",                 // #
    "453616050413334241301001 2620",       // $
    "0046 0516 3041",                      // %
    "400304152635340201103042",            // &
    "2625",                                // '
    "36252130",                            // (
    "16252110",                            // )
    "2125 0244 0442",                      // *
    "2125 0343",                           // +
    "21201A",                              // ,
    "0343",                                // -
    "2021",                                // .
    "0046",                                // /
    "160501103041453616 0145",             // 0
    "152620 1030",                         // 1
    "05163645440040",                      // 2
    "05163645443323 334241301001",         // 3
    "30360242",                            // 4
    "460603334241301001",                  // 5
    "453616050110304142331302",            // 6
    "064610",                              // 7
    "130405163645443313 1302011030414233", // 8
    "011030414536160504133344",            // 9
    "2021 2324",                           // :
    "21201A 2324",                         // ;
    "450341",                              // <
    "0242 0444",                           // =
    "054301",                              // >
    "05163645443322 2021",                 // ?
    "34231223344341 4145361605011030",     // @
    "000416364440 0343",                   // A
    "00063645443303 3342413000",           // B
    "4536160501103041",                    // C
    "00062644422000",                      // D
    "40000646 0333",                       // E
    "000646 0333",                         // F
    "45361605011030414323",                // G
    "0006 4046 0343",                      // H
    "1030 2026 1636",                      // I
    "2646 4641301001",                     // J
    "0006 4602 1340",                      // K
    "060040",                              // L
    "0006234640",                          // M
    "00064046",                            // N
    "160501103041453616",                  // O
    "00063645443303",                      // P
    "160501103041453616 2240",             // Q
    "00063645443303 2340",                 // R
    "453616050413334241301001",            // S
    "0646 2620",                           // T
    "060110304146",                        // U
    "062046",                              // V
    "0610233046",                          // W
    "0640 0046",                           // X
    "062346 2320",                         // Y
    "06464000",                            // Z
    "36161030",                            // [
    "0640",                                // backslash
    "16363010",                            // ]
    "042644",                              // ^
    "0A4A",                                // _
    "1625",                                // `
    "4440 4334140301103041",               // a
    "0600 0314344341301001",               // b
    "4334140301103041",                    // c
    "4640 4334140301103041",               // d
    "02424334140301103041",                // e
    "20253646 0434",                       // f
    "4334140301103041 444A3B1B0A",         // g
    "0600 0314344340",                     // h
    "2420 2526",                           // i
    "343A2B1B0A 3536",                     // j
    "0600 4401 1240",                      // k
    "16262130",                            // l
    "0400 03142320 23344340",              // m
    "0400 0314344340",                     // n
    "031434434130100103",                  // o
    "040B 0314344341301001",               // p
    "444B 4334140301103041",               // q
    "0400 03143443",                       // r
    "43341403123241301001",                // s
    "16112030 0434",                       // t
    "0401103041 4440",                     // u
    "042044",                              // v
    "0410223044",                          // w
    "0440 0044",                           // x
    "0401103041 444A3B1B0A",               // y
    "04444000",                            // z
    "36252413222130",                      // {
    "2620",                                // |
    "16252433222110",                      // }
    "0415243344",                          // ~
};

// Rows below the baseline are written as letters because a single digit cannot be negative. For
// example, the comma's "1A" ends one unit below the baseline.
double GridY(char c) {
  if (c == 'A') return -1;
  if (c == 'B') return -2;
  return c - '0';
}

} // namespace

GeomPolygon *TextToPolylines(const char *text, double height, const double position[3],
                             const double advance[3]) {
  if (!text || !*text) return nullptr;
  // Six grid units span the height: with height 12 one unit is 2, so row 6 lies 12 above the
  // origin.
  const double unit = height / 6.0;
  GeomPolygon *head = nullptr;
  double lineStart[3] = {position[0], position[1], position[2]};
  int column = 0;
  for (const char *t = text; *t; ++t) {
    if (*t == '\n') {
      // A newline moves down along world y only, whatever the direction of `advance`, and restarts
      // the column count.
      lineStart[1] -= 1.5 * height;
      column = 0;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(*t);
    // Bytes outside ' '..'~', such as control and non-ASCII characters, are drawn as '?'. The
    // unsigned cast keeps high bytes from turning negative.
    const char *glyph = kGlyphs[(c >= 32 && c <= 126 ? c : '?') - 32];
    double origin[3];
    // Each glyph's origin is the line start plus the column times `advance`: with advance (8, 0,
    // 0), the third character starts 16 along x.
    for (int k = 0; k < 3; ++k) origin[k] = lineStart[k] + column * advance[k];
    ++column;
    for (const char *s = glyph; *s;) {
      while (*s == ' ') ++s;
      const char *end = s;
      while (*end && *end != ' ') ++end;
      // Each point takes two characters. A stroke of a single point is skipped because it would
      // draw no line, and the blank glyph ' ' yields no strokes at all.
      const int points = static_cast<int>(end - s) / 2;
      if (points >= 2) {
        GeomVertex *first = nullptr;
        // Points are made from last to first, each given the vertex made before it, so `first`
        // ends as the stroke's first point. For example, '-' is "0343", from (0,3) to (4,3); with
        // height 12 at origin (0,0,0) it becomes a line from (0,6,0) to (8,6,0).
        for (int i = points - 1; i >= 0; --i) {
          GeomVertex *v = NewVertex(first);
          v->coord[0] = origin[0] + (s[2 * i] - '0') * unit;
          v->coord[1] = origin[1] + GridY(s[2 * i + 1]) * unit;
          // Every point keeps the origin's z, so the text lies flat in a plane parallel to xy.
          v->coord[2] = origin[2];
          first = v;
        }
        // Each stroke becomes its own polygon: NewPolygon is given the chain built so far, and its
        // result becomes the new head.
        head = NewPolygon(0, first, head);
      }
      s = end;
    }
  }
  return head;
}
