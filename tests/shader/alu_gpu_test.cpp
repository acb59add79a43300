// ALU instructions executed on the software driver, one table per opcode family, against a
// reference written from the console's rules: zero times anything is zero (unless both factors
// certainly read the same value), ordered and unordered comparisons, the clamped and flushed
// reciprocals, the predicate and address register writes.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "tests/shader/exec_program.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::CaseTable;
using shader_test::ExportRunner;
using F4 = std::array<float, 4>;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The special operands the binary tables cross with each other.
const std::vector<float>& Specials() {
  // BinaryTable packs the 64 ordered pairs of these eight values four to a case without a bounds
  // check, so the number of values has to stay even. FLT_MAX is there to overflow, as FLT_MAX +
  // FLT_MAX becomes infinity, and the NaN tells ordered from unordered comparisons.
  static const std::vector<float> values = {0.0f, -0.0f, 1.0f, -2.5f, kInf, -kInf, kNaN, FLT_MAX};
  return values;
}

// The comparisons hold for -0 as well, so a zero factor of either sign gives +0 whatever the other
// factor is: -0 * 5 is +0 here but -0 in IEEE, and 0 * infinity is +0 instead of NaN. Matches
// compares bits, so the sign of that zero counts.
float ZeroRuleMul(float a, float b) { return (a == 0.0f || b == 0.0f) ? 0.0f : a * b; }

enum class Tolerance { kExact, kUlp };

