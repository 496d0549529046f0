// The .npy writer: the layout NumPy reads (magic, version, a header padded to 64 bytes,
// row-major little-endian floats), odd values kept bit for bit, and a full disk that
// keeps the old file and says why.
#include "kernel/log.h"
#include "kernel/npy_writer.h"
#include "test_util.h"
#include "tests/forked_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace kerfo;
using kerfo_test::ReadFile;
using kerfo_test::TempDir;

namespace {

// Values run −1, −0.75, … in steps of 0.25, with NaN and −infinity planted at 7 and 8. The row
// callback returns a pointer to row r, since the rows lie back to back in values.
TEST(NpyWriter, LayoutAsNumpyReadsIt) {
  TempDir dir;
  const uint64_t rows = 3, columns = 5;
  std::vector<float> values(rows * columns);
  for (size_t k = 0; k < values.size(); ++k) values[k] = 0.25f * static_cast<float>(k) - 1;
  values[7] = std::numeric_limits<float>::quiet_NaN();
  values[8] = -std::numeric_limits<float>::infinity();
  const std::string path = dir.file("h.npy");
  std::string why;
  ASSERT_TRUE(WriteNpyFloatFile(
      path, rows, columns, [&](uint64_t r) { return values.data() + r * columns; }, &why))
      << why;
  const std::string file = ReadFile(path);
  ASSERT_EQ(file.size(), NpyFloatFileSize(rows, columns));
  // NumPy's magic string followed by format version 1.0.
  EXPECT_EQ(file.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  // The header length is a little-endian 16-bit number at bytes 8 and 9. Data begins after the
  // 10-byte prefix plus the header, and it must start on a 64-byte boundary.
  const size_t headerLength = static_cast<unsigned char>(file[8]) | static_cast<unsigned char>(file[9]) << 8;
  const size_t dataStart = 10 + headerLength;
  EXPECT_EQ(dataStart % 64, 0u);
  const std::string dict = file.substr(10, headerLength);
  // rfind(…, 0) == 0 checks only that the dict is a prefix. Padding may follow it before the
  // closing newline.
  EXPECT_EQ(dict.rfind("{'descr': '<f4', 'fortran_order': False, 'shape': (3, 5), }", 0), 0u) << dict;
  EXPECT_EQ(dict.back(), '\n');
  ASSERT_EQ(file.size() - dataStart, values.size() * 4);
  for (size_t k = 0; k < values.size(); ++k) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(file.data() + dataStart + 4 * k);
    // Reassembles each float from little-endian bytes and compares raw bits, so NaN and −infinity
    // match exactly where a float comparison would fail for NaN.
    const uint32_t bits = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    uint32_t expect;
    memcpy(&expect, &values[k], 4);
    EXPECT_EQ(bits, expect) << "value " << k;
  }
  // Wide shapes get a longer header, still aligned.
  EXPECT_EQ(NpyFloatHeader(123456789, 987654321).size() % 64, 0u);
}

// 100 rows of 10000 floats make 4,000,000 bytes, far past the 30000-byte file size limit of the
// forked run. The child logs its failure reason so the parent can look for the system's "File too
// large" text.
TEST(NpyWriter, FullDiskKeepsTheOldFile) {
  TempDir dir;
  kerfo_test::WriteFile(dir.file("full.npy"), "old\n");
  std::vector<float> row(10000, 1.5f);
  const kerfo_test::ForkedWrite r = kerfo_test::RunWithFileSizeLimit(30000, [&] {
    std::string why;
    const bool ok = WriteNpyFloatFile(
        dir.file("full.npy"), 100, row.size(), [&](uint64_t) { return row.data(); }, &why);
    if (!ok) LogMessage(LOG_ERROR, "%s\n", why.c_str());
    return ok;
  });
  EXPECT_EQ(r.status, 1) << r.log;
  EXPECT_NE(r.log.find("File too large"), std::string::npos) << r.log;
  // The earlier contents must survive, and no leftover files may remain beside full.npy.
  EXPECT_EQ(ReadFile(dir.file("full.npy")), "old\n");
  EXPECT_EQ(kerfo_test::StrayFiles(dir.path(), {"full.npy"}), std::vector<std::string>{});
}

} // namespace
