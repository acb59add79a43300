// Camera analysis: projections found among float constants, matrix inversion, the camera vote,
// the screen-motion measures and the planes read off a projection.

#include "dudovu_z_orovorad/src/camera.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace dudovu_z_orovorad {
namespace {

// A perspective projection (clip = P × position, depth 0 at near and 1 at far).
Matrix4 Perspective(double near_z, double far_z, double fov, double aspect) {
  // The matrix is stored row by row and multiplies column vectors. With a 60 degree vertical field
  // of view cot is 1.732, and a 16:9 aspect brings the x scale to 0.974.
  const double cot = 1.0 / std::tan(fov / 2);
  // The last row copies z into w, so depth is q × (z − near) / z. It is 0 at near, and at far the
  // factor (far − near) / far cancels q to give 1.
  const double q = far_z / (far_z - near_z);
  return {cot / aspect, 0, 0, 0, 0, cot, 0, 0, 0, 0, q, -near_z * q, 0, 0, 1, 0};
}

// A rigid view: a turn about the vertical axis, then a move.
Matrix4 View(double angle, double tx, double ty, double tz) {
  // The translation sits in the last column, so a view goes to the right of the projection in a
  // product. The upper 3x3 part is a pure rotation, which keeps the lengths of the rows it is
  // multiplied into.
  const double c = std::cos(angle), s = std::sin(angle);
  return {c, 0, s, tx, 0, 1, 0, ty, -s, 0, c, tz, 0, 0, 0, 1};
}

// The constants of a draw: registers and four floats each.
struct Constants {
  // The two lists run in parallel: entry i of registers owns values 4i to 4i + 3. Whatever adds or
  // removes a register must do the same with its four floats.
  std::vector<uint8_t> registers;
  std::vector<float> values;

