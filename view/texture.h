// Image and movie textures of drawn objects.
//
// A String attribute "ptexture" names an image file and its mapping:
//   "wood.png"               the file alone
//   "wood.png, F"            options after the first comma: f or F transposes the image
//                            (rows become columns), n or N reads the file afresh instead
//                            of taking the cached copy
//   "wood.png, 2, 3"         scales X and Y (default 1 and 1); an optional third number
//   "wood.png, S 2 3 0.5"    is a further mapping value (default the kernel's infinity)
// Accepted images: ".ppm" (P3, P6), ".rle", ".gif", ".png", each also compressed (".Z",
// ".gz"). A "pmovie" attribute has the same syntax and names a movie file (see
// ReadMovieFile); movies only shape the texture coordinates of surface approximations.
//
// What an object gets (hidden attributes, so never copied or written):
//   "_ImageTexture" (RefPointer to a process-wide RgbImage), "_ImageWidth",
//   "_ImageHeight", "_ImageAlpha", "_ImageScaleX", "_ImageScaleY", "_ImageTexID" (the
//   OpenGL texture, created on the first bind); for movies "_MovieTexture" (RefPointer
//   to a MovieFrames), "_MovieWidth", "_MovieHeight", "_MovieAlpha", "_MovieRestart",
//   "_MovieTimes" (a Point of three times, only when not all zero), "_MovieScaleX",
//   "_MovieScaleY". Images are shared by file name through a process-wide cache and live
//   as long as the process.
//
// Failures are warnings on the message log; the object is then drawn untextured, and a
// failed read removes the "ptexture" ("pmovie") attribute so it is not retried. OpenGL
// calls need the canvas's context current. GUI thread only.
#pragma once

#include "view/image_io.h"

#include <string>
#include <vector>

struct GeomObject;

struct TextureSpec {
  std::string file;
  bool transpose = false; // f or F
  bool fresh = false;     // n or N
  double scaleX = 1, scaleY = 1;
  double extra = 2.3197171528332553e+25; // the optional third value; infinity: not given
};

// Parses a "ptexture" / "pmovie" text. False for an empty file name or malformed scales
// (a single number, more than three).
bool ParseTextureSpec(const std::string &text, TextureSpec *spec);

// The frames of a movie, all of one size.
struct MovieFrames {
  std::vector<RgbImage> frames;
  double times[3] = {0, 0, 0};
  bool restart = false;
};

// A movie file is text, one entry per line: "times a b c" (three numbers), "restart",
// or the name of a frame image (relative names against the movie file's folder);
// blank lines and lines beginning with '#' are skipped. Every frame must have the
// first frame's size and alpha. False with `error` set otherwise.
bool ReadMovieFile(const std::string &path, MovieFrames *movie, std::string *error);

// The power-of-two texture size of an image: the largest power of two not above each
// side, both halved (never below 1) while either is 3380 or more.
void TextureTargetSize(int width, int height, int *targetWidth, int *targetHeight);

// True when the object has a usable image texture (reads the image once).
bool PrepareImageTexture(GeomObject *obj);
// Creates the OpenGL texture on first use, binds it, enables 2D texturing and turns the
// texturing switch on. False when the object has no prepared image.
bool BindTexture(GeomObject *obj);
// True when the object has a usable movie (reads the frames once).
bool PrepareMovieTexture(GeomObject *obj);
// Disables 2D texturing and turns the texturing switch off (end of an object's draw).
void EndTexture();
// The switch that makes vertices send their "uvvals" as texture coordinates.
bool TexturingOn();

// The mapping scales of the object's image, else of its movie; false without either.
bool TextureScales(const GeomObject *obj, double *scaleX, double *scaleY);

// Forgets every cached image and movie (tests). Objects that still refer to them keep
// them alive.
void ClearImageCache();
// How many image files were read so far (tests: cache hits read nothing).
int ImageFilesRead();
