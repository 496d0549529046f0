/*
 * Builds a NumPy version 1.0 header for a float32 matrix and streams the rows after it through
 * WriteFileAtomically. The header is rebuilt from rows and columns on each call, so
 * NpyFloatFileSize and the writer agree on its length.
 */
#include "kernel/npy_writer.h"

#include "kernel/safe_file.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kerfo {

std::string NpyFloatHeader(uint64_t rows, uint64_t columns) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                     std::to_string(columns) + "), }";
  // 6 bytes of magic, 2 of version, 2 of length, the dictionary, blanks, a line feed:
  // a multiple of 64 bytes.
  const size_t unpadded = 10 + dict.size() + 1;
  // For 2 x 3 the dictionary has 59 characters, unpadded is 70, so 58 blanks are added and the
  // whole header is 128 bytes.
  dict.append((64 - unpadded % 64) % 64, ' ');
  dict.push_back('\n');
  std::string header("\x93NUMPY\x01\x00", 8);
  header.push_back(static_cast<char>(dict.size() & 0xff));
  header.push_back(static_cast<char>(dict.size() >> 8));
  return header + dict;
}

uint64_t NpyFloatFileSize(uint64_t rows, uint64_t columns) {
  return NpyFloatHeader(rows, columns).size() + 4 * rows * columns;
}

bool WriteNpyFloatFile(const std::string &path, uint64_t rows, uint64_t columns,
                       const std::function<const float *(uint64_t row)> &row, std::string *error) {
  return WriteFileAtomically(
      path,
      [&](FILE *fp, std::string *why) {
        const std::string header = NpyFloatHeader(rows, columns);
        bool ok = fwrite(header.data(), 1, header.size(), fp) == header.size();
        std::vector<uint32_t> swapped;
        for (uint64_t r = 0; ok && r < rows; ++r) {
          const float *values = row(r);
          // Little-endian hosts write each row as it is; other hosts byte-swap every float into a
          // reused scratch row first.
          if constexpr (std::endian::native == std::endian::little) {
            ok = fwrite(values, sizeof(float), columns, fp) == columns;
          } else {
            swapped.resize(columns);
            for (uint64_t c = 0; c < columns; ++c) {
              uint32_t bits;
              memcpy(&bits, values + c, 4);
              swapped[c] = __builtin_bswap32(bits);
            }
            ok = fwrite(swapped.data(), 4, columns, fp) == columns;
          }
        }
        // A short write with errno unset still reports a reason, the text for EIO.
        if (!ok) *why = strerror(errno ? errno : EIO);
        return ok;
      },
      error);
}

} // namespace kerfo