// Same bits, or both NaN; kUlp allows a few units in the last place for finite results.
::testing::AssertionResult Matches(float expected, uint32_t actual_bits, Tolerance tolerance) {
  const float actual = std::bit_cast<float>(actual_bits);
  // NaN is settled first because its sign and payload may differ between host and driver. Any NaN
  // passes; anything else falls through to the failure at the end, under either tolerance.
  if (std::isnan(expected)) {
    if (std::isnan(actual)) return ::testing::AssertionSuccess();
  } else if (std::bit_cast<uint32_t>(expected) == actual_bits) {
    return ::testing::AssertionSuccess();
  } else if (tolerance == Tolerance::kUlp && std::isfinite(expected) && std::isfinite(actual) &&
             (std::signbit(expected) == std::signbit(actual) || expected == 0.0f)) {
    // Bit patterns of floats of one sign are ordered like their magnitudes, so the difference
    // counts steps: 0x3F800000 (1.0) and 0x3F800001 are one apart. Widening to 64 bits keeps the
    // subtraction from wrapping. If zero is expected and the result has the other sign, the
    // distance is about 2^31 and the absolute bound below decides.
    const int64_t distance =
        std::abs(int64_t(std::bit_cast<uint32_t>(expected)) - int64_t(actual_bits));
    // 16 ULP, or an absolute 1e-6 near zero (sin and cos of multiples of pi).
    if (distance <= 16 || std::abs(expected - actual) <= 1e-6f) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << fmt::format("expected {} ({:08X}), got {} ({:08X})", expected,
                        std::bit_cast<uint32_t>(expected), actual, actual_bits);
}

// A constant source naming operand block `block` (A 0, B 1, C 2).
Src Op(uint32_t block, std::string_view swizzle = "xyzw") { return C(block, swizzle); }

// A test fills a CaseTable with a program and operand blocks, RunCases executes it on the runner,
// and the result words are compared with values computed on the host. BinaryTable and ScalarTable
// build a whole table from a reference function and finish in Check; tests needing another program
// shape fill the table themselves.
class AluTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::make_unique<ExportRunner>(4);
    ASSERT_TRUE(runner_->ok());
  }

  void Check(const CaseTable& table, const std::vector<F4>& expected,
             const std::vector<std::string>& names, Tolerance tolerance = Tolerance::kExact,
             uint32_t components = 0xF) {
    const auto results = shader_test::RunCases(*runner_, table);
    ASSERT_EQ(results.size(), expected.size());
    for (size_t i = 0; i < results.size(); ++i) {
      for (uint32_t k = 0; k < 4; ++k) {
        if (!(components >> k & 1)) continue;
        EXPECT_TRUE(Matches(expected[i][k], results[i][k], tolerance))
            << names[i] << ", component " << k;
      }
    }
  }

  // A vector opcode over every pair of specials, four pairs per case; C holds `third`.
  void BinaryTable(uint32_t opcode, const std::function<float(float, float, float)>& reference,
                   const F4& third = {0, 0, 0, 0}, Tolerance tolerance = Tolerance::kExact) {
    CaseTable table;
    table.program = {
        {.vector_op = opcode, .vector_mask = "xyzw", .src1 = Op(0), .src2 = Op(1), .src3 = Op(2)}};
    std::vector<F4> expected;
    std::vector<std::string> names;
    std::vector<std::pair<float, float>> pairs;
    for (float a : Specials()) {
      for (float b : Specials()) pairs.emplace_back(a, b);
    }
    // Four consecutive pairs share a case, one per component. The first case has a = (0, 0, 0, 0)
    // and b = (0, -0, 1, -2.5), the second the same a with b = (inf, -inf, NaN, FLT_MAX). The
    // place of b in Specials thus fixes its component: 0 and inf meet third[0], -0 and -inf meet
    // third[1], and so on.
    for (size_t i = 0; i < pairs.size(); i += 4) {
      F4 a{}, b{}, e{};
      for (uint32_t k = 0; k < 4; ++k) {
        a[k] = pairs[i + k].first;
        b[k] = pairs[i + k].second;
        e[k] = reference(a[k], b[k], third[k]);
      }
      table.operands.push_back({a, b, third});
      expected.push_back(e);
      names.push_back(fmt::format("vector op {}: a ({}, {}, {}, {}) b ({}, {}, {}, {})", opcode,
                                  a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]));
    }
    Check(table, expected, names, tolerance);
  }

  // A scalar opcode of S0 = A.x, S1 = A.y over `values` (pairs of (S0, S1)); the previous
  // scalar is B.x, set by an instruction before.
  void ScalarTable(uint32_t opcode, const std::vector<std::array<float, 3>>& values,
                   const std::function<float(float, float, float)>& reference,
                   Tolerance tolerance = Tolerance::kExact) {
    CaseTable table;
    // Both instructions have to be in one program, because the previous scalar is state that the
    // first leaves for the second. The max of B.x with itself puts v[2] there unchanged, and the
    // xy swizzle then supplies v[0] and v[1] as S0 and S1.
    table.program = {{.scalar_op = 5, .src3 = Op(1, "xx")},  // maxs: previous scalar = B.x
                     {.scalar_op = opcode, .scalar_mask = "xyzw", .src3 = Op(0, "xy")}};
    std::vector<F4> expected;
    std::vector<std::string> names;
    for (const auto& v : values) {
      table.operands.push_back({F4{v[0], v[1], 0, 0}, F4{v[2], 0, 0, 0}, F4{}});
      const float e = reference(v[0], v[1], v[2]);
      expected.push_back({e, e, e, e});
      names.push_back(fmt::format("scalar op {}: S0 {} S1 {} PS {}", opcode, v[0], v[1], v[2]));
    }
    Check(table, expected, names, tolerance);
  }

  std::unique_ptr<ExportRunner> runner_;
};

