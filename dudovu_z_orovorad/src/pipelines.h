#pragma once
// Game pipelines. The key: the state of one draw condensed into 96 bytes, hashed with XXH3-64
// over all of them and compared bytewise (the pipeline files carry the same bytes with the two
// host shader slots zero). The pipeline cache: one Diligent-style graphics pipeline per key,
// created without waiting and polled until it is ready, under one shared resource signature
// ("DudovuZOrovorad game pipelines") for every pipeline whose shaders fit it, with the
// variables each draw fills and the binding sets of the textures it draws with.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/device.h"

// Options read when a pipeline cache is initialised (the shader cache reads the second too).
std::atomic<bool>& FLAGS_dudovu_z_orovorad_binding_cache_storage_();
std::atomic<bool>& FLAGS_dudovu_z_orovorad_resource_signature_storage_();

namespace rex::graphics {
class SpirvShader;
}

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

  // The host shader slots, as the shader cache returns the shaders (null: none).
  void SetShaders(gfx::Shader* vertex, gfx::Shader* pixel) {
    vertex_shader = reinterpret_cast<uintptr_t>(vertex);
    pixel_shader = reinterpret_cast<uintptr_t>(pixel);
  }
  gfx::Shader* VertexHostShader() const {
    return reinterpret_cast<gfx::Shader*>(static_cast<uintptr_t>(vertex_shader));
  }
  gfx::Shader* PixelHostShader() const {
    return reinterpret_cast<gfx::Shader*>(static_cast<uintptr_t>(pixel_shader));
  }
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

struct PipelineKeyHasher {
  size_t operator()(const PipelineKey& key) const { return size_t(PipelineKeyHash(key)); }
};

// True when the device can both sample and depth-test D24_UNORM_S8_UINT.
bool SupportsD24S8(const gfx::RenderDevice& device);

class PipelineCache {
 public:
  // The buffers every game pipeline binds (any may be null; the preparation tool has none).
  // The guest memory is one buffer view per storage block of the translated shaders.
  struct Buffers {
    std::vector<gfx::DeviceObject*> shared_memory;
    gfx::DeviceObject* system_constants = nullptr;
    gfx::DeviceObject* bool_loop_constants = nullptr;
    gfx::DeviceObject* fetch_constants = nullptr;
    gfx::DeviceObject* motion_constants = nullptr;
  };

  struct Timing {
    uint64_t count = 0;
    double total_ms = 0.0;
    double longest_ms = 0.0;
  };

  // One set of textures and samplers a pipeline draws with, written once into a binding.
  struct BindingSet {
    std::shared_ptr<gfx::ShaderResourceBinding> binding;
    std::vector<gfx::DeviceObject*> resources;  // the key
    std::vector<gfx::DeviceObject*> textures;   // the texture views the binding holds
    uint64_t last_used_frame = 0;
  };

  // Per stage: 0 vertex, 1 pixel.
  template <typename T>
  using PerStage = std::array<std::vector<T>, 2>;

  struct Pipeline {
    std::shared_ptr<gfx::PipelineState> state;
    bool ready = false;
    bool failed = false;
    rex::graphics::SpirvShader* vertex_shader = nullptr;
    rex::graphics::SpirvShader* pixel_shader = nullptr;  // null: none
    std::shared_ptr<gfx::ShaderResourceBinding> binding;
    PerStage<gfx::ShaderResourceVariable*> texture_variables;
    PerStage<gfx::ShaderResourceVariable*> sampler_variables;
    // What the draw last set into each variable of the pipeline's own binding.
    PerStage<gfx::DeviceObject*> last_textures;
    PerStage<gfx::DeviceObject*> last_samplers;
    uint64_t last_drawn_frame = 0;
    bool textures_bound = false;
    std::shared_ptr<gfx::Buffer> vertex_float_constants;
    std::shared_ptr<gfx::Buffer> pixel_float_constants;
    bool on_signature = false;
    bool motion = false;
    std::shared_ptr<gfx::Buffer> vertex_float_constants_previous;  // motion pipelines
    bool uses_binding_sets = false;
    PerStage<uint32_t> texture_variable_indices;  // 0xFFFFFFFF: no variable
    PerStage<uint32_t> sampler_variable_indices;
    std::unordered_multimap<uint64_t, std::unique_ptr<BindingSet>> binding_sets{8};
    BindingSet* last_binding_set = nullptr;
    std::string name;
  };

