// Every operation on 80-bit values against the x87 unit itself, over named edge values and a long
// run of random ten-byte patterns that include the encodings the x87 does not support.
#include "plugin/extended_value.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/native/values.h"
#include "tests/native/x87_oracle.h"

namespace {

struct Named {
  const char* name;
  ExtendedValue value;
};

// Each value is significand / 2^63 times 2^(exponent - 16383), with the sign in the top bit of the
// first number. For 2.5, 0x4000 gives 2^1 and 0xA000000000000000 gives 1.25. Entries one apart in
// the significand sit on either side of a threshold.
const Named kEdges[] = {
    {"+0", ext::Make(0x0000, 0)},
    {"-0", ext::Make(0x8000, 0)},
    {"1.0", ext::Make(0x3FFF, 0x8000000000000000)},
    {"-1.0", ext::kMinusOne},
    {"0.5", ext::Make(0x3FFE, 0x8000000000000000)},
    {"-0.5", ext::Make(0xBFFE, 0x8000000000000000)},
    {"0.4999..", ext::Make(0x3FFD, 0xFFFFFFFFFFFFFFFF)},
    {"0.5000..1", ext::Make(0x3FFE, 0x8000000000000001)},
    {"1.5", ext::Make(0x3FFF, 0xC000000000000000)},
    {"2.5", ext::kTwoAndAHalf},
    {"2.5 + ulp", ext::Make(0x4000, 0xA000000000000001)},
    {"2.5 - ulp", ext::Make(0x4000, 0x9FFFFFFFFFFFFFFF)},
    {"3.5", ext::Make(0x4000, 0xE000000000000000)},
    {"5.0", ext::kFive},
    {"253.5", ext::Make(0x4006, 0xFD80000000000000)},
    {"254.5", ext::Make(0x4006, 0xFE80000000000000)},
    {"255.0", ext::Make(0x4006, 0xFF00000000000000)},
    {"255.4", ext::Make(0x4006, 0xFF66666666666666)},
    {"2^31 - 0.5", ext::Make(0x401D, 0xFFFFFFFF00000000)},
    {"2^31", ext::Make(0x401E, 0x8000000000000000)},
    {"-2^31", ext::Make(0xC01E, 0x8000000000000000)},
    {"-2^31 - 0.5", ext::Make(0xC01E, 0x8000000080000000)},
    {"-2^31 - 1", ext::Make(0xC01E, 0x8000000100000000)},
    {"2^32 - 1", ext::Make(0x401E, 0xFFFFFFFF00000000)},
    {"2^63 - 0.5", ext::Make(0x403D, 0xFFFFFFFFFFFFFFFF)},
    {"2^63 - 1", ext::Make(0x403D, 0xFFFFFFFFFFFFFFFE)},
    {"2^63", ext::Make(0x403E, 0x8000000000000000)},
    {"-2^63", ext::Make(0xC03E, 0x8000000000000000)},
    {"-2^63 - 1", ext::Make(0xC03E, 0x8000000000000001)},
    {"2^64 - 1", ext::Make(0x403E, 0xFFFFFFFFFFFFFFFF)},
    {"2^64", ext::Make(0x403F, 0x8000000000000000)},
    {"max finite", ext::Make(0x7FFE, 0xFFFFFFFFFFFFFFFF)},
    {"-max finite", ext::Make(0xFFFE, 0xFFFFFFFFFFFFFFFF)},
    {"min normal", ext::Make(0x0001, 0x8000000000000000)},
    {"max denormal", ext::Make(0x0000, 0x7FFFFFFFFFFFFFFF)},
    {"min denormal", ext::Make(0x0000, 1)},
    {"-min denormal", ext::Make(0x8000, 1)},
    {"pseudo-denormal", ext::Make(0x0000, 0x8000000000000000)},
    {"pseudo-denormal max", ext::Make(0x0000, 0xFFFFFFFFFFFFFFFF)},
    {"+inf", ext::Make(0x7FFF, 0x8000000000000000)},
    {"-inf", ext::Make(0xFFFF, 0x8000000000000000)},
    {"quiet NaN", ext::Make(0x7FFF, 0xC000000000000000)},
    {"-quiet NaN", ext::Make(0xFFFF, 0xC000000000000000)},
    {"signalling NaN", ext::Make(0x7FFF, 0x8000000000000001)},
    {"indefinite", ext::Make(0xFFFF, 0xC000000000000000)},
    {"pseudo-inf", ext::Make(0x7FFF, 0)},
    {"pseudo-NaN", ext::Make(0x7FFF, 0x4000000000000000)},
    {"unnormal 2.5", ext::Make(0x4000, 0x2000000000000000)},
    {"unnormal zero", ext::Make(0x4000, 0)},
    {"unnormal tiny exp", ext::Make(0x0001, 0x7FFFFFFFFFFFFFFF)},
};

const char* OrderName(ext::Order o) {
  switch (o) {
    case ext::Order::Less:
      return "less";
    case ext::Order::Equal:
      return "equal";
    case ext::Order::Greater:
      return "greater";
    case ext::Order::Unordered:
      return "unordered";
  }
  return "?";
}

// Deterministic, so a failure names a pattern that reproduces.
struct Random {
  uint64_t state;
  uint64_t Next() {
    // The sum wraps modulo 2^64 and the step is odd, so the state passes through every 64-bit
    // value before it repeats; any seed will do.
    uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
};

// Weighted toward the exponents where rounding, range and encoding matter.
ExtendedValue RandomPattern(Random& r) {
  // This draw settles the sign and the classes of exponent and significand; later draws fill in
  // the rest. Adding or removing a draw changes every later pattern, so "random #n" would then
  // name a different one.
  uint64_t pick = r.Next();
  uint16_t sign = (pick & 1) ? 0x8000 : 0;
  uint16_t exponent;
  switch ((pick >> 1) % 6) {
    case 0:
      exponent = static_cast<uint16_t>(r.Next() & 0x7FFF);
      break;
    case 1:
      exponent = static_cast<uint16_t>((pick >> 8) % 3);
      break;  // 0, 1, 2
    case 2:
      exponent = static_cast<uint16_t>(0x7FFD + (pick >> 8) % 3);
      break;  // 7FFD-7FFF
    default:
      // Four of the six remainders land here. 16380 - 16383 = -3 and 16449 - 16383 = 66, so the
      // range crosses both the halves near 0 and 1 and the int64_t limit at 2^63.
      exponent = static_cast<uint16_t>(16380 + (pick >> 8) % 70);
      break;  // 0.125 to 2^66
  }
  uint64_t significand = r.Next();
  switch ((pick >> 20) % 5) {
    case 0:
      // Under a nonzero exponent this makes an encoding the x87 does not support; under exponent 0
      // it makes a denormal or a zero.
      significand &= ~(uint64_t{1} << 63);
      break;  // integer bit clear
    case 1:
      significand |= uint64_t{1} << 63;
      break;
    case 2:
      // Clears the low 0 to 63 bits, so the shift stays below the 64 at which it would be
      // undefined. With 61 cleared, three bits remain: 101 at exponent 0x4000 is exactly 2.5, a
      // tie that fully random fractions would hardly ever hit.
      significand &= ~uint64_t{0} << ((pick >> 24) % 64);
      break;  // short fraction: halves
    default:
      break;
  }
  return ext::Make(static_cast<uint16_t>(sign | exponent), significand);
}

void ExpectSameAsX87(const ExtendedValue& v, const char* name) {
  SCOPED_TRACE(std::string(name) + " " + HexAndValue(v));
  EXPECT_EQ(ext::RoundToInt64(v), oracle::RoundToInt64(v));
  // On the x87 a value is unordered with itself just when it is a NaN or an unsupported encoding,
  // which makes this the reference for IsNumber. Infinities equal themselves, so they must count
  // as numbers.
  EXPECT_EQ(ext::IsNumber(v), oracle::Compare(v, v) != ext::Order::Unordered);
}

void ExpectSameOrder(const ExtendedValue& a, const ExtendedValue& b, const std::string& names) {
  ext::Order want = oracle::Compare(a, b);
  ext::Order got = ext::Compare(a, b);
  EXPECT_EQ(got, want) << names << " (" << HexAndValue(a) << " vs " << HexAndValue(b) << "): got "
                       << OrderName(got) << ", x87 says " << OrderName(want);
  // An unordered pair must make all three predicates false. IsAtLeast is therefore not the
  // negation of "less", and Differs is not C++'s !=, which is true for a NaN.
  EXPECT_EQ(ext::IsGreater(a, b), want == ext::Order::Greater) << names;
  EXPECT_EQ(ext::IsAtLeast(a, b), want == ext::Order::Greater || want == ext::Order::Equal)
      << names;
  EXPECT_EQ(ext::Differs(a, b), want == ext::Order::Less || want == ext::Order::Greater) << names;
}

class X87Test : public ::testing::Test {
 protected:
  // The x87 takes its rounding mode and precision from the control word, which outlives a test, so
  // it is set before each one.
  void SetUp() override { oracle::UseDefaultControlWord(); }
};

TEST_F(X87Test, EdgeValuesRoundAsTheX87Does) {
  for (const Named& e : kEdges)
    ExpectSameAsX87(e.value, e.name);
}

TEST_F(X87Test, EdgeValuesCompareAsTheX87Does) {
  for (const Named& a : kEdges) {
    // The full square tries each pair in both orders and each value against itself. It also holds
    // +0 against -0, which are equal although their encodings differ.
    for (const Named& b : kEdges) {
      ExpectSameOrder(a.value, b.value, std::string(a.name) + " vs " + b.name);
    }
  }
}

TEST_F(X87Test, RandomPatternsRoundAndCompareAsTheX87Does) {
  Random r{20261222};
  ExtendedValue previous = ext::kZero;
  // A failed EXPECT does not end the test, so HasFailure stops the loop; otherwise one defect
  // could print many thousands of failures.
  for (int i = 0; i < 300000 && !HasFailure(); ++i) {
    ExtendedValue v = RandomPattern(r);
    std::string name = "random #" + std::to_string(i);
    ExpectSameAsX87(v, name.c_str());
    ExpectSameOrder(v, previous, name + " vs previous");
    const Named& edge = kEdges[r.Next() % (sizeof kEdges / sizeof kEdges[0])];
    ExpectSameOrder(v, edge.value, name + " vs " + edge.name);
    ExpectSameOrder(edge.value, v, std::string(edge.name) + " vs " + name);
    previous = v;
  }
}

TEST_F(X87Test, WholeNumbersConvertExactly) {
  // INT64_MIN has the magnitude 2^63, which int64_t cannot hold, so a conversion that simply
  // negates first would overflow there. Zero has no leading bit to normalise on.
  std::vector<int64_t> cases = {
      0,          1,          -1,        2,         5,         9,         255,
      -3,         4294967295, INT32_MIN, INT32_MAX, INT64_MAX, INT64_MIN, INT64_MIN + 1,
      0x123456789};
  Random r{7};
  // The shift of 0 to 63 spreads the cases over all bit lengths instead of leaving nearly all of
  // them huge. Only a shift of 0 can keep the top bit, so negative numbers come from that one
  // alone.
  for (int i = 0; i < 10000; ++i)
    cases.push_back(static_cast<int64_t>(r.Next() >> (r.Next() % 64)));
  for (int64_t n : cases) {
    ExtendedValue got = ext::FromInt64(n);
    ExtendedValue want = oracle::FromInt64(n);
    EXPECT_EQ(HexAndValue(got), HexAndValue(want)) << "from " << n;
  }
}

// The list ends at INT64_MAX because the oracle takes an int64_t: a larger number would reach it
// as a negative one.
const uint64_t kWholeNumbers[] = {
    0,        1,   2,   3,   5,        15,         16,          127,
    128,      254, 255, 256, 1u << 31, 4294967295, 0x123456789, INT64_MAX - 1,
    INT64_MAX};

TEST_F(X87Test, WholeNumberKeysAreThoseOfTheirEncodings) {
  std::vector<uint64_t> cases(std::begin(kWholeNumbers), std::end(kWholeNumbers));
  Random r{11};
  // Shifting by 1 to 63 clears the top bit, so the cast to int64_t below keeps the value.
  for (int i = 0; i < 10000; ++i)
    cases.push_back(r.Next() >> (1 + r.Next() % 63));
  for (uint64_t n : cases) {
    ext::Key got = ext::KeyOfWhole(n);
    ext::Key want = ext::KeyOf(oracle::FromInt64(static_cast<int64_t>(n)));
    EXPECT_EQ(got.high, want.high) << "whole number " << n;
    EXPECT_EQ(got.low, want.low) << "whole number " << n;
  }
}

TEST_F(X87Test, ValuesCompareWithWholeNumberKeysAsTheX87Does) {
  struct Case {
    std::string name;
    ExtendedValue value;
  };
  std::vector<Case> cases;
  for (const Named& e : kEdges)
    cases.push_back({e.name, e.value});
  // Each whole number, one step either side (an unnormal where the step takes the integer bit
  // away), with either sign.
  for (uint64_t n : kWholeNumbers) {
    ExtendedValue whole = oracle::FromInt64(static_cast<int64_t>(n));
    // The step is added to the significand alone, modulo 2^64. For 0, the step -1 wraps to
    // 0xFFFFFFFFFFFFFFFF under exponent 0, a pseudo-denormal. For INT64_MAX, +1 turns
    // 0xFFFFFFFFFFFFFFFE into 0xFFFFFFFFFFFFFFFF, which is 2^63 - 0.5.
    for (int step : {-1, 0, 1}) {
      for (uint16_t sign : {0, 0x8000}) {
        std::string name = std::to_string(n) + (step < 0 ? " - ulp" : step > 0 ? " + ulp" : "");
        cases.push_back({sign ? "-(" + name + ")" : name,
                         ext::Make(static_cast<uint16_t>(ext::SignExponent(whole) ^ sign),
                                   ext::Significand(whole) + step)});
      }
    }
  }
  Random r{29};
  for (int i = 0; i < 20000; ++i)
    cases.push_back({"random #" + std::to_string(i), RandomPattern(r)});
  for (const Case& c : cases) {
    for (uint64_t n : kWholeNumbers) {
      ext::Order want = oracle::Compare(c.value, oracle::FromInt64(static_cast<int64_t>(n)));
      ext::Order got = ext::CompareWithWhole(c.value, n);
      EXPECT_EQ(got, want) << c.name << " (" << HexAndValue(c.value) << ") vs " << n << ": got "
                           << OrderName(got) << ", x87 says " << OrderName(want);
    }
  }
}

// Pins the encodings to literal numbers, so it needs neither the oracle nor its control word. For
// 5.0, 0x4001 - 16383 = 2 and 1.25 * 2^2 = 5; for 4294967295, the 32 one bits move to the top of
// the significand and the exponent is 31.
TEST(ExtendedConstants, HaveTheHostsEncodings) {
  struct {
    const char* name;
    ExtendedValue value;
    uint16_t sign_exponent;
    uint64_t significand;
  } cases[] = {
      {"-1.0", ext::kMinusOne, 0xBFFF, 0x8000000000000000},
      {"0.0", ext::kZero, 0x0000, 0},
      {"5.0", ext::kFive, 0x4001, 0xA000000000000000},
      {"2.5", ext::kTwoAndAHalf, 0x4000, 0xA000000000000000},
      {"4294967295.0", ext::FromInt64(4294967295), 0x401E, 0xFFFFFFFF00000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ext::SignExponent(c.value), c.sign_exponent) << c.name;
    EXPECT_EQ(ext::Significand(c.value), c.significand) << c.name;
  }
}

}  // namespace
