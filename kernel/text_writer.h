// The writer of the kernel's text data format: what it writes, the text reader reads back
// into the same objects (hidden attributes, whose names begin with an underscore, are
// never written; unnamed objects are written with the name NONE).
//
// Layout: an object is "[OBJECT <attributes> <name>" at its indentation b, its body at
// b + 4 and "]" at b. Indentation n is written as n / 8 tabs and n % 8 blanks. Two
// attributes go on a line; Object attributes get lines of their own. Real numbers use
// the current real format (FormatReal).
//
// Errors are numbered PRSR reports without a line: a list that contains itself (18), an
// unknown kind (19), a curve or surface form that cannot be written (45 and the other
// library errors), nesting deeper than TEXT_MAX_NESTING (40).
#pragma once

#include <cstddef>
#include <cstdio>

struct GeomObject;

// Writes one object with its attributes (and, for a List, its items) to an open output
// slot (data_file.h) at the given indentation. next is not followed.
void WriteObjectText(const GeomObject *obj, int slot, int indent);
// Binds an open file to a free slot, writes the object at indentation 0 and releases the
// slot without closing the file (the caller closes it). False when the table is full or
// a write failed.
bool WriteObjectToFile(FILE *file, const GeomObject *obj);

// The printf format of every real number, default "%-16.14lg". A format is accepted when
// it holds exactly one conversion of a double (flags "-+ #0", width, precision, optional
// "l", then e, f, g, E, F or G; "%%" is allowed elsewhere); otherwise error 20 and the old
// format stays. A change recomputes the zero threshold: the smallest power of ten from
// 1e-25 up to 1e-6 that the format does not print as zero. Returns true when accepted.
bool SetRealFormat(const char *format);
const char *RealFormat();
// Back to "%-16.14lg" with the zero threshold 1e-13.
void ResetRealFormat();
// Magnitudes below this are written as 0 (default 1e-13).
double RealZeroThreshold();

// The text of one real number in the current format: 0 below the zero threshold, trailing
// blanks removed, and for texts with a decimal point and no exponent trailing zeros too
// (1.500 -> 1.5, 2.000 -> 2.). A text without a digit (nan, inf) is written as 0 with a
// warning. The text lives in one of six buffers used in rotation.
const char *FormatReal(double x);
// The same into buf (at least REAL_TEXT_MAX bytes); returns the length.
constexpr size_t REAL_TEXT_MAX = 512;
size_t FormatRealTo(char *buf, double x);
