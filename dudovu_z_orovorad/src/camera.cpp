/*
 * Finds a perspective matrix among shader constants, turns matrix pairs from two frames into
 * reprojections, and measures how far two reprojections differ on screen. The position from
 * FindProjectionMatrix goes to MatrixFromConstants, which yields the row-major form the matrix
 * functions expect. CameraVote multiplies last frame's matrix by the inverse of this frame's,
 * groups near-equal results, and reports the average of the largest group; Clear separates one
 * frame's vote from the next. Several tests are written as negated comparisons so that NaN is
 * rejected.
 */
#include "dudovu_z_orovorad/src/camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dudovu_z_orovorad {

namespace {

struct Vec3 {
  double x, y, z;
};

double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The test for a perspective matrix whose first three entries of rows x, y, z, w are given: the
// depth row z is the perspective row w scaled by about 1 (far / (far - near)).
bool LooksPerspective(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& w) {
  const double ww = Dot(w, w);
  // An affine matrix has the w row (0, 0, 0, 1), whose first three entries are zero, so it fails
  // here.
  if (!(ww > 1e-8) || !(Dot(x, x) > 1e-8) || !(Dot(y, y) > 1e-8)) return false;
  // k is the multiple of w that fits z best. Near 1 and far 101 give 1.01, which passes; near 1
  // and far 3 give 1.5, which does not. The remainder may reach 5 percent of w's length, as 0.0025
  // is 0.05 squared.
  const double k = Dot(z, w) / ww;
  if (!(k > 0.8 && k < 1.25)) return false;
  const Vec3 d{z.x - k * w.x, z.y - k * w.y, z.z - k * w.z};
  return Dot(d, d) <= 0.0025 * ww;
}

struct Clip {
  double x, y, z, w;
};

Clip Apply(const Matrix4& m, double x, double y, double z) {
  return {m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7],
          m[8] * x + m[9] * y + m[10] * z + m[11], m[12] * x + m[13] * y + m[14] * z + m[15]};
}

// The squared pixel distance between A's and B's images of a point; false when the point lies
// behind either camera.
bool PointMotion(const Matrix4& a, const Matrix4& b, double x, double y, double z, double width,
                 double height, double* squared) {
  const Clip pa = Apply(a, x, y, z);
  const Clip pb = Apply(b, x, y, z);
  if (!(pa.w > 1e-9) || !(pb.w > 1e-9)) return false;
  // Normalised coordinates span 2 units across the screen, hence the half: a difference of 0.01 at
  // width 1920 is 9.6 pixels.
  const double dx = (pa.x / pa.w - pb.x / pb.w) * 0.5 * width;
  const double dy = (pa.y / pa.w - pb.y / pb.w) * 0.5 * height;
  *squared = dx * dx + dy * dy;
  return true;
}

}  // namespace

Matrix4 IdentityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b) {
  Matrix4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
      r[4 * i + j] = sum;
    }
  }
  return r;
}

Matrix4 TransposeMatrix(const Matrix4& m) {
  Matrix4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r[4 * i + j] = m[4 * j + i];
  }
  return r;
}

ProjectionPosition FindProjectionMatrix(const float* values, const uint8_t* registers,
                                        uint32_t count) {
  for (uint32_t p = 0; p + 4 <= count; ++p) {
    // Comparing first and last is enough for an ascending list without repeats: 8, 9, 10, 11
    // passes, 8, 9, 10, 12 does not.
    if (uint32_t(registers[p]) + 3 != uint32_t(registers[p + 3])) continue;
    const float* v = values + 4 * static_cast<size_t>(p);
    auto row = [v](int r) { return Vec3{v[4 * r], v[4 * r + 1], v[4 * r + 2]}; };
    if (LooksPerspective(row(0), row(1), row(2), row(3))) return {true, p, false};
    // One column per register: row j of the matrix is component j of the four values.
    auto column_row = [v](int j) { return Vec3{v[j], v[4 + j], v[8 + j]}; };
    if (LooksPerspective(column_row(0), column_row(1), column_row(2), column_row(3))) {
      return {true, p, true};
    }
  }
  return {};
}

