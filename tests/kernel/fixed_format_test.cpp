/*
 * Checks that FormatFixed gives the same bytes as snprintf with "%.*f" for the same value and
 * precision. Fixed values cover exact ties, neighbours of ties, subnormal to huge magnitudes,
 * signed zero, infinities and NaN, each at precisions 0 to 12. A seeded generator then adds 200000
 * random values and 200000 exact binary fractions.
 */
#include "kernel/cnum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

// FormatFixed returns the length it wrote, so the comparison uses that length rather than a
// terminator; hexfloat prints the exact failing value.
void ExpectLikePrintf(double v, int precision) {
  char want[512], got[512];
  snprintf(want, sizeof want, "%.*f", precision, v);
  size_t n = FormatFixed(got, v, precision);
  ASSERT_EQ(std::string(got, n), want) << "value " << std::hexfloat << v << " precision " << precision;
}

TEST(FixedFormat, MatchesPrintfByteForByte) {
  // Exact ties round to even as printf does; values next to ties; magnitudes from
  // subnormal to beyond the fast range; signs, zeros, infinities and NaN.
  const double special[] = {0.0078125,
                            -0.0078125,
                            0.5,
                            1.5,
                            2.5,
                            0.0000005,
                            0.0000015,
                            1.0000005,
                            999999.9999995,
                            std::nextafter(0.0078125, 1.0),
                            std::nextafter(0.0078125, 0.0),
                            -1e-9,
                            -0.0,
                            5e-324,
                            -2.2250738585072014e-308,
                            1073741823.9999995,
                            1073741824.0,
                            1e9,
                            -1e15,
                            1.8e19,
                            1e300,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double v : special)
    for (int p = 0; p <= 12; ++p) ExpectLikePrintf(v, p);

  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-40, 40);
  for (int i = 0; i < 200000; ++i) {
    double v = std::ldexp(mantissa(rng), exponent(rng));
    ExpectLikePrintf(v, i % 10);
    // Multiples of 2^-k hit exact ties at the last digit.
    double tie = std::ldexp(std::floor(mantissa(rng) * 1e6), -(i % 12));
    ExpectLikePrintf(tie, i % 10);
  }
}

} // namespace
