// Rounding reals to decimals and to tens: a value with nothing to round comes back bit for bit,
// every finite value stays finite, and the halves rules hold where there is something to round.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/text/rounding.h"

namespace rounding_cases {

const double kTop = std::numeric_limits<double>::max();
const double kInf = std::numeric_limits<double>::infinity();

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

struct Fn {
  const char* name;
  double (*round)(int, double);
  int sign;  // digits = sign * decimals
};
const Fn kDecimalFns[] = {{"ZOL_RoundTo", ZOL_RoundTo, -1},
                          {"ZOL_SimpleRoundTo", ZOL_SimpleRoundTo, -1},
                          {"ZOL_SetRealPrecision", ZOL_SetRealPrecision, 1}};

// Values whose decimals fit the places asked, which scaling by 10^places moved by an ulp or more.
struct Kept {
  int places;
  double x;
};
const Kept kKept[] = {
    {15, 76112.75},         {1, 4503599627370495.5},  {2, 98214627112284.17}, {15, 4.503599627370495},
    {2, 1000000000000000.25}, {14, 90.07199254740991}, {3, 9007199254740.991},  {15, 0.1},
    {1, 450359962737049.6}, {0, 4503599627370497.0},  {15, 1.000000000000002},  {22, 1e-22},
    {25, 1.5e-10},          {300, 1e-300},            {323, 1e-323},          {310, 2e-310},
};

TEST(Rounding, ValuesWithNoMoreDecimalsComeBackBitForBit) {
  for (const Kept& k : kKept) {
    for (double x : {k.x, -k.x}) {
      for (const Fn& f : kDecimalFns) {
        if (f.round == ZOL_SetRealPrecision && k.places > 15) continue;
        EXPECT_EQ(Bits(f.round(f.sign * k.places, x)), Bits(x)) << f.name << " " << k.places << " " << x;
      }
    }
  }
}

// Decimal texts of c <= places decimals at magnitudes 1e-5 to 1e17, read by strtod: each reads
// back unchanged from every rounding function at every places count from c to 15.
TEST(Rounding, DecimalTextsReadBackUnchanged) {
  std::mt19937_64 rng(90);
  char text[64];
  int seen = 0;
  for (int c = 0; c <= 15; ++c) {
    for (int m = -5; m <= 17; ++m) {
      if (m + c < 0 || m + c > 17) continue;  // at most 18 digits: the text is the value's own
      for (int i = 0; i < 40; ++i) {
        uint64_t lo = 1;
        for (int j = 0; j < m + c; ++j) lo *= 10;
        const uint64_t u = lo + rng() % (lo * 9);
        std::snprintf(text, sizeof text, "%llue-%d", static_cast<unsigned long long>(u), c);
        const double x = std::strtod(text, nullptr) * (i % 2 ? -1 : 1);
        for (int places = c; places <= 15; ++places) {
          for (const Fn& f : kDecimalFns) {
            ++seen;
            ASSERT_EQ(Bits(f.round(f.sign * places, x)), Bits(x)) << f.name << " " << places << " " << text;
          }
        }
      }
    }
  }
  EXPECT_GT(seen, 100000);
}

// Where there is something to round, the rules stay: halves of the scaled value within 1e-12
// go to the even neighbour, the half-away form nudges first. Results are decimal literals.
struct Case {
  double (*round)(int, double);
  int digits;
  double x, want;
};
const Case kRules[] = {
    {ZOL_RoundTo, -2, 1.005, 1.0},
    {ZOL_SimpleRoundTo, -2, 1.005, 1.01},
    {ZOL_SetRealPrecision, 2, 1.005, 1.0},
    {ZOL_SetRealPrecision, 2, 1.015, 1.02},
    {ZOL_SetRealPrecision, 0, 2.5, 2.0},
    {ZOL_SetRealPrecision, 0, 3.5, 4.0},
    {ZOL_RoundTo, 0, -2.5, -2.0},
    {ZOL_SimpleRoundTo, 0, -2.5, -3.0},
    {ZOL_RoundTo, -1, 0.25, 0.2},
    {ZOL_RoundTo, 1, 15.0, 20.0},
    {ZOL_RoundTo, 1, 25.0, 20.0},
    {ZOL_SimpleRoundTo, 1, 25.0, 30.0},
    {ZOL_SimpleRoundTo, 2, 250.0, 300.0},
    {ZOL_SetRealPrecision, 3, 3.14159, 3.142},
    // One place more than asked at the edge where the value's spacing meets the step.
    {ZOL_RoundTo, -1, 450359962737049.56, 450359962737049.6},
    {ZOL_SimpleRoundTo, -1, -450359962737049.56, -450359962737049.6},
    {ZOL_RoundTo, -14, 4.503599627370495, 4.50359962737049},
    {ZOL_SetRealPrecision, 14, 4.503599627370495, 4.50359962737049},
    // Decimal halves, each stored as its nearest real: scaled, that real is the half the rules see.
    // 98439.15 * 10 is 984391.5 (exactly 984391.49999999994); 2624751916368.7554 is the very real
    // of the half 2624751916368.7555, and * 1000 is ...755.5.
    {ZOL_RoundTo, -1, 98439.15, 98439.2},
    {ZOL_SetRealPrecision, 1, 98439.15, 98439.2},
    {ZOL_SimpleRoundTo, -1, 98439.15, 98439.2},
    {ZOL_RoundTo, -2, -3968087737.525, -3968087737.52},
    {ZOL_SimpleRoundTo, -2, -3968087737.525, -3968087737.53},
    {ZOL_RoundTo, -12, -8.49065e-08, -8.4906e-08},
    {ZOL_SimpleRoundTo, -10, -0.09864124745, -0.0986412475},
    {ZOL_RoundTo, -3, 2624751916368.7554, 2624751916368.756},
    {ZOL_SetRealPrecision, 3, 2624751916368.7554, 2624751916368.756},
    {ZOL_SimpleRoundTo, -3, 2624751916368.7554, 2624751916368.756},
    // Past 308 places the result is the real nearest the rounded decimal.
    {ZOL_RoundTo, -309, 2.2250738585072014e-308, 2.2e-308},
    {ZOL_SimpleRoundTo, -1, -0.04, -0.0},
    {ZOL_SimpleRoundTo, -1, 0.04, 0.0},
    // Tens: a multiple comes back as it is; 2^60 / 10^4 is rounded as a real.
    {ZOL_RoundTo, 3, 1.152921504606847e18, 1.152921504606847e18},
    {ZOL_RoundTo, 4, 1.152921504606847e18, 1.15292150460685e18},
    {ZOL_RoundTo, 1, 1e23, 1e23},
    // Above a power of two the gap is twice the one below: the multiple of 10^11 under 2^89 is too
    // far to read back as it, the one over it is not.
    {ZOL_RoundTo, 11, 0x1p89, 0x1p89},
    {ZOL_SimpleRoundTo, 11, -0x1p89, -0x1p89},
    // Past 10^22 the step is no real: the multiple is counted exactly.
    {ZOL_RoundTo, 23, 1e23, 1e23},
    {ZOL_RoundTo, 291, 1e300, 1e300},
    {ZOL_RoundTo, 34, 9.549911032913134e48, 9.54991103291313e48},
    {ZOL_SimpleRoundTo, 22, 1e22, 1e22},
    {ZOL_RoundTo, 22, 4e22, 4e22},
    {ZOL_RoundTo, 309, 5e307, 0.0},
    {ZOL_SimpleRoundTo, 309, -5e307, -0.0},
    {ZOL_RoundTo, 308, 1.2e308, 1e308},
    {ZOL_RoundTo, 308, kTop, 1e308},  // 2e308 is past the largest real: the multiple toward zero
};

TEST(Rounding, RulesWhereThereIsSomethingToRound) {
  for (const Case& c : kRules) {
    EXPECT_EQ(Bits(c.round(c.digits, c.x)), Bits(c.want)) << c.digits << " " << c.x << " -> " << c.round(c.digits, c.x);
  }
}

// Finite values whose scaled value overflows, and each places count's edge: the last value whose
// scaling stays finite and the first that does not. Every double from 2^53 on is whole.
TEST(Rounding, FiniteValuesStayFinite) {
  std::vector<double> xs = {kTop, std::nextafter(kTop, 0), 1e308, 1e307, 1e300, 1e293, 0x1p53, 0x1p52 + 1};
  for (int places : {1, 2, 15, 22}) {
    const double p = std::pow(10.0, places);
    double last = kTop / p;
    while (std::isfinite(std::nextafter(last, kInf) * p)) last = std::nextafter(last, kInf);
    while (!std::isfinite(last * p)) last = std::nextafter(last, 0);
    xs.push_back(last);
    xs.push_back(std::nextafter(last, kInf));
  }
  for (size_t i = 0, n = xs.size(); i < n; ++i) xs.push_back(-xs[i]);
  for (double x : xs) {
    for (int places = 0; places <= 330; ++places) {
      for (const Fn& f : kDecimalFns) {
        if (f.round == ZOL_SetRealPrecision && places > 15) continue;
        EXPECT_EQ(Bits(f.round(f.sign * places, x)), Bits(x)) << f.name << " " << places << " " << x;
      }
      for (double (*tens)(int, double) : {ZOL_RoundTo, ZOL_SimpleRoundTo}) {
        const double r = tens(places, x);
        EXPECT_TRUE(std::isfinite(r)) << places << " " << x;
      }
    }
  }
  for (double (*f)(int, double) : {ZOL_RoundTo, ZOL_SimpleRoundTo}) {
    EXPECT_EQ(f(-2, 1e307), 1e307);
    EXPECT_EQ(f(-1, kTop), kTop);
    EXPECT_EQ(f(-15, 1e300), 1e300);
    EXPECT_EQ(f(6, kTop), kTop);
    EXPECT_EQ(f(INT_MIN, 1.5), 1.5);
    EXPECT_EQ(f(INT_MAX, 1.5), 0.0);
  }
}

// Zero, the infinities and NaN come back as before (a NaN keeps its payload); subnormals and the
// least normal round to zero at few places and stay at many.
TEST(Rounding, SpecialsAndTinyValues) {
  const double tinies[] = {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(), 1e-300};
  for (const Fn& f : kDecimalFns) {
    for (double x : {0.0, -0.0, kInf, -kInf}) EXPECT_EQ(Bits(f.round(f.sign * 2, x)), Bits(x)) << f.name;
    for (uint64_t code : {uint64_t{7}, uint64_t{0x8000000000123}}) {
      const double r = f.round(f.sign * 2, ZOL_CVErr(code));
      EXPECT_TRUE(std::isnan(r)) << f.name;
      EXPECT_EQ(ZOL_CVErrGet(r) & 0x7FFFFFFFFFFFFull, code & 0x7FFFFFFFFFFFFull) << f.name;
    }
    for (double t : tinies) {
      for (double x : {t, -t}) {
        if (f.round != ZOL_SetRealPrecision) {
          EXPECT_EQ(Bits(f.round(f.sign * 330, x)), Bits(x)) << f.name;
        }
        const double r = f.round(f.sign * 15, x);
        EXPECT_EQ(r, 0.0) << f.name;
        EXPECT_EQ(std::signbit(r), std::signbit(x)) << f.name << " " << x;
      }
    }
  }
  // Past 308 places the step is below the least normal real: 2.4e-310 to 310 places and to 309.
  EXPECT_EQ(ZOL_RoundTo(-310, 2.4e-310), 2e-310);
  EXPECT_EQ(ZOL_SimpleRoundTo(-310, -2.4e-310), -2e-310);
  EXPECT_EQ(Bits(ZOL_RoundTo(-309, 2.4e-310)), Bits(0.0));
}

}  // namespace rounding_cases