Matrix4 MatrixFromConstants(const float* values, uint32_t position, bool transposed) {
  const float* v = values + 4 * static_cast<size_t>(position);
  Matrix4 m{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) m[4 * i + j] = transposed ? v[4 * j + i] : v[4 * i + j];
  }
  return m;
}

// Gauss-Jordan on [m | identity]; a pivot fails when `fails(magnitude)` holds.
template <typename Fails>
bool GaussJordan(const Matrix4& m, Fails fails, Matrix4* inverse) {
  double a[4][8];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      a[i][j] = m[4 * i + j];
      a[i][4 + j] = i == j ? 1.0 : 0.0;
    }
  }
  // Each pass clears column c above the pivot as well as below, so no back-substitution is needed
  // and the right half ends up as the inverse. The output is written only on success.
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    double best = std::fabs(a[c][c]);
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(a[r][c]) > best) best = std::fabs(a[r][c]), pivot = r;
    }
    if (fails(best)) return false;
    if (pivot != c) std::swap(a[pivot], a[c]);
    const double divisor = a[c][c];
    for (double& e : a[c]) e /= divisor;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      if (f == 0) continue;
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) (*inverse)[4 * i + j] = a[i][4 + j];
  }
  return true;
}

bool InvertMatrix(const Matrix4& m, Matrix4* inverse) {
  double scale = 0;
  for (double e : m) scale = std::max(scale, std::fabs(e));
  if (!(scale > 0)) return false;
  // Relative to the largest element, so scaling the whole matrix does not change the verdict; a
  // largest element of 500 gives 5e-10.
  const double tolerance = 1e-12 * scale;
  return GaussJordan(
      m, [tolerance](double pivot) { return !(pivot > tolerance); }, inverse);
}

bool InvertMatrixAbsolute(const Matrix4& m, double min_pivot, Matrix4* inverse) {
  return GaussJordan(
      m, [min_pivot](double pivot) { return !(pivot >= min_pivot); }, inverse);
}

const Matrix4* CameraVote::Vote(const Matrix4& this_frame, const Matrix4& last_frame) {
  // Element by element with ==, so that any NaN makes the pairs differ.
  if (last_pair_valid_ && this_frame == last_this_ && last_frame == last_last_) {
    // A repeated singular pair is neither inverted again nor counted, whereas a repeated good pair
    // counts as a new draw and a new vote.
    if (!last_result_valid_) return nullptr;
    ++draws_;
    if (last_candidate_ != -1) {
      Candidate& c = candidates_[static_cast<size_t>(last_candidate_)];
      ++c.votes;
      for (int i = 0; i < 16; ++i) c.sum[i] += last_result_[i];
    }
    return &last_result_;
  }
  last_pair_valid_ = true;
  last_this_ = this_frame;
  last_last_ = last_frame;
  last_result_valid_ = false;
  last_candidate_ = -1;

  Matrix4 inverse;
  ++inversions_;
  if (!InvertMatrix(this_frame, &inverse)) return nullptr;
  // The inverse takes this frame's clip position back to the space both matrices start from, and
  // last_frame carries it on. Overall scale means nothing in a projective matrix, so dividing by
  // the last element makes results comparable and fit to be summed.
  Matrix4 r = MultiplyMatrices(last_frame, inverse);
  if (std::fabs(r[15]) > 1e-9) {
    const double d = r[15];
    for (double& e : r) e /= d;
  }
  ++draws_;
  last_result_ = r;
  last_result_valid_ = true;

  for (size_t n = 0; n < candidates_.size(); ++n) {
    Candidate& c = candidates_[n];
    double s = 0;
    // The tolerance is 0.2 percent of the largest element of either matrix. Comparing with the
    // key, not the running average, keeps a candidate from drifting.
    for (int i = 0; i < 16; ++i) s = std::max({s, std::fabs(c.key[i]), std::fabs(r[i])});
    bool match = true;
    if (s != 0) {
      for (int i = 0; i < 16 && match; ++i) match = std::fabs(c.key[i] - r[i]) <= 0.002 * s;
    }
    if (!match) continue;
    ++c.votes;
    for (int i = 0; i < 16; ++i) c.sum[i] += r[i];
    last_candidate_ = static_cast<int32_t>(n);
    return &last_result_;
  }
  // Once the list is full, a new motion still counts in draws_ but gets no vote.
  if (candidates_.size() < kMaxCandidates) {
    candidates_.push_back({r, r, 1});
    last_candidate_ = static_cast<int32_t>(candidates_.size() - 1);
  }
  return &last_result_;
}

