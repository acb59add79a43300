#pragma once
// The camera vote of the main view's draws: each draw offers its world-view-projection, and the
// matrix offered most wins. This build's draws offer nothing, so no vote has a winner.

#include <cstdint>

namespace dudovu_z_orovorad {

struct CameraVoteResult {
  bool found = false;
  float matrix[16] = {};
  uint32_t offers = 0;
  uint32_t votes = 0;
};

class CameraVote {
 public:
  // Closes the current vote; true with the winner when a candidate won.
  bool Result(float* matrix, uint32_t* offers, uint32_t* votes) {
    (void)matrix, (void)offers, (void)votes;
    return false;
  }
  void Clear() {}

  CameraVoteResult stored;  // the last closed vote's result
};

}  // namespace dudovu_z_orovorad