  void Add(uint8_t reg, float x, float y, float z, float w) {
    registers.push_back(reg);
    values.insert(values.end(), {x, y, z, w});
  }
  // Four consecutive registers from `first`: one row of `m` per register, or one column.
  void AddMatrix(uint8_t first, const Matrix4& m, bool columns) {
    for (int r = 0; r < 4; ++r) {
      // Storing columns puts the transpose of m into the registers, which Find should report as
      // transposed.
      if (columns) {
        Add(uint8_t(first + r), float(m[r]), float(m[4 + r]), float(m[8 + r]), float(m[12 + r]));
      } else {
        Add(uint8_t(first + r), float(m[4 * r]), float(m[4 * r + 1]), float(m[4 * r + 2]),
            float(m[4 * r + 3]));
      }
    }
  }
  // The position in the result is an index into the register list, not a register number: a matrix
  // in registers 20 to 23 that is fifth in the list has position 4.
  ProjectionPosition Find() const {
    return FindProjectionMatrix(values.data(), registers.data(),
                                static_cast<uint32_t>(registers.size()));
  }
};

const Matrix4 kProjection = Perspective(0.1, 1000, std::numbers::pi / 3, 16.0 / 9.0);

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The expected fields are found, position and transposed, in that order; an empty
// value means that nothing is found.
struct FindCase {
  const char* name;
  Constants constants;
  ProjectionPosition expected;
};

std::vector<FindCase> FindCases() {
  std::vector<FindCase> cases;
  {
    Constants c;
    c.AddMatrix(10, kProjection, false);
    cases.push_back({"RowsAtTheFirstRegister", c, {true, 0, false}});
  }
  {
    Constants c;
    c.AddMatrix(10, kProjection, true);
    cases.push_back({"ColumnsFoundTransposed", c, {true, 0, true}});
  }
  {
    Constants c;
    // With the view multiplied in, the last row is no longer 0, 0, 1, 0 but the view's z row, and
    // the depth row's first three values are still q times it. A search for fixed zeros and ones
    // would miss this matrix, so the test for a perspective must compare the two rows' directions.
    c.AddMatrix(4, MultiplyMatrices(kProjection, View(0.7, 3, -2, 25)), false);
    cases.push_back({"WithAViewTransform", c, {true, 0, false}});
  }
  {
    // Positions 0 to 3 hold registers 10, 11, 12 and 14 (a perspective matrix, but not four
    // consecutive registers); the projection follows at position 4.
    Constants c;
    for (int r = 0; r < 4; ++r) {
      c.Add(uint8_t(r == 3 ? 14 : 10 + r), float(kProjection[4 * r]), float(kProjection[4 * r + 1]),
            float(kProjection[4 * r + 2]), float(kProjection[4 * r + 3]));
    }
    // The windows starting at positions 1 to 3 mix 14 and 20 with the other registers, so they
    // break the sequence too, and position 4 is the first that qualifies.
    c.AddMatrix(20, kProjection, false);
    cases.push_back({"NotConsecutiveSkipped", c, {true, 4, false}});
  }
  {
    Constants c;
    // The last row is 0, 0, 0, 1, so w stays 1 for every point and there is no perspective to
    // find.
    c.AddMatrix(0, {0.01, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, 0.001, 0, 0, 0, 0, 1}, false);
    cases.push_back({"OrthographicRefused", c, {}});
  }
  {
    Constants c;
    c.AddMatrix(0, {0.01, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, 0.001, 0, 0, 0, 0, 1}, true);
    cases.push_back({"OrthographicColumnsRefused", c, {}});
  }
  {
    Matrix4 m = kProjection;
    m[10] = 1.25;  // the depth row 1.25 times the perspective row
    Constants c;
    c.AddMatrix(0, m, false);
    cases.push_back({"DepthRatioOf1Point25Refused", c, {}});
  }
  {
    Matrix4 m = kProjection;
    // Together with the case of 1.25 this brackets the limit on the ratio between the depth row
    // and the perspective row: 1.2 must still pass. An ordinary projection lies just above 1, here
    // 1.0001.
    m[10] = 1.2;
    Constants c;
    c.AddMatrix(0, m, false);
    cases.push_back({"DepthRatioOf1Point2Taken", c, {true, 0, false}});
  }
  {
    Constants c;
    c.AddMatrix(0, kProjection, false);
    // The register and its four floats go together, which leaves three complete registers, one
    // short of a matrix.
    c.registers.pop_back();
    c.values.resize(c.values.size() - 4);
    cases.push_back({"ThreeRegistersAreTooFew", c, {}});
  }
  return cases;
}

class FindProjection : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindProjection, FindsThePerspectiveForm) {
  const FindCase& c = GetParam();
  const ProjectionPosition found = c.constants.Find();
  EXPECT_EQ(found.found, c.expected.found);
  // The position and the transposed flag have a meaning only when something was found, so refusals
  // leave them unchecked.
  if (c.expected.found) {
    EXPECT_EQ(found.position, c.expected.position);
    EXPECT_EQ(found.transposed, c.expected.transposed);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindProjection, ::testing::ValuesIn(FindCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatrixFromConstants, ReadsRowsOrColumnsWidened) {
  Matrix4 m{};
  // The sixteen values all differ, so a swapped row and column would show, and each is exact in a
  // float, so the widened matrix can be compared with plain equality.
  for (int i = 0; i < 16; ++i) m[i] = 0.5 + i;
  for (bool columns : {false, true}) {
    Constants c;
    // A register of nines comes first, so the matrix starts at float 4. Reading from the start
    // instead of position 1 would bring the nines in.
    c.Add(1, 9, 9, 9, 9);
    c.AddMatrix(2, m, columns);
    const ProjectionPosition at{true, 1, columns};
    EXPECT_EQ(MatrixFromConstants(c.values.data(), at.position, at.transposed), m) << columns;
  }
}

TEST(InvertMatrix, InvertsAndRefusesSingularOnes) {
  const Matrix4 m = MultiplyMatrices(kProjection, View(0.3, 1, 2, 3));
  Matrix4 inverse;
  ASSERT_TRUE(InvertMatrix(m, &inverse));
  const Matrix4 product = MultiplyMatrices(m, inverse);
  const Matrix4 identity = IdentityMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], identity[i], 1e-9) << i;

  // The zero matrix has no scale to measure a pivot against, and must be refused rather than
  // divided by.
  EXPECT_FALSE(InvertMatrix(Matrix4{}, &inverse));
  // The largest element is 1e6 and the first column holds nothing above 1e-7: below the
  // tolerance of 1e-12 times the scale.
  Matrix4 tiny_column = {1e-7, 1e6, 0, 0, 1e-8, 0, 1, 0, 0, 0, 0, 1, 1e-7, 1, 1, 1};
  EXPECT_FALSE(InvertMatrix(tiny_column, &inverse));
}

TEST(ProjectionNearFarFov, ReadsThePlanesOfAFloatProjection) {
  // Position times matrix: the transpose of the column-vector projection, held in floats.
  const Matrix4 t = TransposeMatrix(kProjection);
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(t[i]);
  // Starting values that no projection gives, so an output left unwritten fails the checks.
  float near_z = -1, far_z = -1, fov = -1;
  ProjectionNearFarFov(m, &near_z, &far_z, &fov);
  EXPECT_NEAR(near_z, 0.1f, 1e-6f);
  // The far plane hangs on q − 1, about 0.0001 here, while floats near 1 are about 1.2e-7 apart.
  // The rounding is therefore much larger relative to it than to the near plane, and the tolerance
  // is wider.
  EXPECT_NEAR(far_z, 1000.0f, 1000.0f * 1e-4f);
  EXPECT_NEAR(fov, std::numbers::pi / 3, 1e-6);

  // The same after a rigid view transform.
  const Matrix4 tv = TransposeMatrix(MultiplyMatrices(kProjection, View(1.1, -4, 2, 9)));
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(tv[i]);
  ProjectionNearFarFov(m, &near_z, &far_z, &fov);
  EXPECT_NEAR(near_z, 0.1f, 1e-4f);
  EXPECT_NEAR(far_z, 1000.0f, 1.0f);
  EXPECT_NEAR(fov, std::numbers::pi / 3, 1e-5);
}