TEST_F(AluTest, VectorArithmeticAndComparisons) {
  struct Row {
    uint32_t opcode;
    std::function<float(float, float, float)> reference;
  };
  // Operand order matters in the conditional forms. For opcode 2, max(NaN, 1) is 1 but max(1, NaN)
  // is NaN, as a failed comparison picks b; likewise max(-0, 0) is -0 and max(0, -0) is +0. Opcode
  // 7 is a negated equality, so a NaN counts as not equal. In opcodes 12 to 14 a NaN selector
  // picks c.
  const Row rows[] = {
      {0, [](float a, float b, float) { return a + b; }},
      {1, [](float a, float b, float) { return ZeroRuleMul(a, b); }},
      {2, [](float a, float b, float) { return a >= b ? a : b; }},
      {3, [](float a, float b, float) { return a < b ? a : b; }},
      {4, [](float a, float b, float) { return a == b ? 1.0f : 0.0f; }},
      {5, [](float a, float b, float) { return a > b ? 1.0f : 0.0f; }},
      {6, [](float a, float b, float) { return a >= b ? 1.0f : 0.0f; }},
      {7, [](float a, float b, float) { return !(a == b) ? 1.0f : 0.0f; }},
      {11, [](float a, float b, float c) { return ZeroRuleMul(a, b) + c; }},
      {12, [](float a, float b, float c) { return a == 0.0f ? b : c; }},
      {13, [](float a, float b, float c) { return a >= 0.0f ? b : c; }},
      {14, [](float a, float b, float c) { return a > 0.0f ? b : c; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("vector opcode {}", row.opcode));
    // The third operand differs by component for the sake of opcode 11. With -0 in x, a zero
    // product must be +0, since +0 + -0 is +0 while -0 + -0 would stay -0. The NaN in z has to
    // carry through, and -inf in w turns a product of +inf into NaN.
    BinaryTable(row.opcode, row.reference, {-0.0f, 1.0f, kNaN, -kInf});
  }
}

TEST_F(AluTest, VectorRounding) {
  CaseTable table;
  std::vector<F4> expected;
  std::vector<std::string> names;
  // -2.5 separates the three opcodes: fraction 0.5, truncation -2, floor -3. Zeros are compared by
  // their bits too: the fraction of -0 is +0, while truncating -0 or -1e-3 gives -0. 1e20 lies
  // beyond the 32-bit integer range, so rounding through such an integer could not pass.
  const F4 values[] = {{2.5f, -2.5f, 0.75f, -0.0f}, {3.0f, -7.25f, 1e20f, -1e-3f}};
  for (uint32_t op : {8u, 9u, 10u}) {
    table.program = {{.vector_op = op, .vector_mask = "xyzw", .src1 = Op(0)}};
    table.operands.clear();
    expected.clear();
    names.clear();
    for (const F4& v : values) {
      F4 e{};
      for (uint32_t k = 0; k < 4; ++k) {
        e[k] = op == 8 ? v[k] - std::floor(v[k]) : op == 9 ? std::trunc(v[k]) : std::floor(v[k]);
      }
      table.operands.push_back({v, F4{}, F4{}});
      expected.push_back(e);
      names.push_back(fmt::format("op {} of ({}, {}, {}, {})", op, v[0], v[1], v[2], v[3]));
    }
    Check(table, expected, names);
  }
}

TEST_F(AluTest, ZeroProductRuleItsSameOperandExceptionAndNoContraction) {
  // The exact square of a is 1 + 2^-11 + 2^-24. Floats just above 1 are 2^-23 apart, so the last
  // term is half a step and the tie rounds to the even neighbour, 1 + 2^-11. Multiplying and then
  // adding fused_difference therefore gives 0, whereas a fused operation keeps the term and gives
  // 2^-24.
  const float a = 1.0f + std::ldexp(1.0f, -12);
  const float fused_difference = -(1.0f + std::ldexp(1.0f, -11));
  struct Row {
    const char* name;
    AluArgs alu;
    F4 a, b, c, expected;
  };
  // Some rows hang on one detail. With swizzles xyzw and xywz, z and w multiply 0 by infinity from
  // different components, so the zero rule applies although both sources name the same block. The
  // dp4 of 1e30, 1, -1e30, 1 loses the first 1 and ends at 1; adding the large terms first would
  // give 2. The dp3 row expects 4 + 10 + 18 = 32, which a NaN read from w would spoil. The dst row
  // expects (1, A.y * B.y, A.z, B.w).
  const Row rows[] = {
      {"mul zero rule",
       {.vector_op = 1, .src1 = Op(0), .src2 = Op(1)},
       {0.0f, -0.0f, 0.0f, 5.0f},
       {kInf, 5.0f, kNaN, -0.0f},
       {},
       {0.0f, 0.0f, 0.0f, 0.0f}},
      {"mul of an operand by itself keeps IEEE",
       {.vector_op = 1, .src1 = Op(0), .src2 = Op(0)},
       {kInf, -kInf, 3.0f, 0.0f},
       {},
       {},
       {kInf, kInf, 9.0f, 0.0f}},
      {"mul partly the same components",
       {.vector_op = 1, .src1 = Op(0, "xyzw"), .src2 = Op(0, "xywz")},
       {kInf, -kInf, 0.0f, kInf},
       {},
       {},
       {kInf, kInf, 0.0f, 0.0f}},
      {"mad zero rule",
       {.vector_op = 11, .src1 = Op(0), .src2 = Op(1), .src3 = Op(0)},
       {0.0f, -0.0f, 0.0f, 5.0f},
       {kInf, 5.0f, kNaN, -0.0f},
       {},
       {0.0f, 0.0f, 0.0f, 5.0f}},
      {"mad is not fused",
       {.vector_op = 11, .src1 = Op(0), .src2 = Op(0), .src3 = Op(2)},
       {a, a, a, a},
       {},
       {fused_difference, fused_difference, 0, 0},
       {0.0f, 0.0f, a * a, a * a}},
      {"dp4 of (0, 1, 0, 0) and (inf, 2, 0, 0)",
       {.vector_op = 15, .src1 = Op(0), .src2 = Op(1)},
       {0, 1, 0, 0},
       {kInf, 2, 0, 0},
       {},
       {2, 2, 2, 2}},
      {"dp4 sums in order",
       {.vector_op = 15, .src1 = Op(0), .src2 = Op(1)},
       {1e30f, 1, -1e30f, 1},
       {1, 1, 1, 1},
       {},
       {1, 1, 1, 1}},
      {"dp3 ignores w",
       {.vector_op = 16, .src1 = Op(0), .src2 = Op(1)},
       {1, 2, 3, kNaN},
       {4, 5, 6, 7},
       {},
       {32, 32, 32, 32}},
      {"dp2add",
       {.vector_op = 17, .src1 = Op(0), .src2 = Op(1), .src3 = Op(2)},
       {1, 2, 100, 100},
       {3, 0, 100, 100},
       {0.5f, 9, 9, 9},
       {3.5f, 3.5f, 3.5f, 3.5f}},
      {"max4 skips NaN", {.vector_op = 19, .src1 = Op(0)}, {1, kNaN, -3, 2}, {}, {}, {2, 2, 2, 2}},
      {"max used as a move",
       {.vector_op = 2, .src1 = Op(0), .src2 = Op(0)},
       {kNaN, -0.0f, kInf, 1},
       {},
       {},
       {kNaN, -0.0f, kInf, 1}},
      {"dst",
       {.vector_op = 28, .src1 = Op(0), .src2 = Op(1)},
       {9, 0, 3, 9},
       {9, kInf, 9, 4},
       {},
       {1, 0, 3, 4}},
  };
  CaseTable table;
  std::vector<F4> expected;
  std::vector<std::string> names;
  for (const Row& row : rows) {
    table.program = {row.alu};
    table.program[0].vector_mask = "xyzw";
    table.operands = {{row.a, row.b, row.c}};
    Check(table, {row.expected}, {row.name});
  }
}

TEST_F(AluTest, CubeFaces) {
  // Operand (Z at x, unused y, X at z, Y at w); results (s, t, 2 * major, face).
  struct Row {
    F4 operand;
    F4 expected;
  };
  // Z wins a tie for the major axis and Y goes before X, as the rows with equal magnitudes pin
  // down. The third result keeps the axis's sign, so Z = -2 gives -4. The first two are not
  // divided by the major axis: Z = 0.5, X = 1, Y = -2 gives -Z and X, that is (-0.5, 1).
  const Row rows[] = {
      {{1, 0, 1, 1}, {-1, 1, 2, 4}},           // |X| = |Y| = |Z|: Z major
      {{-2, 0, 1, 0.5f}, {-0.5f, -1, -4, 5}},  // -Z
      {{0.5f, 0, 1, 1}, {0.5f, 1, 2, 2}},      // |Y| = |X| > |Z|: Y major, +Y
      {{0.5f, 0, 1, -2}, {-0.5f, 1, -4, 3}},   // -Y
      {{0.5f, 0, 3, 1}, {-1, -0.5f, 6, 0}},    // +X
      {{0.5f, 0, -3, 1}, {-1, 0.5f, -6, 1}},   // -X
  };
  CaseTable table;
  table.program = {{.vector_op = 18, .vector_mask = "xyzw", .src1 = Op(0), .src2 = Op(0)}};
  std::vector<F4> expected;
  std::vector<std::string> names;
  for (const Row& row : rows) {
    table.operands.push_back({row.operand, F4{}, F4{}});
    expected.push_back(row.expected);
    names.push_back(
        fmt::format("cube of ({}, {}, {})", row.operand[0], row.operand[2], row.operand[3]));
  }
  Check(table, expected, names);
}

TEST_F(AluTest, AddressRegisterFromMaxaAndMaxas) {
  // a0 from the instruction under test, then c[120 + a0] read through a0: every constant from
  // 5 up holds its own index, and an index outside the array is kept inside it.
  struct Row {
    uint32_t opcode;  // vector 29 maxa (from w), scalar 23 maxas or 24 maxasf (from x)
    float value;
    int32_t a0;
  };
  // Opcodes 29 and 23 round by floor(x + 0.5): 254.6 gives 255, -0.5 gives 0 and -0.6 gives -1.
  // Opcode 24 takes the plain floor, so 1.9 gives 1. The -300 row is stopped at -256.
  const Row rows[] = {{29, 254.6f, 255}, {29, -300.0f, -256}, {29, -0.5f, 0},
                      {23, 1.4f, 1},     {24, 1.9f, 1},       {23, -0.6f, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("opcode {} of {}", row.opcode, row.value));
    CaseTable table;
    if (row.opcode == 29) {
      table.program = {{.vector_op = 29, .src1 = Op(0), .src2 = Op(0)}};
    } else {
      table.program = {{.scalar_op = row.opcode, .src3 = Op(0, "xx")}};
    }
    table.operands = {{F4{row.value, 0, 0, row.value}, F4{}, F4{}}};
    AluArgs read{.vector_op = 2, .vector_mask = "xyzw", .src1 = C(120), .src2 = C(120)};
    // Both sources of the max need the relative flag, so that they name the same constant and the
    // max acts as a move. A source left at c[120] would make the result the larger of two
    // constants.
    read.first_constant_relative = read.second_constant_relative = true;
    read.relative_through_a0 = true;
    table.raw_tail = {Alu(read)};
    for (uint32_t k = 5; k < 256; ++k) {
      table.fixed_constants.emplace_back(k, F4{float(k), float(k), float(k), float(k)});
    }
    const auto results = shader_test::RunCases(*runner_, table);
    ASSERT_EQ(results.size(), 1u);
    // An a0 of 255 makes 375, which is held to 255; an a0 of -256 makes -136, which is held to 0.
    // The loop above leaves constants below 5 unfilled and the test expects 0 from them, a case
    // reached by the -300 row.
    const int32_t index = std::clamp(120 + row.a0, 0, 255);
    EXPECT_EQ(std::bit_cast<float>(results[0][0]), index >= 5 ? float(index) : 0.0f);
  }
}

TEST_F(AluTest, ScalarOperations) {
  const float m = FLT_MAX;
  const std::vector<std::array<float, 3>> pairs = {
      {0.0f, 5.0f, 2.0f},   {-0.0f, kInf, -0.0f}, {3.0f, -2.0f, 0.0f}, {kInf, 0.0f, kNaN},
      {kNaN, 1.0f, kInf},   {-kInf, -kInf, 1.0f}, {m, 2.0f, -m},       {1.0f, 1.0f, 4.0f},
      {-2.5f, 0.5f, -1.0f}, {2.0f, kNaN, 3.0f}};
  auto mul = ZeroRuleMul;
  struct Row {
    uint32_t opcode;
    std::function<float(float, float, float)> reference;
    Tolerance tolerance = Tolerance::kExact;
  };
  const Row rows[] = {
      {0, [](float a, float b, float) { return a + b; }},
      {1, [](float a, float, float p) { return a + p; }},
      {2, [&](float a, float b, float) { return mul(a, b); }},
      {3, [&](float a, float, float p) { return mul(a, p); }},
      {4,
       [&](float a, float b, float p) {
         // Opcode 4 multiplies if the previous scalar is finite and not -FLT_MAX and S1 is finite
         // and above zero; otherwise it yields -FLT_MAX. The comparisons with m fail for NaN as
         // well. From the table, (-2.5, 0.5, -1) gives 2.5, (3, -2, 0) fails on S1 and (FLT_MAX,
         // 2, -FLT_MAX) on the previous scalar.
         const bool ok = p != -m && std::abs(p) <= m && std::abs(b) <= m && b > 0.0f;
         return ok ? mul(a, p) : -m;
       }},
      {5, [](float a, float b, float) { return a >= b ? a : b; }},
      {6, [](float a, float b, float) { return a < b ? a : b; }},
      {7, [](float a, float, float) { return a == 0.0f ? 1.0f : 0.0f; }},
      {8, [](float a, float, float) { return a > 0.0f ? 1.0f : 0.0f; }},
      {9, [](float a, float, float) { return a >= 0.0f ? 1.0f : 0.0f; }},
      {10, [](float a, float, float) { return !(a == 0.0f) ? 1.0f : 0.0f; }},
      {12, [](float a, float, float) { return std::trunc(a); }},
      {13, [](float a, float, float) { return std::floor(a); }},
      {14, [](float a, float, float) { return std::exp2(a); }, Tolerance::kUlp},
      {15,
       [](float a, float, float) {
         const float r = std::log2(a);
         return r == -kInf ? -FLT_MAX : r;
       },
       Tolerance::kUlp},
      {16, [](float a, float, float) { return std::log2(a); }, Tolerance::kUlp},
      {17,
       [](float a, float, float) {
         const float r = 1.0f / a;
         return r == -kInf ? -FLT_MAX : r == kInf ? FLT_MAX : r;
       }},
      {18,
       [](float a, float, float) {
         // The flushed form turns an infinite reciprocal into a zero of the same sign. For an
         // input of -0 it gives -0, where opcode 17 gives -FLT_MAX and opcode 19 keeps -infinity.
         const float r = 1.0f / a;
         return r == kInf ? 0.0f : r == -kInf ? -0.0f : r;
       }},
      {19, [](float a, float, float) { return 1.0f / a; }},
      {20,
       [](float a, float, float) {
         const float r = 1.0f / std::sqrt(a);
         return r == -kInf ? -FLT_MAX : r == kInf ? FLT_MAX : r;
       },
       Tolerance::kUlp},
      {21,
       [](float a, float, float) {
         const float r = 1.0f / std::sqrt(a);
         return r == kInf ? 0.0f : r == -kInf ? -0.0f : r;
       },
       Tolerance::kUlp},
      {22, [](float a, float, float) { return 1.0f / std::sqrt(a); }, Tolerance::kUlp},
      {25, [](float a, float b, float) { return a - b; }},
      {26, [](float a, float, float p) { return a - p; }},
      {27, [](float a, float, float) { return a == 0.0f ? 0.0f : 1.0f; }},
      {28, [](float a, float, float) { return !(a == 0.0f) ? 0.0f : 1.0f; }},
      {29, [](float a, float, float) { return a > 0.0f ? 0.0f : 1.0f; }},
      {30, [](float a, float, float) { return a >= 0.0f ? 0.0f : 1.0f; }},
      {31, [](float a, float, float) { return a == 1.0f ? 0.0f : (a == 0.0f ? 1.0f : a); }},
      {32,
       [](float a, float, float) {
         const float d = a - 1.0f;
         return d <= 0.0f ? 0.0f : d;
       }},
      {33, [](float, float, float) { return FLT_MAX; }},
      {34, [](float a, float, float) { return a == 0.0f ? 0.0f : a; }},
      {40, [](float a, float, float) { return std::sqrt(a); }, Tolerance::kUlp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("scalar opcode {}", row.opcode));
    ScalarTable(row.opcode, pairs, row.reference, row.tolerance);
  }
  // Fraction, sine and cosine of moderate finite values.
  const std::vector<std::array<float, 3>> finite = {{0.0f, 0, 0},        {-0.0f, 0, 0},
                                                    {2.25f, 0, 0},       {-2.25f, 0, 0},
                                                    {3.14159265f, 0, 0}, {-7.5f, 0, 0}};
  ScalarTable(11, finite, [](float a, float, float) { return a - std::floor(a); });
  // The float nearest to pi is not pi, so its sine is about -8.7e-8 rather than 0. Two good
  // approximations of so small a number can be many ULP apart, and the absolute bound in Matches
  // lets them agree.
  ScalarTable(
      48, finite, [](float a, float, float) { return std::sin(a); }, Tolerance::kUlp);
  ScalarTable(
      49, finite, [](float a, float, float) { return std::cos(a); }, Tolerance::kUlp);
}

TEST_F(AluTest, ReciprocalEdgeCases) {
  // rcpc of +-0, rcpf of -0 (sign bit kept), logc of 0.
  struct Row {
    uint32_t opcode;
    float input;
    uint32_t expected_bits;
  };
  // The expectations are bit patterns because 0.0f == -0.0f is true for floats and would let a
  // lost sign through.
  const Row rows[] = {{17, 0.0f, std::bit_cast<uint32_t>(FLT_MAX)},
                      {17, -0.0f, std::bit_cast<uint32_t>(-FLT_MAX)},
                      {18, -0.0f, 0x80000000u},
                      {18, 0.0f, 0x00000000u},
                      {15, 0.0f, std::bit_cast<uint32_t>(-FLT_MAX)}};
  for (const Row& row : rows) {
    CaseTable table;
    table.program = {{.scalar_op = row.opcode, .scalar_mask = "x", .src3 = Op(0, "xx")}};
    table.operands = {{F4{row.input, 0, 0, 0}, F4{}, F4{}}};
    const auto results = shader_test::RunCases(*runner_, table);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0][0], row.expected_bits) << "opcode " << row.opcode << " of " << row.input;
  }
}

