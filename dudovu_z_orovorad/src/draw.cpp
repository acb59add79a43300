#include "dudovu_z_orovorad/src/draw.h"

#include <utility>

#include "dudovu_z_orovorad/src/renderer_options.h"
#include "platform/runtime/cvar.h"
#include "sdk/src/graphics/register_file.h"

std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_draw_log_storage_() {
  static std::atomic<int32_t> value{0};
  return value;
}
std::string& FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_() {
  static std::string value = "auto";
  return value;
}

namespace dudovu_z_orovorad {

namespace {

namespace reg = rex::graphics::reg;

const rex::cvar::FlagRegistrar g_draw_log_flag{renderer::OptionEntry(
    "dudovu_z_orovorad_draw_log", rex::cvar::kTypeInt32,
    "Bring-up: log the first N draws DudovuZOrovorad processes (primitive, indices, shaders)",
    [](std::string_view text) {
      return renderer::ParseInt32Option(text, FLAGS_dudovu_z_orovorad_draw_log_storage_());
    },
    [] {
      return renderer::FormatInt32Option(
          FLAGS_dudovu_z_orovorad_draw_log_storage_().load(std::memory_order_relaxed));
    },
    "0")};

const rex::cvar::FlagRegistrar g_alpha_to_coverage_flag{renderer::OptionEntry(
    "dudovu_z_orovorad_alpha_to_coverage", rex::cvar::kTypeString,
    "Alpha to coverage on targets without MSAA (D69, D114): auto (blend on surfaces the game "
    "draws with MSAA, dither on those it draws at 1x), blend (the color blended by its alpha, "
    "depth written where the alpha is at least 0.5: close to the game's MSAA) or dither (the "
    "shader's 2x2 pattern, as on the console without MSAA)",
    [](std::string_view text) {
      FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_().assign(text);
      return true;
    },
    [] { return FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_(); }, "auto")};

// Sets registers for the length of a draw and puts the old values back however it ends, the
// last set first.
class RegisterOverride {
 public:
  explicit RegisterOverride(uint32_t* registers) : registers_(registers) {}
  ~RegisterOverride() {
    while (count_ > 0) {
      --count_;
      registers_[saved_[count_].first] = saved_[count_].second;
    }
  }
  RegisterOverride(const RegisterOverride&) = delete;
  RegisterOverride& operator=(const RegisterOverride&) = delete;
  void Set(uint32_t index, uint32_t value) {
    saved_[count_++] = {index, registers_[index]};
    registers_[index] = value;
  }

 private:
  uint32_t* registers_;
  std::pair<uint32_t, uint32_t> saved_[4];
  size_t count_ = 0;
};

}  // namespace

AlphaToCoverageMode ParseAlphaToCoverage(std::string_view text) {
  AlphaToCoverageMode mode;
  mode.blend[0] = text != "dither";
  mode.blend[1] = text == "blend";
  mode.description = mode.blend[1]   ? "blended by alpha, depth where alpha >= 0.5 (D69)"
                     : mode.blend[0] ? "blended by alpha on surfaces with MSAA in the game (D69), "
                                       "the shader's 2x2 dither at 1x as on the console (D114)"
                                     : "the shader's 2x2 dither, as at 1x on the console";
  return mode;
}

bool DrawPath::Initialize(gfx::RenderDevice* render_device, uint32_t* registers,
                          rex::memory::Memory* memory, ResolvedTextures* resolved,
                          const float* scale, const std::filesystem::path& storage_folder) {
  (void)render_device, (void)memory, (void)resolved, (void)scale, (void)storage_folder;
  registers_ = registers;
  return false;
}

void DrawPath::Draw(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                    std::span<const Copy> copies, HostTarget* const* targets, bool tiled) {
  ++stats_.draw_calls;
  if (!registers_) return;
  RegisterOverride override(registers_);
  // The host targets carry their own sample counts: within the draw the guest surface is 1x.
  override.Set(reg::RB_SURFACE_INFO, registers_[reg::RB_SURFACE_INFO] & ~(3u << 16));
  if (tiled) {
    // The renderer draws a tiled pass once over the whole target.
    override.Set(reg::PA_SC_WINDOW_OFFSET, 0);
    override.Set(reg::PA_SC_WINDOW_SCISSOR_TL,
                 registers_[reg::PA_SC_WINDOW_SCISSOR_TL] & 0x80000000u);
    override.Set(reg::PA_SC_WINDOW_SCISSOR_BR, 0x20002000u);
  }
  if (DrawInternal(vertex, pixel, copies, targets)) ++stats_.drawn;
}

bool DrawPath::DrawInternal(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                            std::span<const Copy> copies, HostTarget* const* targets) {
  (void)vertex, (void)pixel, (void)copies, (void)targets;
  return false;
}

void DrawPath::CollectUploadRanges(const StateTracker::Program& vertex, const uint32_t* registers,
                                   std::vector<GuestRange>& ranges) {
  (void)vertex, (void)registers, (void)ranges;
}

void DrawPath::UploadAhead(const std::vector<GuestRange>& ranges, uint32_t draws) {
  (void)ranges, (void)draws;
}

void DrawPath::DrawKeptMotionDraws(gfx::DeviceContext* context, gfx::TextureView* depth_view) {
  (void)context, (void)depth_view;
}

DrawFrameStats DrawPath::TakeFrameStats() { return std::exchange(stats_, DrawFrameStats{}); }

uint32_t DrawPath::TakeSampledResolve() {
  const uint32_t address = sampled_resolve_;
  sampled_resolve_ = 0;
  return address;
}

}  // namespace dudovu_z_orovorad
