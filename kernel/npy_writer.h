// A 2-D array of float32 values as a NumPy .npy file (format version 1.0), so that a
// result can be read with numpy.load(path).
//
// Layout: the magic "\x93NUMPY", version 1.0, a little-endian 16-bit header length, then
// the header "{'descr': '<f4', 'fortran_order': False, 'shape': (rows, columns), }"
// padded with blanks and ended by a line feed so that the data starts at a multiple of
// 64 bytes; then rows x columns little-endian IEEE floats in row order (C order). A file
// of r x c values has exactly NpyFloatFileSize(r, c) bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kerfo {

// The header (magic to the closing line feed) for a float32 array of rows x columns.
std::string NpyFloatHeader(uint64_t rows, uint64_t columns);
uint64_t NpyFloatFileSize(uint64_t rows, uint64_t columns);

// Writes the array through AtomicFile: `row(r)` gives the `columns` values of row r
// (0 <= r < rows). The target is replaced only when every byte was written; false with
// `error` (when given) set to the reason otherwise ("No space left on device", ...).
bool WriteNpyFloatFile(const std::string &path, uint64_t rows, uint64_t columns,
                       const std::function<const float *(uint64_t row)> &row, std::string *error = nullptr);

} // namespace kerfo