TEST_F(AluTest, ConstantAndRegisterFormsAndRetainPrevious) {
  // mulsc, addsc, subsc read c[2].x (block A of the single case) and r1.y (loaded from B).
  struct Row {
    uint32_t opcode;
    float c, r, expected;
  };
  const Row rows[] = {{42, 0.0f, kInf, 0.0f},
                      {42, 3.0f, -2.0f, -6.0f},
                      {44, 1.5f, 2.0f, 3.5f},
                      {46, 1.5f, 2.0f, -0.5f}};
  for (const Row& row : rows) {
    CaseTable table;
    table.program = {
        {.vector_op = 2, .vector_dest = 1, .vector_mask = "xyzw", .src1 = Op(1), .src2 = Op(1)}};
    table.operands = {{F4{row.c, 0, 0, 0}, F4{0, row.r, 0, 0}, F4{}}};
    table.raw_tail = {AluScalarConstantRegister(row.opcode, 0, "xyzw", 2, 'x', 1, 'y')};
    const auto results = shader_test::RunCases(*runner_, table);
    ASSERT_EQ(results.size(), 1u);
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(Matches(row.expected, results[0][k], Tolerance::kExact)) << row.opcode;
    }
  }
  // retain_prev writes the previous scalar (set by a maxs of A.x) again.
  CaseTable table;
  table.program = {{.scalar_op = 5, .src3 = Op(0, "xx")}, {.scalar_op = 50, .scalar_mask = "xyzw"}};
  table.operands = {{F4{-7.5f, 0, 0, 0}, F4{}, F4{}}};
  const auto results = shader_test::RunCases(*runner_, table);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(std::bit_cast<float>(results[0][2]), -7.5f);
}