TEST(ProjectionNearFarFov, LeavesTheOutputsWhenItCannotTell) {
  float infinite_far[16] = {1, 0, 0, 0, 0, 1.7f, 0, 0, 0, 0, 1, 1, 0, 0, -0.1f, 0};  // k = 1
  float zero[16] = {};
  for (float* m : {infinite_far, zero}) {
    // Set anew for each matrix and compared exactly afterwards. With k = 1 the far plane would
    // need a division by k − 1 = 0, and the zero matrix has no perspective row, so the caller's
    // values must stay.
    float near_z = 0.5f, far_z = 7, fov = 2;
    ProjectionNearFarFov(m, &near_z, &far_z, &fov);
    EXPECT_EQ(near_z, 0.5f);
    EXPECT_EQ(far_z, 7.0f);
    EXPECT_EQ(fov, 2.0f);
  }
}

// The matrices of two frames whose camera moved.
Matrix4 FrameMatrix(double angle, double tx) {
  return MultiplyMatrices(kProjection, View(angle, tx, 0, 10));
}

// The reprojection is the last frame's matrix times the inverse of this frame's, scaled so that
// its last element is 1. The order of Vote's arguments matters: this frame first, then the last
// one.
TEST(CameraVote, TheReprojectionTakesThisFramesClipToTheLastFrames) {
  CameraVote vote;
  const Matrix4 t = FrameMatrix(0.02, 0.5), l = FrameMatrix(0.0, 0.0);
  const Matrix4* r = vote.Vote(t, l);
  ASSERT_NE(r, nullptr);
  EXPECT_DOUBLE_EQ((*r)[15], 1.0);
  const double point[4] = {1.5, -2, 30, 1};
  auto apply = [](const Matrix4& m, const double* p, double* out) {
    for (int i = 0; i < 4; ++i) {
      out[i] = 0;
      for (int k = 0; k < 4; ++k) out[i] += m[4 * i + k] * p[k];
    }
  };
  double clip_this[4], clip_last[4], reprojected[4];
  apply(t, point, clip_this);
  apply(l, point, clip_last);
  apply(*r, clip_this, reprojected);
  for (int i = 0; i < 3; ++i) {
    // The scaling changes all four clip components alike, so the points are compared after the
    // division by w, where the common factor drops out.
    EXPECT_NEAR(reprojected[i] / reprojected[3], clip_last[i] / clip_last[3], 1e-9) << i;
  }
}

// A draw with the same pair as the one before reuses the stored reprojection, hence the same
// pointer and a single inversion. It must still add a vote and a draw, or a scene of many equal
// draws would carry no weight.
TEST(CameraVote, EqualPairsCostOneInversionAndCountEveryDraw) {
  CameraVote vote;
  const Matrix4 t = FrameMatrix(0.01, 0.2), l = FrameMatrix(0, 0);
  const Matrix4* first = vote.Vote(t, l);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vote.Vote(t, l), first);
  EXPECT_EQ(vote.inversions(), 1u);
  Matrix4 result;
  uint32_t votes = 0, draws = 0;
  ASSERT_TRUE(vote.Result(&result, &votes, &draws));
  EXPECT_EQ(votes, 5u);
  EXPECT_EQ(draws, 5u);
  ASSERT_EQ(vote.candidates().size(), 1u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(result[i], (*first)[i], 1e-12);
}

TEST(CameraVote, ASingularMatrixCountsNothingNotEvenWhenRepeated) {
  CameraVote vote;
  EXPECT_EQ(vote.Vote(Matrix4{}, FrameMatrix(0, 0)), nullptr);
  // The second call has the pair of the first, so a remembered failure must not be taken for a
  // stored reprojection.
  EXPECT_EQ(vote.Vote(Matrix4{}, FrameMatrix(0, 0)), nullptr);
  Matrix4 result;
  uint32_t votes = 7, draws = 7;
  EXPECT_FALSE(vote.Result(&result, &votes, &draws));
  // Result writes zeros over the 7s even when it returns false, so callers do not read old counts.
  EXPECT_EQ(votes, 0u);
  EXPECT_EQ(draws, 0u);
}

