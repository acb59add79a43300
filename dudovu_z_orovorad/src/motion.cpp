/*
 * Matches each draw with one of the previous frame's by key and constants, using two frame records
 * that swap roles at every frame end. A lookup appends the draw to the current record and searches
 * the sorted index of the other. It also leaves in ranges_ the list positions that
 * StableConstantsMatch compares, so that check must come before the next lookup. EndFrame works
 * out the shared registers from the frame just drawn; lookups therefore use a mask from earlier
 * frames.
 */
#include "dudovu_z_orovorad/src/motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace {

// The shared-register lines of the whole process; only the renderer's thread touches it.
uint32_t& SharedLineCount() {
  static uint32_t count = 0;
  return count;
}

constexpr size_t kRegisterBytes = 16;

}  // namespace

uint32_t ObjectMotion::SharedLinesLogged() { return SharedLineCount(); }

const float* ObjectMotion::FindPreviousConstants(uint64_t key, const float* values,
                                                 const uint8_t* registers, uint32_t count,
                                                 const float** previous) {
  *previous = nullptr;
  ++draws_;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t r = registers[i];
    const float* v = values + 4 * static_cast<size_t>(i);
    if (uses_[r] == 0) {
      std::memcpy(first_values_[r], v, kRegisterBytes);
    } else if (!varying_[r] && std::memcmp(first_values_[r], v, kRegisterBytes) != 0) {
      varying_[r] = true;
    }
    ++uses_[r];
  }
  FrameRecord& now = frames_[current_];
  // An offset is kept, not a pointer, because the store may move as it grows.
  const uint32_t offset = static_cast<uint32_t>(now.constants.size() * sizeof(float));
  now.constants.insert(now.constants.end(), values, values + 4 * static_cast<size_t>(count));
  now.draws.push_back({key, offset, count});

  const FrameRecord& last = frames_[1 - current_];
  auto first = std::lower_bound(last.index.begin(), last.index.end(), key,
                                [](const KeyEntry& e, uint64_t k) { return e.key < k; });
  if (first == last.index.end() || first->key != key) return nullptr;
  auto end = first;
  while (end != last.index.end() && end->key == key) ++end;
  ++matched;

  // Neighbouring per-object positions join into one range: with four registers and the third
  // shared, the ranges are [0, 2) and [3, 4).
  ranges_.clear();
  for (uint32_t j = 0; j < count; ++j) {
    if (shared_[registers[j]]) continue;
    if (!ranges_.empty() && ranges_.back().end == j) {
      ranges_.back().end = j + 1;
    } else {
      ranges_.push_back({j, j + 1});
    }
  }

  auto constants_of = [&last](const DrawEntry& d) {
    return last.constants.data() + d.offset / sizeof(float);
  };
  const bool single = end - first == 1;
  const float* best = nullptr;
  float best_distance = 0;
  for (auto it = first; it != end; ++it) {
    const DrawEntry& d = last.draws[it->position];
    if (d.count != count) continue;
    const float* candidate = constants_of(d);
    if (ranges_.empty()) {
      // Every register is shared: the first candidate of the count is this draw, unmoved.
      *previous = candidate;
      return nullptr;
    }
    bool equal = true;
    for (const Range& range : ranges_) {
      const size_t at = 4 * static_cast<size_t>(range.first);
      if (std::memcmp(candidate + at, values + at, (range.end - range.first) * kRegisterBytes)) {
        equal = false;
        break;
      }
    }
    if (equal) {
      *previous = candidate;
      return nullptr;
    }
    // A lone candidate needs no distance; it is taken as moved however far its values are.
    if (single) {
      *previous = candidate;
      ++moved;
      return candidate;
    }
    float distance = 0;
    for (const Range& range : ranges_) {
      for (size_t n = 4 * static_cast<size_t>(range.first); n < 4 * static_cast<size_t>(range.end);
           ++n) {
        const float term = std::fabs(candidate[n] - values[n]);
        // A NaN would spoil the distance comparisons, so terms that are not finite count as 1e30;
        // even 1024 such terms sum to about 1e33, within float range.
        distance += std::isfinite(term) ? std::min(term, 1e30f) : 1e30f;
      }
    }
    if (!best || distance < best_distance) best = candidate, best_distance = distance;
  }
  if (!best) return nullptr;
  *previous = best;
  ++moved;
  return best;
}

bool ObjectMotion::StableConstantsMatch(const float* values, const float* previous,
                                        uint32_t window_first, uint32_t window_end) const {
  auto same = [values, previous](uint32_t b, uint32_t e) {
    if (b >= e) return true;
    const size_t at = 4 * static_cast<size_t>(b);
    return std::memcmp(values + at, previous + at, (e - b) * kRegisterBytes) == 0;
  };
  for (const Range& range : ranges_) {
    // Cuts the window out of the range: [2, 10) with window [4, 6) leaves [2, 4) and [6, 10); an
    // empty piece counts as equal.
    if (!same(range.first, std::min(range.end, window_first))) return false;
    if (!same(std::max(range.first, window_end), range.end)) return false;
  }
  return true;
}

void ObjectMotion::EndFrame() {
  // A frame without draws leaves the shared mask as it was.
  if (draws_ > 0) {
    std::bitset<kRegisters> mask;
    for (uint32_t r = 0; r < kRegisters; ++r) {
      // Shared means one value all frame, at least two uses, and as many uses as half the draws or
      // more: of 100 draws, 50 are enough.
      mask[r] = !varying_[r] && uses_[r] >= 2 && uint64_t(uses_[r]) * 2 >= draws_;
    }
    if (mask != shared_) {
      uint32_t& lines = SharedLineCount();
      if (lines < kMaxSharedLines) {
        ++lines;
        std::string list;
        for (uint32_t r = 0; r < kRegisters; ++r) {
          if (mask[r]) list += " c" + std::to_string(r);
        }
        rex::LogInfo(rex::CoreLogCategory(),
                     "[dudovu_z_orovorad] object motion: the registers the main view shares:{}",
                     list);
      }
      shared_ = mask;
    }
  }
  std::fill(std::begin(uses_), std::end(uses_), 0u);
  varying_.reset();
  draws_ = 0;

  FrameRecord& now = frames_[current_];
  now.index.clear();
  now.index.reserve(now.draws.size());
  for (uint32_t i = 0; i < now.draws.size(); ++i) now.index.push_back({now.draws[i].key, i});
  std::sort(now.index.begin(), now.index.end(), [](const KeyEntry& a, const KeyEntry& b) {
    return a.key != b.key ? a.key < b.key : a.position < b.position;
  });
  // The frame just closed becomes the last one, and the record before it is emptied, which ends
  // the life of the pointers this frame's lookups returned.
  current_ = 1 - current_;
  FrameRecord& next = frames_[current_];
  next.draws.clear();
  next.constants.clear();
  next.index.clear();
}

}  // namespace dudovu_z_orovorad