bool CameraVote::Result(Matrix4* matrix, uint32_t* votes, uint32_t* draws) const {
  *draws = draws_;
  *votes = 0;
  if (candidates_.empty()) return false;
  const Candidate* winner = &candidates_[0];
  for (const Candidate& c : candidates_) {
    // The strict comparison leaves a tie with the earlier candidate. Votes start at 1, so the
    // average below never divides by zero.
    if (c.votes > winner->votes) winner = &c;
  }
  for (int i = 0; i < 16; ++i) (*matrix)[i] = winner->sum[i] / winner->votes;
  *votes = winner->votes;
  return true;
}

void CameraVote::Clear() {
  candidates_.clear();
  draws_ = 0;
  // Without this, a repeated pair would use last_candidate_ as an index into the emptied list.
  last_pair_valid_ = false;
}

bool ScreenMotionWithin(const Matrix4& a, const Matrix4& b, double width, double height,
                        double limit) {
  // Depth crowds toward 1: with a distant far plane, 0.5 lies at about twice the near distance,
  // 0.99 at 100 times and 0.9999 at 10000 times.
  static constexpr double kDepths[] = {0.5, 0.99, 0.9999};
  static constexpr double kPoints[][2] = {
      {-0.75, -0.75}, {0.75, -0.75}, {0, 0}, {-0.75, 0.75}, {0.75, 0.75}};
  for (double z : kDepths) {
    for (const auto& p : kPoints) {
      double squared;
      if (!PointMotion(a, b, p[0], p[1], z, width, height, &squared)) continue;
      if (squared > limit * limit) return false;
    }
  }
  return true;
}

double MaxScreenMotion(const Matrix4& a, const Matrix4& b, double width, double height) {
  static constexpr double kDepths[] = {0.5, 0.9, 0.99, 0.999, 0.9999};
  static constexpr double kCoordinates[] = {-0.75, 0, 0.75};
  double largest = 0;
  for (double z : kDepths) {
    for (double y : kCoordinates) {
      for (double x : kCoordinates) {
        double squared;
        if (PointMotion(a, b, x, y, z, width, height, &squared)) {
          largest = std::max(largest, std::sqrt(squared));
        }
      }
    }
  }
  return largest;
}

void ProjectionNearFarFov(const float* m, float* near_z, float* far_z, float* fov) {
  // Column j of a position-times-matrix matrix is (m[j], m[4 + j], m[8 + j], m[12 + j]).
  auto column = [m](int j) { return Vec3{m[j], m[4 + j], m[8 + j]}; };
  const Vec3 c1 = column(1), c2 = column(2), c3 = column(3);
  const double s = Dot(c3, c3);
  if (s < 1e-12) return;
  // The y column's length over that of the w column is the cotangent of half the view angle, so
  // equal lengths give 90 degrees.
  const double g = Dot(c1, c1);
  if (g < 1e-12) return;
  const double k = Dot(c2, c3) / s;
  if (std::fabs(k) < 1e-9 || std::fabs(1 - k) < 1e-9) return;
  // Depth before the divide is k * w + h. It is 0 at w = -h / k and equals w at h / (1 - k): k =
  // 1.01 and h = -1.01 give 1 and 101. Reversed depth swaps the two, hence the min and max.
  const double h = static_cast<double>(m[14]) - static_cast<double>(m[15]) * k;
  const double a = -h / k;
  const double b = h / (1 - k);
  const double n = std::min(a, b);
  const double f = std::max(a, b);
  if (!(n > 0) || !(n < f) || !std::isfinite(f)) return;
  *near_z = static_cast<float>(n);
  *far_z = static_cast<float>(f);
  *fov = static_cast<float>(2 * std::atan(std::sqrt(s / g)));
}

}  // namespace dudovu_z_orovorad