TEST_F(AluTest, PredicateWritesReachTheNextPredicatedInstruction) {
  // setp_* then a predicated write of 1.0 (when true) and of 2.0 (when false) into eM0.x/.y.
  struct Row {
    uint32_t opcode;
    float value;
    bool predicate;
  };
  // The predicate is true just where the reference for the same opcode in ScalarOperations yields
  // 0. With opcode 32, 1 steps down to 0 and is true, while 3 steps down to 2 and is false. Opcode
  // 28 is true for NaN because it negates an equality, and opcode 33 yields FLT_MAX, so it is
  // false.
  const Row rows[] = {{27, 0.0f, true},  {27, 1.0f, false}, {28, kNaN, true}, {29, -1.0f, false},
                      {30, 0.0f, true},  {31, 1.0f, true},  {32, 1.0f, true}, {32, 3.0f, false},
                      {33, 0.0f, false}, {34, 0.0f, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("setp opcode {} of {}", row.opcode, row.value));
    CaseTable table;
    AluArgs when_true{.vector_op = 2, .vector_mask = "x", .src1 = Op(1), .src2 = Op(1)};
    when_true.predicated = true;
    when_true.predicate_condition = true;
    AluArgs when_false{.vector_op = 2, .vector_mask = "y", .src1 = Op(1), .src2 = Op(1)};
    when_false.predicated = true;
    when_false.predicate_condition = false;
    table.program = {{.scalar_op = row.opcode, .src3 = Op(0, "xx")}, when_true, when_false};
    // The two predicated writes go to eM0 too: give both the export destination.
    table.program[1].is_export = table.program[2].is_export = true;
    table.program[1].vector_dest = table.program[2].vector_dest = 33;
    table.operands = {{F4{row.value, 0, 0, 0}, F4{1.0f, 2.0f, 0, 0}, F4{}}};
    const auto results = shader_test::RunCases(*runner_, table);
    ASSERT_EQ(results.size(), 1u);
    // Checking both components catches an instruction that ran against its predicate as well as
    // one that was wrongly skipped. The component left unwritten is expected to be 0.
    EXPECT_EQ(results[0][0], std::bit_cast<uint32_t>(row.predicate ? 1.0f : 0.0f));
    EXPECT_EQ(results[0][1], std::bit_cast<uint32_t>(row.predicate ? 0.0f : 2.0f));
  }
}