// A full candidate list stops growing, but Vote still returns the reprojection and counts the
// draw. The votes of the candidates can therefore add up to less than the draws.
TEST(CameraVote, The17thDistinctReprojectionCountsAsADrawOnly) {
  CameraVote vote;
  for (int i = 0; i < 17; ++i) {
    ASSERT_NE(vote.Vote(FrameMatrix(0.05 * i, i), FrameMatrix(0, 0)), nullptr);
  }
  EXPECT_EQ(vote.candidates().size(), CameraVote::kMaxCandidates);
  EXPECT_EQ(vote.draws(), 17u);
}

TEST(CameraVote, OnEqualVotesTheFirstCandidateWins) {
  CameraVote vote;
  // Opposite movements, far enough apart to stay separate candidates. Each gets 3 of the 6 draws,
  // and a was seen first, so the result must be a's reprojection.
  const Matrix4 a = FrameMatrix(0.1, 1), b = FrameMatrix(-0.1, -1), l = FrameMatrix(0, 0);
  // Alternating pairs, so each draw computes its reprojection afresh.
  for (int i = 0; i < 3; ++i) {
    vote.Vote(a, l);
    vote.Vote(b, l);
  }
  Matrix4 result;
  uint32_t votes = 0, draws = 0;
  ASSERT_TRUE(vote.Result(&result, &votes, &draws));
  EXPECT_EQ(votes, 3u);
  EXPECT_EQ(draws, 6u);
  CameraVote only_a;
  const Matrix4 expected = *only_a.Vote(a, l);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(result[i], expected[i], 1e-12);
}

TEST(CameraVote, ClearStartsANewVoteAndTheNextDrawComputesAfresh) {
  CameraVote vote;
  const Matrix4 t = FrameMatrix(0.01, 0.2), l = FrameMatrix(0, 0);
  vote.Vote(t, l);
  vote.Clear();
  Matrix4 result;
  uint32_t votes = 9, draws = 9;
  EXPECT_FALSE(vote.Result(&result, &votes, &draws));
  EXPECT_EQ(votes, 0u);
  EXPECT_EQ(draws, 0u);
  ASSERT_NE(vote.Vote(t, l), nullptr);
  // Clear drops the candidates and the remembered pair but not the inversion counter, which goes
  // from 1 to 2 as the same pair is computed again.
  EXPECT_EQ(vote.inversions(), 2u);
  ASSERT_TRUE(vote.Result(&result, &votes, &draws));
  EXPECT_EQ(votes, 1u);
}

TEST(CameraVote, NearlyEqualReprojectionsShareACandidate) {
  CameraVote vote;
  const Matrix4 l = FrameMatrix(0, 0);
  vote.Vote(FrameMatrix(0.01, 0.2), l);
  // The pair differs from the one before, so its reprojection is computed anew and joins the first
  // by a tolerance, not by equality. This keeps tiny differences between draws from splitting the
  // vote.
  vote.Vote(FrameMatrix(0.01, 0.2 + 1e-6), l);
  EXPECT_EQ(vote.candidates().size(), 1u);
  EXPECT_EQ(vote.candidates()[0].votes, 2u);
}

TEST(ScreenMotion, MeasuresInPixelsAndIgnoresPointsBehindTheCamera) {
  const Matrix4 a = IdentityMatrix();
  Matrix4 b = IdentityMatrix();
  b[3] = 0.001;  // every point 0.001 to the right in clip x: 0.96 pixels at 1920
  // The limit is inclusive: no motion at all lies within a limit of 0.
  EXPECT_TRUE(ScreenMotionWithin(a, a, 1920, 1080, 0.0));
  EXPECT_TRUE(ScreenMotionWithin(a, b, 1920, 1080, 1.0));
  EXPECT_FALSE(ScreenMotionWithin(a, b, 1920, 1080, 0.5));
  EXPECT_NEAR(MaxScreenMotion(a, b, 1920, 1080), 0.96, 1e-9);
  EXPECT_EQ(MaxScreenMotion(a, a, 1920, 1080), 0.0);

  Matrix4 behind = IdentityMatrix();
  behind[15] = -1;  // w = -1 at every sample
  Matrix4 behind_moved = behind;
  // In front of the camera this shift would be 0.5 / 2 × 1920 = 480 pixels. Samples with negative
  // w are left out, and when none remain the motion is 0 and within the limit.
  behind_moved[3] = 0.5;
  EXPECT_TRUE(ScreenMotionWithin(behind, behind_moved, 1920, 1080, 0.1));
  EXPECT_EQ(MaxScreenMotion(behind, behind_moved, 1920, 1080), 0.0);
}

}  // namespace
}  // namespace dudovu_z_orovorad
