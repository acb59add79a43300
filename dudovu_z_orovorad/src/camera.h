#pragma once
// Camera analysis of the main view: finding a perspective world-view-projection among a draw's
// vertex-shader float constants, the vote of the main view's draws for the camera's motion from
// the last frame to this one, comparing two reprojections in screen pixels, and reading the
// near and far planes and the vertical field of view off a projection.
//
// Matrices are 4x4 doubles, row-major ([i][j] at 4 * i + j), applied as matrix times column
// vector unless a function says otherwise. A reprojection maps a clip position of this frame to
// the clip position of the same point in the last frame.

#include <array>
#include <cstdint>
#include <vector>

namespace dudovu_z_orovorad {

using Matrix4 = std::array<double, 16>;

Matrix4 IdentityMatrix();
// a × b.
Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b);
Matrix4 TransposeMatrix(const Matrix4& m);

struct ProjectionPosition {
  bool found = false;
  uint32_t position = 0;  // list position of the matrix's first register
  bool transposed = false;
};

// Looks through a draw's float constants (`values` holds four floats per list position,
// `registers` the register numbers) for four consecutive registers holding a perspective
// projection, one row per register first, then one column per register.
ProjectionPosition FindProjectionMatrix(const float* values, const uint8_t* registers,
                                        uint32_t count);
// The matrix held at list position `position` (rows, or columns when transposed).
Matrix4 MatrixFromConstants(const float* values, uint32_t position, bool transposed);
// Gauss-Jordan with partial pivoting (the first row of the largest magnitude); false for a
// singular matrix: one whose pivot is not above 1e-12 times its largest element.
bool InvertMatrix(const Matrix4& m, Matrix4* inverse);
// The same with a fixed bound: singular when a pivot's magnitude is below `min_pivot`.
bool InvertMatrixAbsolute(const Matrix4& m, double min_pivot, Matrix4* inverse);

// The result the renderer core took at the upscale point, held for the kept motion draws.
struct CameraVoteResult {
  bool found = false;
  Matrix4 matrix = {};
  uint32_t votes = 0;
  uint32_t draws = 0;
};

class CameraVote {
 public:
  static constexpr uint32_t kMaxCandidates = 16;

  struct Candidate {
    Matrix4 key;  // the reprojection that created it
    Matrix4 sum;  // every reprojection counted for it
    uint32_t votes = 0;
  };

  // The reprojection a draw with these matrices implies (valid until the next call), counted
  // for the candidate it matches; null when this frame's matrix is singular.
  const Matrix4* Vote(const Matrix4& this_frame, const Matrix4& last_frame);
  // Whether a candidate won; its average reprojection, its votes and the draws counted.
  bool Result(Matrix4* matrix, uint32_t* votes, uint32_t* draws) const;
  // Starts a new frame's vote.
  void Clear();

  const std::vector<Candidate>& candidates() const { return candidates_; }
  uint32_t draws() const { return draws_; }
  // Matrix inversions done so far (each new pair costs one).
  uint64_t inversions() const { return inversions_; }

  CameraVoteResult stored;

 private:
  std::vector<Candidate> candidates_;
  uint32_t draws_ = 0;
  bool last_pair_valid_ = false;
  Matrix4 last_this_ = {};
  Matrix4 last_last_ = {};
  int32_t last_candidate_ = -1;
  bool last_result_valid_ = false;
  Matrix4 last_result_ = {};
  uint64_t inversions_ = 0;
};

// Whether A and B move 15 sample points of the screen to within `limit` pixels of each other.
bool ScreenMotionWithin(const Matrix4& a, const Matrix4& b, double width, double height,
                        double limit);
// The largest distance in pixels between A's and B's images of 45 sample points (0 when every
// point lies behind a camera).
double MaxScreenMotion(const Matrix4& a, const Matrix4& b, double width, double height);

// Near, far and the vertical field of view (radians) of a camera matrix of 16 floats applied as
// position times matrix; the outputs are left as they are when the matrix does not tell them.
void ProjectionNearFarFov(const float* matrix, float* near_z, float* far_z, float* fov);

}  // namespace dudovu_z_orovorad