TEST_F(AluTest, EveryModuleVersionRunsTheSameWay) {
  // SPIR-V 1.0 binds guest memory as a Uniform BufferBlock, 1.3 as a StorageBuffer Block, 1.4
  // and later list the blocks in the entry point's interface.
  CaseTable table;
  table.program = {
      {.vector_op = 11, .vector_mask = "xyzw", .src1 = Op(0), .src2 = Op(1), .src3 = Op(2)}};
  // By component: 0 * NaN + 1 = 1 and inf * 0 + 1 = 1 through the zero rule, 2 * 3 + 1 = 7, and
  // -1.5 * 2 + 1 = -2.
  table.operands = {{F4{0.0f, 2.0f, kInf, -1.5f}, F4{kNaN, 3.0f, 0.0f, 2.0f}, F4{1, 1, 1, 1}}};
  // A SPIR-V version word holds the major version from bit 16 and the minor from bit 8, so 0x10400
  // is 1.4. The same table runs under all four versions.
  for (uint32_t version : {0x10000u, 0x10300u, 0x10400u, 0x10500u}) {
    SCOPED_TRACE(fmt::format("version {:X}", version));
    const auto results = shader_test::RunCases(*runner_, table, version);
    ASSERT_EQ(results.size(), 1u);
    const F4 expected = {1.0f, 7.0f, 1.0f, -2.0f};
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(Matches(expected[k], results[0][k], Tolerance::kExact)) << k;
    }
  }
}

}  // namespace
}  // namespace rex::graphics