  // What a texture release pass let go of.
  struct Released {
    uint32_t pipelines = 0;
    uint32_t binding_sets = 0;
    uint32_t textures = 0;  // of those, the ones nothing holds any more
    uint64_t bytes = 0;
  };

  PipelineCache() = default;
  ~PipelineCache();
  PipelineCache(const PipelineCache&) = delete;
  PipelineCache& operator=(const PipelineCache&) = delete;

  // Keeps the device, the buffers and the pipeline-library mode, reads the two options and
  // makes the shared resource signature when it is on. `shared_memory_blocks` is the number of
  // storage blocks the translated shaders declare for the guest memory. Called once.
  void Initialize(gfx::RenderDevice* device, const Buffers& buffers, bool pipeline_libraries,
                  uint32_t shared_memory_blocks = 1);
  // Every pipeline created from now on goes through this pipeline state cache (not owned).
  void set_state_cache(gfx::PipelineStateCache* cache) { state_cache_ = cache; }

  // The pipeline of the key (its host shader slots filled), made now or earlier; null when its
  // creation failed, now or earlier. `created` is set only when this call made it.
  Pipeline* Get(const PipelineKey& key, rex::graphics::SpirvShader* vertex_shader,
                rex::graphics::SpirvShader* pixel_shader, bool* created, bool motion);
  // True once the pipeline can draw (its variables set up); false while it compiles and for
  // good once it failed.
  bool Ready(Pipeline* pipeline);
  // A host shader fits the signature unless a resource still has the translator's own name.
  static bool FitsSignature(const gfx::Shader* shader);
  // "xe_vs_t3", "xe_ps_s0": a texture or sampler of the signature by stage and index.
  static std::string SignatureBindingName(uint32_t stage, bool texture, uint32_t index);
  // The translator's names of a texture and a sampler binding word.
  static std::string TextureVariableName(uint32_t word);
  static std::string SamplerVariableName(uint32_t word);

  // Binding sets: the set of the pipeline for the resource list (texture views then samplers,
  // vertex stage first, in the order of the variable indices), made when new; null when no
  // binding could be made.
  BindingSet* GetBinding(Pipeline* pipeline, const std::vector<gfx::DeviceObject*>& resources,
                         uint64_t frame, bool* created);
  // Drops the sets not used for `frames` frames; returns how many.
  uint32_t DropBindings(uint64_t frame, uint64_t frames);
  // Drops the sets and lets the pipelines that have not drawn for `frames` frames let go of the
  // textures bound into their own binding.
  Released ReleaseTextures(uint64_t frame, uint64_t frames);

  gfx::ResourceSignature* signature() const { return signature_.get(); }
  bool binding_sets_on() const { return binding_sets_on_; }
  bool pipeline_libraries() const { return pipeline_libraries_; }
  size_t size() const { return pipelines_.size(); }
  uint32_t live_binding_sets() const { return live_binding_sets_; }
  uint32_t TakeBindingVariableWrites() {
    const uint32_t writes = binding_variable_writes_;
    binding_variable_writes_ = 0;
    return writes;
  }
  uint32_t on_signature_count() const { return on_signature_; }
  uint32_t own_layout_count() const { return own_layout_; }
  Timing TakeTiming() {
    const Timing taken = timing_;
    timing_ = Timing();
    return taken;
  }
  // Whether the key was asked for (its creation may have failed).
  bool Known(const PipelineKey& key) const { return pipelines_.count(key) != 0; }

 private:
  void SetStaticBuffers(
      const std::function<gfx::ShaderResourceVariable*(gfx::ShaderType, const char*)>& find,
      gfx::ShaderType stage);
  uint64_t PixelHash(const Pipeline& pipeline) const;

  gfx::RenderDevice* device_ = nullptr;
  gfx::PipelineStateCache* state_cache_ = nullptr;
  Buffers buffers_;
  uint32_t shared_memory_blocks_ = 1;
  std::shared_ptr<gfx::ResourceSignature> signature_;
  bool binding_sets_on_ = true;
  bool pipeline_libraries_ = false;
  uint32_t live_binding_sets_ = 0;
  uint32_t binding_variable_writes_ = 0;
  uint32_t on_signature_ = 0;
  uint32_t own_layout_ = 0;
  Timing timing_;
  std::unordered_map<PipelineKey, std::unique_ptr<Pipeline>, PipelineKeyHasher> pipelines_;
};

}  // namespace dudovu_z_orovorad
