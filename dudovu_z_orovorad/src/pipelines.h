#pragma once
// The key of a game pipeline: the state of one draw condensed into 96 bytes, hashed with
// XXH3-64 over all of them and compared bytewise. The pipeline files carry the same bytes with
// the two host shader slots zero.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace dudovu_z_orovorad {

struct PipelineRecord;

struct PipelineKey {
  static constexpr size_t kSize = 96;

  struct Blend {
    uint8_t enable = 0;
    uint8_t source = 0;
    uint8_t destination = 0;
    uint8_t operation = 0;
    uint8_t source_alpha = 0;
    uint8_t destination_alpha = 0;
    uint8_t alpha_operation = 0;
    uint8_t write_mask = 0;
  };
  // Fail, depth-fail and pass operations, then the comparison function.
  struct Stencil {
    uint8_t fail = 0;
    uint8_t depth_fail = 0;
    uint8_t pass = 0;
    uint8_t function = 0;
  };

  uint64_t vertex_shader = 0;  // host shader handles, meaningful in this run only
  uint64_t pixel_shader = 0;   // 0: no pixel shader
  std::array<uint16_t, 4> color_formats{};
  uint16_t depth_format = 0;
  uint8_t color_target_count = 0;
  uint8_t sample_count = 0;
  uint8_t topology = 0;
  uint8_t cull_mode = 0;
  uint8_t front_counter_clockwise = 0;
  uint8_t wireframe = 0;
  uint8_t depth_clip = 0;
  uint8_t depth_enable = 0;
  uint8_t depth_write = 0;
  uint8_t depth_function = 0;
  uint8_t stencil_enable = 0;
  uint8_t stencil_read_mask = 0;
  uint8_t stencil_write_mask = 0;
  Stencil front_stencil;
  Stencil back_stencil;
  std::array<uint8_t, 5> reserved0{};
  int32_t depth_bias = 0;
  float slope_scaled_depth_bias = 0.0f;
  std::array<Blend, 4> blend{};
  std::array<uint8_t, 4> reserved1{};

  // The 96 bytes, little-endian, reserved bytes zero.
  std::array<uint8_t, kSize> Bytes() const;
  static PipelineKey FromBytes(const uint8_t* bytes);
  // The key of a stored record (its host shader slots zero) and the record's key bytes.
  static PipelineKey FromRecord(const PipelineRecord& record);
  void ToRecord(PipelineRecord& record) const;
};

// On a little-endian host the record's memory is the key's 96 bytes, so lookups hash and
// compare it in place (the pipeline files still write it field by field).
static_assert(sizeof(PipelineKey) == PipelineKey::kSize);
static_assert(offsetof(PipelineKey, depth_format) == 24 &&
              offsetof(PipelineKey, front_stencil) == 39 &&
              offsetof(PipelineKey, depth_bias) == 52 && offsetof(PipelineKey, blend) == 60 &&
              offsetof(PipelineKey, reserved1) == 92);
static_assert(std::endian::native == std::endian::little);

// XXH3-64 (seed 0) of the key's 96 bytes.
uint64_t PipelineKeyHash(const PipelineKey& key);
bool operator==(const PipelineKey& a, const PipelineKey& b);  // bytewise

}  // namespace dudovu_z_orovorad
