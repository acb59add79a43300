// The record executor: each record the ring carries, in order, against the Vulkan device; the
// present and frame end with the statistics report; and the frame functions that choose host
// targets, clear parts of them, resolve into textures, upscale the 3D view and compose the
// front buffer into the window.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <xxhash.h>

#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "sdk/src/graphics/register_file.h"

namespace dudovu_z_orovorad::renderer {

namespace {

namespace reg = rex::graphics::reg;
constexpr auto kTransition = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Dereferences the profile without a check. Execute returns before running a record when no
// profile is set, and that test is what keeps this valid for the functions it reaches.
const Profile& TheProfile() { return *CurrentSettings().profile; }
uint32_t OutputWidth() { return TheProfile().output_width; }
uint32_t OutputHeight() { return TheProfile().output_height; }

gfx::DeviceContext* Context() { return Objects().device->context.get(); }

// Called after blits, clears, upscaling and releases, which use the context or its textures
// outside the draw path. Before the first draw there is no draw path, so there is nothing to
// reset.
void ResetBindings() {
  if (Objects().draw_path) Objects().draw_path->ResetTextureBindings();
}

// The stamp is an order, not a time: it comes from one counter shared by the targets, so comparing
// two stamps tells which target was written later. ResolveInto and CarryColorIntoDepth depend on
// that, so code that writes a target's pixels has to come through here.
void NoteWrite(HostTarget* target) {
  if (target) target->last_write = ++Executor().write_sequence;
}

// Turns a target's flags back into the variant it was requested with, so that a lookup for another
// surface at the same place can ask for the same scale. TargetFor never picks shadow together with
// native, so the order of those two tests does not matter.
uint8_t VariantOf(const HostTarget& t) {
  return t.reduced  ? kTargetReduced
         : t.shadow ? kTargetShadow
         : t.native ? kTargetNative
                    : kTargetNormal;
}

// Rounds to the nearest whole number, with halves going up: 101 at scale 0.5 gives 50.5 and
// becomes 51. Callers scale both edges of a rectangle and subtract, instead of scaling its size,
// so that rectangles sharing a guest edge also share the host edge.
int32_t Scaled(int64_t v, float scale) {
  return static_cast<int32_t>(std::floor(static_cast<double>(v) * scale + 0.5));
}

// The tiled pass's size rule: a surface drawn in a tiled pass is at least the pass's extent.
GuestSurface Tiled(GuestSurface s) {
  const ExecutorState& e = Executor();
  // An address of zero means that no surface is bound. It stays untouched here, so that TargetFor
  // still returns null for it. During a pass with extent 1280x720, a bound 1280x256 surface is
  // looked up as 1280x720.
  if (e.tiled && s.address != 0) {
    s.width = std::max(s.width, e.tile_extent[0]);
    s.height = std::max(s.height, e.tile_extent[1]);
  }
  return s;
}

// {left, top, width, height} of a record's rectangle words, or the whole surface.
void RecordRect(bool has_rect, const uint32_t* words, uint32_t width, uint32_t height,
                int32_t* out) {
  if (has_rect) {
    // The words are left, top, right and bottom, read as signed numbers: 10, 20, 110, 70 becomes
    // {10, 20, 100, 50}. An inverted rectangle gets a size of zero, not a negative one.
    const int32_t l = static_cast<int32_t>(words[0]);
    const int32_t t = static_cast<int32_t>(words[1]);
    out[0] = l;
    out[1] = t;
    out[2] = std::max(static_cast<int32_t>(words[2]) - l, 0);
    out[3] = std::max(static_cast<int32_t>(words[3]) - t, 0);
  } else {
    out[0] = out[1] = 0;
    out[2] = static_cast<int32_t>(width);
    out[3] = static_cast<int32_t>(height);
  }
}

// Keeps address bits 12 to 28 and adds one 4 KB page for words from 0xE0000000 up: 0xA0001006
// gives 0x1000, but 0xE0001006 gives 0x2000. Resolves store their textures under this value and
// ComposeFrame looks the front buffer up by it, so both must use the same function.
uint32_t FetchAddress(uint32_t word1) {
  return (word1 & 0x1FFFF000u) + (word1 >= 0xE0000000u ? 0x1000u : 0u);
}

// --- Draw ---

bool EnsureDrawPath() {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  if (s.draw_path) return true;
  if (e.draw_path_failed) return false;
  rex::system::KernelState* kernel = rex::system::kernel_state();
  if (kernel && kernel->memory()) {
    std::filesystem::path storage;
    // The path stays empty when there is no cache root or the flag is off, and Initialize is given
    // that empty path. Otherwise each title gets a directory named by its id in eight hex digits,
    // for example 00001234 for id 0x1234.
    if (!s.cache_root.empty() &&
        FLAGS_dudovu_z_orovorad_pipeline_storage_storage_().load(std::memory_order_relaxed)) {
      storage = s.cache_root / "dudovu_z_orovorad" / fmt::format("{:08X}", kernel->title_id());
    }
    std::unique_ptr<DrawPath> draw_path = MakeDrawPath();
    if (draw_path->Initialize(*s.device, s.registers.data(), kernel->memory(), &s.resolved,
                              CurrentSettings().render_scale, storage)) {
      draw_path->upload_ahead_hook = [] { UploadAheadQueued(); };
      const Profile& profile = TheProfile();
      if (profile.texture_size_constants) {
        draw_path->texture_size_constants = {profile.texture_size_constants,
                                             profile.texture_size_constant_count};
      }
      // Published last, after initialization, the hook and the profile's constants. Other
      // functions take a non-null draw_path to mean that it is ready for use.
      s.draw_path = std::move(draw_path);
      return true;
    }
  }
  rex::LogError(rex::CoreLogCategory(),
                "[dudovu_z_orovorad] could not set up the draw path; draws are skipped");
  e.draw_path_failed = true;
  return false;
}

// Records the 2D positions of a draw made after the view was upscaled, so that the overlay's
// motion can be matched from frame to frame. motion_gathering is on from UpscaleScene until the
// present. Draws with another number of vertex copies than one are left out, because their layout
// could not be read from a single stride.
void NoteOverlayMotion(const RenderCommand& r) {
  const Settings& st = CurrentSettings();
  const Statics& s = Objects();
  if (!st.frame_generation_on || st.present_with_swaps || !TheProfile().overlay_motion ||
      !Executor().motion_gathering || r.copy_count != 1 || !r.vertex_program) {
    return;
  }
  const uint32_t initiator = s.registers[reg::VGT_DRAW_INITIATOR];
  // The upper half of the initiator is the vertex count and its low six bits the primitive type:
  // 0x00040005 is 4 vertices of type 5. With 64 bytes of data the stride is then 16. The zero test
  // protects the division, and a stride under 8 has no room for two floats.
  const uint32_t n = initiator >> 16;
  if (n == 0) return;
  const CopyEntry& c = r.copies[0];
  const uint32_t stride = c.length / n;
  if (stride < 8) return;
  std::vector<float> positions(2 * static_cast<size_t>(n));
  const uint8_t* bytes = r.data.data() + c.offset;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = 0; k < 2; ++k) {
      const uint8_t* p = bytes + static_cast<size_t>(i) * stride + 4 * k;
      // The vertex data is big-endian, so each word is put together byte by byte before its bits
      // are taken as a float. This also avoids any need for alignment in the record's data.
      const uint32_t word =
          (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
      positions[2 * i + k] = std::bit_cast<float>(word);
    }
  }
  // The whole struct is hashed as raw bytes. The zero field fills it up to 32 bytes; without it
  // the compiler would add four bytes of padding with unspecified contents, and equal draws could
  // get different keys.
  struct {
    uint64_t vertex, pixel;
    uint32_t count, stride, primitive, zero;
  } key_fields{r.vertex_program->hash,
               r.pixel_program ? r.pixel_program->hash : 0,
               n,
               stride,
               initiator & 0x3F,
               0};
  const uint64_t key = XXH3_64bits(&key_fields, sizeof(key_fields));
  Objects().overlay_motion.NoteDraw(key, r.vertex_program->hash, initiator & 0x3F, positions.data(),
                                    n);
}

// Chooses the host targets, fills in the draw path's inputs, draws, and then reads back what the
// draw revealed: the resolve it sampled and whether it began the 3D view. Surfaces 0 to 3 are
// color and surface 4 is depth.
void ExecuteDraw(const RenderCommand& r) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  if (!EnsureDrawPath()) return;
  DrawPath& dp = *s.draw_path;
  // A draw with no color surface bound passes kPurposeDepthOnly, which is what lets TargetFor
  // recognize a shadow map. The bound surfaces decide this, not the host targets obtained for
  // them.
  bool any_color = false;
  for (int i = 0; i < 4; ++i) any_color |= r.surfaces[i].address != 0;
  const int purpose = any_color ? kPurposeColor : kPurposeDepthOnly;
  HostTarget* targets[5] = {};
  for (int i = 0; i < 5; ++i) targets[i] = TargetFor(Tiled(r.surfaces[i]), purpose);
  // Has to come before the draw and before its NoteWrite. The draw tests against this depth, and a
  // newer stamp on the depth target would hide the color words still waiting to be carried over.
  if (targets[4]) CarryColorIntoDepth(Tiled(r.surfaces[4]), targets[4]);

  HostTarget* first = nullptr;
  int first_index = -1;
  for (int i = 0; i < 5; ++i) {
    if (!targets[i]) continue;
    NoteWrite(targets[i]);
    // The lowest bound index represents the pass, so a color target is preferred and depth stands
    // for it in a depth-only draw.
    if (!first) first = targets[i], first_index = i;
  }
  bool offscreen = false;
  bool steady = false;
  if (first) {
    const GuestSurface& fs = r.surfaces[first_index];
    offscreen = fs.width != OutputWidth() || fs.height != OutputHeight();
    if (offscreen) {
      // Counts the frames in which this target was drawn, at most once per frame. A gap of up to 4
      // frames continues the count and a longer one starts again at 1. A target first drawn in
      // frame 100 and in each frame after it reaches 17, and becomes steady, in frame 116.
      if (first->last_draw_frame != e.frame_count || first->steady_frames == 0) {
        if (first->steady_frames == 0 || e.frame_count - first->last_draw_frame > 4) {
          first->steady_frames = 1;
        } else {
          ++first->steady_frames;
        }
        first->last_draw_frame = e.frame_count;
      }
      steady =
          first->steady_frames >= 17 &&
          FLAGS_dudovu_z_orovorad_skip_steady_passes_storage_().load(std::memory_order_relaxed);
    }
  }
  DrawPath::DrawInputs& in = dp.inputs;
  in.view_widened = e.view_widened;
  // Waiting for a pipeline is limited to passes that are not the output's size and not yet steady.
  // Draws at the output's size do not ask for it, so a missing pipeline there does not hold up the
  // frame through this input.
  in.wait_for_pipeline =
      offscreen &&
      FLAGS_dudovu_z_orovorad_wait_offscreen_pipelines_storage_().load(std::memory_order_relaxed) &&
      !steady;
  in.steady = steady;
  // With automatic views, jitter also needs the last frame to have been upscaled. Jittering a view
  // that no upscaler resolves afterwards would show as a shaking picture.
  in.jitter_on = st.upscaler_on && e.view_active && (st.views_auto ? e.upscaled_last_frame : true);
  in.jitter[0] = s.upscaler.jitter[0];
  in.jitter[1] = s.upscaler.jitter[1];
  in.output_size[0] = OutputWidth();
  in.output_size[1] = OutputHeight();
  // The search stops once a view is active or this frame has been upscaled, so that draws after
  // the upscale, such as the 2D layer's, are not taken for the start of another view.
  in.look_for_view = st.views_auto && !e.view_active && !e.upscaled_this_frame;
  in.upscaled_last_frame = e.upscaled_last_frame;
  in.main_view_value = st.upscaler_on && e.upscaled_last_frame;
  in.object_motion = st.object_motion;
  in.camera_vote = st.camera_vote;

  Copy copies[2];
  for (uint32_t i = 0; i < r.copy_count && i < 2; ++i) {
    // The copies point into the record's own data, so the record has to stay in place until Draw
    // returns. Entries after the second are not passed on.
    copies[i] = {r.copies[i].address, r.data.data() + r.copies[i].offset, r.copies[i].length};
  }
  static const StateTracker::Program kNoProgram{};
  // This first take throws away anything left from earlier work, so that the take after the draw
  // describes this draw alone.
  dp.TakeSampledResolve();
  dp.Draw(r.vertex_program ? *r.vertex_program : kNoProgram,
          r.pixel_program ? *r.pixel_program : kNoProgram,
          std::span<const Copy>(copies, std::min<uint32_t>(r.copy_count, 2)), targets, e.tiled);
  const uint32_t sampled = dp.TakeSampledResolve();
  ResolvedTexture* sampled_texture = sampled ? s.resolved.FindNewest(sampled) : nullptr;
  for (int i = 0; i < 4; ++i) {
    if (!targets[i]) continue;
    // The color targets remember which resolve was sampled while they were drawn, and its
    // generation. CarryColorIntoDepth compares the generation later to learn whether that texture
    // still holds the same contents. A draw that sampled none clears the note.
    targets[i]->sampled_resolve = sampled_texture ? sampled : 0;
    targets[i]->sampled_generation = sampled_texture ? sampled_texture->generation : 0;
  }
  NoteOverlayMotion(r);

  bool found_view = false;
  // The draw path raises began_view during Draw and it is consumed here. The targets of this draw
  // were chosen before view_active was set, so in the first frame with a view this draw goes to a
  // full-size target unless view_at_input_scale is already on.
  if (st.views_auto && dp.began_view) {
    dp.began_view = false;
    found_view = true;
    e.view_active = true;
    e.scene_target = e.scene_depth = nullptr;
    if (e.first_view_frame < 0) e.first_view_frame = e.frame_count;
  }
  if (e.view_active) e.view_found_this_frame = true;
  // The scene target follows the latest draw whose first color surface has the output's size, so
  // smaller passes inside the view do not replace it. A draw without depth leaves the earlier
  // scene_depth in place, because the upscaler needs both.
  if ((found_view || (st.upscaler_on && e.view_active)) && targets[0] &&
      r.surfaces[0].width == OutputWidth() && r.surfaces[0].height == OutputHeight()) {
    e.scene_target = targets[0];
    e.scene_surface = Tiled(r.surfaces[0]);
    if (targets[4]) e.scene_depth = targets[4];
  }
}

// --- Clear ---

void ExecuteClear(const RenderCommand& r) {
  ExecutorState& e = Executor();
  const uint32_t flags = r.args[1];
  bool any_color = false;
  for (uint32_t i = 0; i < 4; ++i) {
    // Done before the flag test, so that it covers surfaces that are bound but not cleared. A
    // depth clear with no color bound counts as depth-only and can introduce a shadow map, just as
    // a draw can.
    any_color |= r.surfaces[i].address != 0;
    if (!(flags & (1u << i))) continue;
    HostTarget* target = TargetFor(Tiled(r.surfaces[i]), kPurposeClearResolve);
    if (!target || !r.has_clear_color) continue;
    int32_t rect[4];
    RecordRect(r.has_rect, r.rect, target->guest_width, target->guest_height, rect);
    ClearColorRect(target, rect, r.clear_color);
  }
  if (flags & 0x30) {
    HostTarget* target =
        TargetFor(Tiled(r.surfaces[4]), any_color ? kPurposeClearResolve : kPurposeDepthOnly);
    if (target) {
      int32_t rect[4];
      RecordRect(r.has_rect, r.rect, target->guest_width, target->guest_height, rect);
      ClearDepthStencilRect(target, rect, (flags & 0x10) != 0, static_cast<float>(r.float_arg),
                            (flags & 0x20) != 0, static_cast<uint8_t>(r.args[5] & 0xFF));
    }
  }
  ++e.clears;
}

// --- Resolve ---

void MakeHudlessScene(ResolvedTexture& dest, gfx::TextureView* slice) {
  Statics& s = Objects();
  const gfx::TextureDesc& d = dest.texture->GetDesc();
  if (!s.hudless_scene || s.hudless_scene->GetDesc().width != d.width ||
      s.hudless_scene->GetDesc().height != d.height ||
      s.hudless_scene->GetDesc().format != d.format) {
    gfx::TextureDesc desc = d;
    desc.name = "DudovuZOrovorad HUD-less scene";
    desc.type = gfx::RESOURCE_DIM_TEX_2D;
    desc.mip_levels = 1;
    desc.array_size_or_depth = 1;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    s.hudless_scene = s.device->render_device->CreateTexture(desc);
    // Dropped before the creation is checked, so that a failure does not leave a view of the
    // replaced texture behind. hudless_this_frame is not set here in that case, and ComposeFrame
    // does not use the scene.
    s.hudless_scene_view = nullptr;
    if (!s.hudless_scene) return;
    s.hudless_scene_view = s.hudless_scene->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  }
  (void)slice;
  const int32_t rect[4] = {0, 0, static_cast<int32_t>(d.width), static_cast<int32_t>(d.height)};
  s.blitter.Blit(Context(), dest.view_2d, Blitter::kColor, rect,
                 s.hudless_scene->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), rect,
                 BlitOptions{});
  Executor().hudless_this_frame = true;
}

// Warns once and then stays silent, because a point that does not fit would otherwise repeat this
// in each frame. An unbound surface is shown as 0x0.
void WarnUpscalePoint(const RenderCommand& r, const GuestSurface& source, const char* reason) {
  ExecutorState& e = Executor();
  if (e.warned_upscale_point) return;
  e.warned_upscale_point = true;
  rex::LogWarn(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] the upscale point 0x{:08x} on a {}x{} {} surface is not the "
               "view's end: {}",
               r.caller, source.address ? source.width : 0, source.address ? source.height : 0,
               source.is_depth ? "depth" : "color", reason);
}

// The resolve itself; false when it was skipped.
bool ResolveInto(const RenderCommand& r, const GuestSurface& source, HostTarget* target,
                 const int32_t* source_rect) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  const uint32_t flags = r.args[1];
  const uint32_t level = r.args[5];
  const uint32_t slice = r.args[6];
  // Resolves into mip levels above 0 are not carried out. A false result makes ExecuteResolve
  // count the resolve as skipped, but the record's clears still run.
  if (!target || !r.has_texture || level != 0) return false;
  // The depth may have been written as color words at the same place, so those are brought over
  // before anything reads the target.
  if (source.is_depth) CarryColorIntoDepth(source, target);
  const uint32_t* w = r.texture;
  // Dimension 1 is handled as a 2D texture and 3 as a cube. Others are refused, with one warning.
  const uint32_t dimension = (w[5] >> 9) & 3;
  if (dimension != 1 && dimension != 3) {
    if (!e.warned_dimension) {
      e.warned_dimension = true;
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] resolve to a texture of dimension {}: not supported yet",
                   dimension);
    }
    return false;
  }
  const bool cube = dimension == 3;
  const uint32_t address = FetchAddress(w[1]);
  const uint32_t format = w[1] & 0x3F;
  // The sizes are stored minus one: 0x0059E4FF holds 1279 in its low 13 bits, 719 in the next 13
  // and 0 above them, which is a 1280x720 texture with one layer.
  const uint32_t width = (w[2] & 0x1FFF) + 1;
  const uint32_t height = ((w[2] >> 13) & 0x1FFF) + 1;
  const uint32_t layers = (w[2] >> 26) + 1;
  // The target's shadow and native flags go along, so that the destination is kept at a matching
  // scale and the resolve can usually be a plain copy.
  ResolvedTexture* dest = s.resolved.GetOrCreate(address, format, width, height, layers, cube,
                                                 target->shadow, target->native);
  gfx::TextureView* view = dest ? dest->SliceTarget(slice) : nullptr;
  if (!dest || !view) return false;

  // Guest rectangles.
  int32_t src[4] = {source_rect[0], source_rect[1], source_rect[2], source_rect[3]};
  const int32_t dx = r.has_dest_point ? static_cast<int32_t>(r.dest_point[0]) : 0;
  const int32_t dy = r.has_dest_point ? static_cast<int32_t>(r.dest_point[1]) : 0;
  // The width is cut to what the source target and the destination still have from their starting
  // points. With a source left of 1200 in a 1280-wide target, 80 pixels remain at most. Starting
  // past an edge gives 0, not a negative width.
  const int32_t rw =
      std::min({src[2], std::max(static_cast<int32_t>(target->guest_width) - src[0], 0),
                std::max(static_cast<int32_t>(dest->guest_width) - dx, 0)});
  const int32_t rh =
      std::min({src[3], std::max(static_cast<int32_t>(target->guest_height) - src[1], 0),
                std::max(static_cast<int32_t>(dest->guest_height) - dy, 0)});
  int32_t corners[4] = {src[0], src[1], src[0] + rw, src[1] + rh};

  // A newer single-sampled copy of the same tiles.
  HostTarget* read = target;
  bool newer = false;
  uint32_t fx = 1, fy = 1;
  // The same EDRAM tiles can be drawn as a large single-sampled surface and then resolved as a
  // smaller MSAA one. fx and fy turn the MSAA surface's pixels into the other's: with factors of
  // 2, a 640x360 rectangle reads 1280x720 of the twin. It is used when its last write is the newer
  // one, since the tiles then hold its image.
  HostTarget* twin = s.targets.FindSampleTarget(source, &fx, &fy);
  if (twin && twin != target && twin->last_write > target->last_write) {
    read = twin;
    newer = true;
    auto clamp = [](int64_t v, uint32_t hi) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi));
    };
    corners[0] = clamp(int64_t(src[0]) * fx, twin->guest_width);
    corners[1] = clamp(int64_t(src[1]) * fy, twin->guest_height);
    corners[2] = clamp(int64_t(src[0] + rw) * fx, twin->guest_width);
    corners[3] = clamp(int64_t(src[1] + rh) * fy, twin->guest_height);
    bool& logged = source.is_depth ? e.logged_alias_depth : e.logged_alias_color;
    if (!logged) {
      logged = true;
      rex::LogInfo(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] a {} resolve through a {}x{} surface with {}x MSAA reads "
                   "the {}x{} target drawn at the same EDRAM (base {}): {} ({})",
                   source.is_depth ? "depth" : "color", source.width, source.height,
                   1u << SurfaceMsaa(source), twin->guest_width, twin->guest_height,
                   SurfaceBase(source),
                   source.is_depth ? "one sample of each pixel" : "its samples averaged",
                   source.is_depth ? "D112" : "D95");
    }
    if (!source.is_depth && (flags & 0xF0) != 0 && !e.warned_one_sample) {
      e.warned_one_sample = true;
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] a resolve of one sample through an aliased MSAA surface: "
                   "averaged instead");
    }
  }

  // Host rectangles.
  int32_t hs[4] = {Scaled(corners[0], read->scale_x), Scaled(corners[1], read->scale_y), 0, 0};
  hs[2] =
      std::clamp(Scaled(corners[2], read->scale_x), hs[0], static_cast<int32_t>(read->host_width)) -
      hs[0];
  hs[3] = std::clamp(Scaled(corners[3], read->scale_y), hs[1],
                     static_cast<int32_t>(read->host_height)) -
          hs[1];
  int32_t hd[4] = {Scaled(dx, dest->scale_x), Scaled(dy, dest->scale_y), 0, 0};
  hd[2] = std::clamp(Scaled(int64_t(dx) + rw, dest->scale_x), hd[0],
                     static_cast<int32_t>(dest->host_width)) -
          hd[0];
  hd[3] = std::clamp(Scaled(int64_t(dy) + rh, dest->scale_y), hd[1],
                     static_cast<int32_t>(dest->host_height)) -
          hd[1];
  // A copy between different scales, from a reduced target or from the twin has to be filtered.
  // The scaled blits have no multisampled form here, so such a source is refused just below.
  const bool stretched =
      newer || read->reduced || read->scale_x != dest->scale_x || read->scale_y != dest->scale_y;
  if (stretched && read->sample_count >= 2) return false;
  if (!stretched) {
    // A copy that is not stretched must have the same size on both sides, yet rounding can differ
    // with the starting point. At scale 1.5, one pixel from 0 covers 2 host pixels and one pixel
    // from 1 covers 1, so the smaller is used for both.
    hs[2] = hd[2] = std::min(hs[2], hd[2]);
    hs[3] = hd[3] = std::min(hs[3], hd[3]);
  }

  Blitter::Kind kind = stretched ? (source.is_depth ? Blitter::kDepthScaled : Blitter::kBox)
                                 : (source.is_depth ? Blitter::kDepth : Blitter::kColor);
  // Depends on the order of the enumerators: the multisampled form of kColor and of kDepth must
  // directly follow the plain one. Inserting a kind between them would select the wrong shader
  // here.
  if (!stretched && read->sample_count >= 2) kind = static_cast<Blitter::Kind>(kind + 1);
  BlitOptions options;
  options.samples = static_cast<int32_t>(std::max(read->sample_count, 1u));
  // Bits 4 to 7 name the samples to read. The lowest one set is chosen, so 0x40 gives sample 2,
  // and -1 stands for no sample named.
  const uint32_t sample_bits = (flags >> 4) & 0xF;
  options.sample = sample_bits ? std::countr_zero(sample_bits) : -1;
  options.swap_red_blue = (r.copy_dest_info >> 24) & 1;
  // The exponent is a signed six-bit field. Shifting it to the top of the word and back extends
  // its sign: 0x3F becomes -1 and halves the color, while 1 doubles it.
  const int32_t bias = static_cast<int32_t>(((r.copy_dest_info >> 16) & 0x3F) << 26) >> 26;
  options.color_factor = std::ldexp(1.0f, bias);
  options.float_7e3_source = !source.is_depth && NormalizedTargetFormat(source) == 3;
  options.alpha_two_bits = !st.keep_float_alpha;

  const Profile& profile = TheProfile();
  // The scene passes below are meant for the resolve that delivers the finished 3D image, so the
  // size is compared with the game's output and the record must be marked as a scene resolve.
  const bool scene_sized =
      dest->guest_width == profile.output_width && dest->guest_height == profile.output_height;
  const bool hudless = st.frame_generation_on && !profile.overlay_motion && slice == 0 &&
                       r.scene_resolve && scene_sized;
  // Where the profile sets scene_resolve_once, the first matching resolve of the frame takes the
  // antialiasing and later ones are copied plainly. ExecutePresent clears the flag for the next
  // frame.
  const bool antialiased = s.antialiasing.mode() != Antialiasing::kOff && slice == 0 &&
                           r.scene_resolve && scene_sized &&
                           (!profile.scene_resolve_once || !e.antialiased_this_frame);
  // A plain copy of the whole target into a destination of its size and format, antialiased
  // at once: the antialiasing reads the target itself and writes the destination, in place of
  // the copy and the antialiasing's own copy of it.
  const gfx::TextureDesc& from = read->texture->GetDesc();
  const gfx::TextureDesc& into = dest->texture->GetDesc();
  const bool whole = hs[0] == 0 && hs[1] == 0 && hd[0] == 0 && hd[1] == 0 &&
                     hs[2] == static_cast<int32_t>(from.width) &&
                     hs[3] == static_cast<int32_t>(from.height) && from.width == into.width &&
                     from.height == into.height && hd[2] == hs[2] && hd[3] == hs[3];
  // Whatever the blit would change rules the direct way out: another format or size, swapped
  // channels, an exponent or a 7e3 source. A HUD-less copy rules it out too, because it is taken
  // from the destination before the antialiasing, and on the direct way the destination never
  // holds that image.
  const bool direct = antialiased && !hudless && !st.every_present_pass &&
                      kind == Blitter::kColor && whole && from.format == into.format &&
                      into.array_size_or_depth == 1 && !cube && !options.swap_red_blue &&
                      options.color_factor == 1.0f && !options.float_7e3_source &&
                      read->shader_view;
  bool antialiased_now = false;
  if (direct) {
    s.antialiasing.KeepEveryPass(false);
    antialiased_now = s.antialiasing.Apply(Context(), dest->texture.get(), view, read->shader_view);
  }
  // When the direct way was not chosen, or Apply reported failure, the ordinary copy runs and the
  // antialiasing then works on the destination in place further down.
  if (!antialiased_now) s.blitter.Blit(Context(), read->shader_view, kind, hs, view, hd, options);

  // Writes the second form of the destination, with depth and stencil in one texture, when it has
  // been asked for. A newer twin makes the resolve stretched, so at this point read and target are
  // the same and the stencil belongs to the depth being read. packed_valid is set after the copy
  // has been recorded.
  if (source.is_depth && !cube && dest->packed_wanted && !stretched && target->stencil_view) {
    if (gfx::TextureView* packed = dest->PackedSliceTarget(s.device->render_device.get(), slice)) {
      BlitOptions packed_options = options;
      packed_options.stencil = target->stencil_view.get();
      packed_options.depth_float24 = read->float24;
      s.blitter.Blit(Context(), read->shader_view, Blitter::kDepthStencilPacked, hs, packed, hd,
                     packed_options);
      dest->packed_valid = true;
    }
  }

  if (hudless) MakeHudlessScene(*dest, view);
  if (antialiased) {
    if (!antialiased_now) {
      s.antialiasing.KeepEveryPass(st.every_present_pass);
      s.antialiasing.Apply(Context(), dest->texture.get(), view);
    }
    e.antialiased_this_frame = true;
  }
  ResetBindings();
  // The texture's fetch words give the extent of its base level in guest memory, with a cube
  // counted as six layers. NoteResolve receives that number of bytes together with the texture.
  rex::graphics::texture_layout::GuestLayout layout{};
  rex::graphics::texture_layout::ComputeGuestLayout(
      layout, cube ? 3 : 1, (w[0] >> 22) & 0x1FF, width, height, cube ? 6 : layers,
      (w[0] >> 31) != 0, format, ((w[5] >> 11) & 1) != 0, true, 0);
  s.resolved.NoteResolve(*dest, layout.base.level_data_extent_bytes);
  ++e.resolves;
  return true;
}

// The order matters: upscale, choose the target, resolve, then clear.
void ExecuteResolve(const RenderCommand& r) {
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  const Profile& profile = TheProfile();
  const GuestSurface source = Tiled(r.surfaces[0]);
  if (st.views_auto && e.view_active && r.caller == profile.upscale_resolve_caller) {
    const bool sized =
        source.width == profile.output_width && source.height == profile.output_height;
    if (source.address && (!source.is_depth || profile.upscale_resolve_depth) && sized) {
      // Runs before TargetFor. It ends the view, and view_at_input_scale is switched off below, so
      // the lookup that follows returns the full-size target with the upscaled image. Choosing the
      // target earlier would resolve the reduced one.
      UpscaleScene();
      // These flags have different lifetimes: upscaled_this_frame is handed to the next frame by
      // the present, upscale_ran_this_frame serves the state report, and upscale_ran_once silences
      // the warning about a point that never ran.
      e.upscaled_this_frame = true;
      e.view_at_input_scale = false;
      e.upscale_ran_this_frame = true;
      e.upscale_ran_once = true;
    } else {
      WarnUpscalePoint(r, source,
                       !source.address ? "no surface is bound"
                       : sized         ? "a depth surface, and the profile does not set "
                                         "upscale_resolve_depth (D138)"
                                       : "not the game's output size");
    }
  }
  HostTarget* target = TargetFor(source, kPurposeClearResolve);
  int32_t rect[4];
  RecordRect(r.has_source_rect, r.source_rect, source.width, source.height, rect);
  if (!ResolveInto(r, source, target, rect)) ++e.resolves_skipped;
  // Comes after the resolve, which has to read the contents before they are cleared, and runs even
  // when the resolve was skipped.
  ResolveClears(r, target, rect);
}

// --- Present and frame end ---

void ReportViewState() {
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  const uint32_t state = e.upscale_ran_this_frame ? 2 : e.view_found_this_frame ? 1 : 0;
  if (state == e.logged_view_state) {
    e.candidate_view_state = state;
    e.candidate_count = 0;
    return;
  }
  if (state != e.candidate_view_state) {
    e.candidate_view_state = state;
    e.candidate_count = 1;
    return;
  }
  if (++e.candidate_count < 30) return;
  e.logged_view_state = state;
  e.candidate_count = 0;
  const uint32_t point = TheProfile().upscale_resolve_caller;
  if (state == 2) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] 3D view: upscaled at the profile's point 0x{:08x}", point);
  } else if (state == 1 && st.views_auto) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] 3D view: found, but its upscale point 0x{:08x} did not run "
                 "this frame",
                 point);
  } else if (state == 1) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] 3D view: found (no temporal upscaler)");
  } else {
    rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] 3D view: none");
  }
}

void PresentWithFrameGeneration(const RenderCommand& r, const Clock::time_point start) {
  (void)start;
  Statics& s = Objects();
  ExecutorState& e = Executor();
  const Profile& profile = TheProfile();
  gfx::SwapChain& chain = *s.device->swap_chain;
  FrameGeneration& generation = *s.frame_generation;
  // Set by UpscaleScene when an upscale succeeded and supplied its depth. The overlay's motion is
  // drawn into the upscaler's motion vectors before Prepare is called. Without a camera the
  // gathered overlay draws are dropped, so they are not matched across the gap.
  if (e.frame_camera_found) {
    if (profile.overlay_motion) {
      s.overlay_motion.Draw(s.device->render_device.get(), Context(), s.upscaler.motion_vectors(),
                            s.upscaler.depth_texture(), profile.output_width, profile.output_height,
                            profile.patch_draw_constants);
    }
    generation.Prepare(Context(), e.frame_inputs, chain.GetDesc().width, chain.GetDesc().height);
  } else {
    s.overlay_motion.Reset();
  }
  e.frame_camera_found = false;
  // Composed into an image of its own and not the back buffer, because the generation reads it and
  // it is shown afterwards. It also sets e.letterbox, which is passed to Generate below.
  ComposeFrame(r, s.frame_image.target_view);
  const uint64_t now = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  if (e.last_generation_ns != 0) {
    // A moving average in which a new interval weighs a tenth: with an average of 16 ms, an
    // interval of 26 ms moves it to 17. Intervals of 100 ms or more, such as loading pauses, are
    // left out.
    const double dt = static_cast<double>(now - e.last_generation_ns) / 1e6;
    if (dt < 100.0) e.game_interval_ms += 0.1 * (dt - e.game_interval_ms);
  }
  e.last_generation_ns = now;
  EndFrameTimeQuery();
  const uint32_t rect[4] = {
      static_cast<uint32_t>(e.letterbox[0]), static_cast<uint32_t>(e.letterbox[1]),
      static_cast<uint32_t>(e.letterbox[2]), static_cast<uint32_t>(e.letterbox[3])};
  const bool generated = generation.Generate(
      Context(), s.frame_image.texture.get(),
      e.hudless_this_frame ? s.hudless_frame_image.texture.get() : nullptr, rect);
  e.hudless_this_frame = false;
  const int32_t whole[4] = {0, 0, static_cast<int32_t>(chain.GetDesc().width),
                            static_cast<int32_t>(chain.GetDesc().height)};
  // The overlay is drawn on the back buffer after the copy, so it appears on both frames and is
  // not part of the image the generation reads. The back buffer is asked for in each call, because
  // a present moves the swap chain on to another one.
  auto show = [&](gfx::TextureView* from) {
    s.blitter.Blit(Context(), from, Blitter::kColor, whole, chain.GetCurrentBackBufferRTV(), whole,
                   BlitOptions{});
    s.overlay->Present(Context(), chain.GetCurrentBackBuffer(), chain.GetDesc().width,
                       chain.GetDesc().height, CurrentSettings().window);
    PresentFrame();
  };
  // The generated frame goes to the window first and the game's own frame second. When none was
  // generated, the game's frame is shown alone.
  if (generated && generation.generated_view) show(generation.generated_view);
  show(s.frame_image.shader_view);
  generation.EndFrame();
}

// Closes the frame's view state first and presents after that, so the state is carried over
// correctly even when the window cannot be presented to.
void ExecutePresent(const RenderCommand& r) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  const Profile& profile = TheProfile();
  if (r.swap != 0 && st.present_with_swaps) PacePresents(true);
  e.view_widened = false;
  // A view that was not upscaled may have left its image in reduced targets. Copying them back
  // here keeps the full-size targets up to date before the next frame chooses among them.
  CopyBackReducedTargets(nullptr);
  e.view_active = false;
  // Must read upscaled_this_frame before it is cleared below. view_at_input_scale makes the next
  // frame use reduced targets from its first draw, before its view has been found, so the view's
  // opening draws land in the same target as the rest.
  e.upscaled_last_frame = e.upscaled_this_frame;
  e.view_at_input_scale = e.upscaled_this_frame && st.upscaling;
  e.motion_gathering = false;
  e.upscaled_this_frame = false;
  e.antialiased_this_frame = false;
  ReportViewState();
  // With automatic views the upscale depends on the profile's resolve point. If that point has not
  // run once in more than 600 frames since the first view was seen, the setting is reported a
  // single time.
  if (st.views_auto && e.first_view_frame >= 0 && !e.upscale_ran_once &&
      static_cast<int64_t>(e.frame_count) - e.first_view_frame > 600 &&
      !e.warned_no_upscale_point) {
    e.warned_no_upscale_point = true;
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the profile has set upscale_resolve_caller = 0x{:08x} but "
                 "its point never ran in 600 frames after the first 3D view: DLSS and FSR 3.1 "
                 "cannot start without it (D119)",
                 profile.upscale_resolve_caller);
  }
  e.upscale_ran_this_frame = false;
  e.view_found_this_frame = false;
  if (st.upscaler_on) s.upscaler.NextJitter();

  // When the swap chain cannot be resized or has no usable back buffer, the frame is still
  // finished, but nothing is composed or shown.
  if (!s.device->ResizeSwapChainToWindow() || !s.device->BackBufferReady()) {
    FinishFrameWithoutPresenting();
    ResetBindings();
    return;
  }
  if (st.frame_generation_on && !st.present_with_swaps && EnsureFrameImage(s.frame_image)) {
    PresentWithFrameGeneration(r, Clock::now());
    return;
  }
  gfx::SwapChain& chain = *s.device->swap_chain;
  FrameImage* pacing = nullptr;
  uint32_t index = 0;
  // Three images take turns because up to two finished frames can wait for their swap while a
  // third is composed. If an image cannot be created, pacing stays null and the frame goes
  // directly to the back buffer.
  if (st.present_with_swaps) {
    index = e.next_pacing_image;
    e.next_pacing_image = (e.next_pacing_image + 1) % 3;
    if (EnsureFrameImage(s.pacing_images[index])) pacing = &s.pacing_images[index];
  }
  gfx::TextureView* target = pacing ? pacing->target_view : chain.GetCurrentBackBufferRTV();
  ComposeFrame(r, target);
  s.overlay->Present(Context(), pacing ? pacing->texture.get() : chain.GetCurrentBackBuffer(),
                     chain.GetDesc().width, chain.GetDesc().height, st.window);
  if (!pacing) {
    PresentFrame();
    return;
  }
  // The oldest waiting frame is shown early so that no more than two wait after the push below.
  // That frees the image which the next present will compose into.
  if (e.pacing.size() >= 2) {
    ++e.shown_early;
    ShowPaced(0);
  }
  e.pacing.push_back({r.swap, index,
                      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                Clock::now().time_since_epoch())
                                                .count())});
  // Publishes the oldest waiting swap with release order, so that a thread which reads it with
  // acquire order also sees the writes made before it.
  e.oldest_swap.store(e.pacing.front().swap, std::memory_order_release);
  PacePresents(false);
}

// Whole mebibytes, rounded down: 1,572,864 bytes are shown as 1.
uint64_t Mb(uint64_t bytes) { return bytes >> 20; }

// Adds one frame to the report period. TakeFrameStats supplies numbers for a single frame, so the
// sums and maxima have to be built here.
void AddFrameStats(PeriodStats& p, const DrawFrameStats& f) {
  DrawFrameStats& d = p.draws;
  // The last frame's draw counters are reported as they are; the upload and creation figures
  // are summed over the period.
  d.draw_calls = f.draw_calls, d.drawn = f.drawn, d.without_targets = f.without_targets;
  d.failed = f.failed, d.waiting = f.waiting, d.bytes_uploaded = f.bytes_uploaded;
  d.upload_copies = f.upload_copies, d.resolved_bound = f.resolved_bound;
  d.guest_bound = f.guest_bound, d.placeholders = f.placeholders;
  d.placeholders_other = f.placeholders_other, d.bindings_set = f.bindings_set;
  d.resources_committed = f.resources_committed, d.sets_created = f.sets_created;
  d.sets_kept = f.sets_kept;
  d.buffer_copies += f.buffer_copies;
  d.buffer_copies_max = std::max(d.buffer_copies_max, f.buffer_copies);
  d.guest_bytes_copied += f.guest_bytes_copied;
  d.guest_bytes_unchanged += f.guest_bytes_unchanged;
  // This and unwatched_copy_bytes describe how things stand now, not work done in the frame, so
  // the latest value replaces the earlier one.
  d.pages_unwatched = f.pages_unwatched;
  d.unwatched_bytes_compared += f.unwatched_bytes_compared;
  d.unwatched_copy_bytes = f.unwatched_copy_bytes;
  d.upload_ahead_batches += f.upload_ahead_batches;
  d.upload_ahead_draws += f.upload_ahead_draws;
  d.analyses += f.analyses, d.pipelines += f.pipelines, d.translations += f.translations;
  d.analysis_ms += f.analysis_ms, d.pipeline_ms += f.pipeline_ms;
  d.translation_ms += f.translation_ms;
  d.analysis_ms_max = std::max(d.analysis_ms_max, f.analysis_ms_max);
  d.pipeline_ms_max = std::max(d.pipeline_ms_max, f.pipeline_ms_max);
  d.translation_ms_max = std::max(d.translation_ms_max, f.translation_ms_max);
  d.skipped_translating += f.skipped_translating;
  d.skipped_compiling += f.skipped_compiling;
  d.offscreen_waited += f.offscreen_waited;
  d.offscreen_wait_ms += f.offscreen_wait_ms;
  d.offscreen_wait_ms_max = std::max(d.offscreen_wait_ms_max, f.offscreen_wait_ms_max);
  d.steady_not_waited += f.steady_not_waited;
  // Also counts frames without a draw path, which add zeros. It is the divisor of the report's
  // per-frame figures.
  ++p.frames;
}

// The report's lines are all info lines of the core category.
#define REPORT(...) rex::LogInfo(rex::CoreLogCategory(), __VA_ARGS__)

// Writes the periodic report and starts a new period. Reading many of the figures also resets
// them, so calling this at another time shortens the period for the next report.
void WriteReport(uint32_t frame, const RenderCommand& r) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  PeriodStats& p = e.period;
  const DrawFrameStats& d = p.draws;
  DrawPath* dp = s.draw_path.get();
  ResolvedTextures& rt = s.resolved;
  REPORT(
      "[dudovu_z_orovorad] renderer: frame {}: {} clears, {} resolves ({} skipped); {} render "
      "targets, {} resolve targets ({} invalidated by guest memory changes, {} kept with their "
      "memory unchanged; {} fetches in 600 frames read guest memory a resolve had written)",
      frame, e.clears, e.resolves, e.resolves_skipped, s.targets.size(), rt.size(),
      rt.TakeInvalidations(), rt.TakeKept(), rt.TakeForgottenReads());
  FrameTimeQueries& q = s.frame_time;
  REPORT(
      "[dudovu_z_orovorad] renderer: frame {}: {} draw calls, {} drawn, {} without targets, {} "
      "failed, {} waiting for their pipeline; {} KB uploaded in {} copies; textures: {} "
      "resolved, {} guest, {} placeholders (and {} for the other dimension); {} texture and "
      "sampler bindings set, shader resources committed in {} draws (binding sets: {} created, "
      "{} kept, D111); {} shaders, {} pipelines; GPU {:.2f} ms average, {:.2f} ms max over {} "
      "frames ({} more than 32 frames late)",
      frame, d.draw_calls, d.drawn, d.without_targets, d.failed, d.waiting, d.bytes_uploaded >> 10,
      d.upload_copies, d.resolved_bound, d.guest_bound, d.placeholders, d.placeholders_other,
      d.bindings_set, d.resources_committed, d.sets_created, d.sets_kept,
      dp ? dp->ShaderCount() : 0, dp ? dp->PipelineCount() : 0, q.count ? q.sum_ms / q.count : 0.0,
      q.max_ms, q.count, q.late);
  q.sum_ms = q.max_ms = 0;
  q.count = q.late = 0;
  if (s.antialiasing.mode() != Antialiasing::kOff) {
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: antialiasing ({}) applied {} times in {} frames",
        frame, Antialiasing::ModeName(s.antialiasing.mode()), s.antialiasing.TakeApplications(),
        p.frames);
  }
  if (s.scaling.on()) {
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: scaling into the window applied {} times in {} "
        "frames",
        frame, s.scaling.TakeApplications(), p.frames);
  }
  if (st.upscaler_on) {
    const uint32_t applied = s.upscaler.TakeApplications();
    // At least 1, so that a period without an upscale prints zeros where it would otherwise divide
    // by zero. The vote's figures below use the same guard.
    const double per = std::max<uint32_t>(applied, 1);
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: {} applied {} times in {} frames; object "
        "motion (D48), per application: {:.0f} draws matched with the last frame's, {:.0f} "
        "moved, {:.0f} motion draws ({} max), {:.0f} with the camera's motion (D120)",
        frame, Upscaler::ModeName(s.upscaler.provider, s.upscaler.quality), applied, p.frames,
        p.motion_matched / per, p.motion_moved / per, p.motion_draws / per, p.motion_draws_max,
        p.motion_camera / per);
    p.motion_matched = p.motion_moved = p.motion_draws = p.motion_camera = 0;
    p.motion_draws_max = 0;
    if (st.frame_generation_on) {
      uint32_t generated = 0, missed = 0, draws = 0, matched = 0;
      s.frame_generation->TakeCounts(&generated, &missed);
      s.overlay_motion.TakeCounts(&draws, &matched);
      REPORT(
          "[dudovu_z_orovorad] renderer: frame {}: frame generation (D123): {} frames "
          "generated, {} game frames without one; the game's frames {:.2f} ms apart; the 2D "
          "layer's motion (D124): {} draws, {} matched with the last frame's",
          frame, generated, missed, e.game_interval_ms, draws, matched);
    }
    if (st.camera_vote) {
      const double views = std::max<uint32_t>(p.votes_asked, 1);
      REPORT(
          "[dudovu_z_orovorad] renderer: frame {}: camera vote (D118): {} of {} views voted, "
          "{:.0f} offers and {:.0f} votes for the winner per view; its difference from the view "
          "hook's: {:.3f} px average, {:.3f} px max ({} views compared)",
          frame, p.votes_found, p.votes_asked, p.vote_offers / views, p.vote_winner / views,
          p.vote_compared ? p.vote_difference_sum / p.vote_compared : 0.0, p.vote_difference_max,
          p.vote_compared);
      p.votes_asked = p.votes_found = p.vote_compared = 0;
      p.vote_offers = p.vote_winner = p.vote_difference_sum = p.vote_difference_max = 0;
    }
  }
  if (p.frames > 0) {
    const double n = p.frames;
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: per frame, {:.1f} buffer copies average, {} "
        "max; guest memory {:.0f} KB copied, {:.0f} KB requested again but unchanged (not "
        "copied); {} pages rewritten every frame left unwatched (D97), {:.0f} KB of them "
        "compared per frame (their copy on the CPU {} MB, D110); uploads ahead (D98): {:.1f} "
        "batches per frame, {:.1f} draws each",
        frame, d.buffer_copies / n, d.buffer_copies_max, d.guest_bytes_copied / 1024.0 / n,
        d.guest_bytes_unchanged / 1024.0 / n, d.pages_unwatched,
        d.unwatched_bytes_compared / 1024.0 / n, Mb(d.unwatched_copy_bytes),
        d.upload_ahead_batches / n,
        d.upload_ahead_batches ? static_cast<double>(d.upload_ahead_draws) / d.upload_ahead_batches
                               : 0.0);
  }
  if (dp) {
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: since the start, {} guest texture loads ({} "
        "MB), {} skipped (data unchanged), {} textures not created (unsupported format); {} "
        "guest textures on the host ({} MB)",
        frame, dp->guest_texture_loads, Mb(dp->guest_texture_load_bytes),
        dp->guest_texture_loads_skipped, dp->guest_textures_not_created, dp->host_texture_count,
        Mb(dp->host_texture_bytes));
  }
  gfx::RenderDevice* rd = s.device->render_device.get();
  if (rd && rd->GetVkDevice()) {
    // The layer gives every buffer and texture an allocation of its own: the bytes used are
    // the bytes of its pages.
    const gfx::MemoryStats m = rd->GetMemoryStats();
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: device memory {} MB used in {} MB of pages ({} "
        "pages), host-visible {} MB in {} MB; of it: guest textures {} MB, render targets {} MB "
        "({}), resolved textures {} MB ({})",
        frame, Mb(m.bytes), Mb(m.bytes), m.allocations, Mb(m.host_visible_bytes),
        Mb(m.host_visible_bytes), dp ? Mb(dp->host_texture_bytes) : 0, Mb(s.targets.Bytes()),
        s.targets.size(), Mb(rt.Bytes()), rt.size());
  }
  if (e.presents > 0) {
    const double n = e.presents;
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: frame interval {:.2f} ms average, {:.2f} ms "
        "max; renderer CPU {:.2f} ms per frame; waiting for the GPU {:.2f} ms per frame, {:.2f} "
        "ms max",
        frame, e.interval_sum_ms / n, e.interval_max_ms, e.period_cpu_ms / n, e.gpu_wait_ms / n,
        e.gpu_wait_max_ms);
    if (st.present_with_swaps) {
      REPORT(
          "[dudovu_z_orovorad] renderer: frame {}: shown with the guest's swaps (D86): {} at "
          "their swap, {} before it (two newer frames waiting), {} after waiting {} ms for it; {} "
          "skipped (a newer one's swap had executed too)",
          frame, e.shown_at_swap, e.shown_early, e.shown_after_wait, 100, e.skipped);
    }
    if (st.threaded) {
      uint64_t ring_stalls = 0;
      double ring_ms = 0;
      s.ring.TakeStallStats(ring_stalls, ring_ms);
      // Reads and zeroes in one step, so a stall another thread adds at the same moment is counted
      // in this period or the next one, and not lost.
      const uint64_t gate_stalls = e.gate_stalls.exchange(0, std::memory_order_relaxed);
      const double gate_ms =
          static_cast<double>(e.gate_stall_ns.exchange(0, std::memory_order_relaxed)) / 1e6;
      REPORT(
          "[dudovu_z_orovorad] renderer: frame {}: on its own thread (D71): {} commands in the "
          "last frame; per frame, the game's thread waited {:.2f} ms for room in the queue "
          "({:.1f} times), the command processor {:.2f} ms at its signals ({:.1f} times); {} "
          "inline draws' data restored",
          frame, r.record_count, ring_ms / n, ring_stalls / n, gate_ms / n, gate_stalls / n,
          e.restored_inline_draws);
    }
  }
  REPORT(
      "[dudovu_z_orovorad] renderer: frame {}: created on the render thread: {} shader analyses "
      "({:.1f} ms, max {:.1f}), {} pipelines ({:.1f} ms, max {:.1f}); on worker threads: {} "
      "translations ({:.1f} ms, max {:.1f}); draws skipped: {} while a shader was translated, {} "
      "while their pipeline compiled; offscreen draws that waited for theirs (D101): {} ({:.1f} "
      "ms, max {:.1f}), of steady passes that did not (D126): {}",
      frame, d.analyses, d.analysis_ms, d.analysis_ms_max, d.pipelines, d.pipeline_ms,
      d.pipeline_ms_max, d.translations, d.translation_ms, d.translation_ms_max,
      d.skipped_translating, d.skipped_compiling, d.offscreen_waited, d.offscreen_wait_ms,
      d.offscreen_wait_ms_max, d.steady_not_waited);
  if (s.device->pipeline_library) {
    const PipelineLibraryCounts c = s.device->PipelineLibraryStats();
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: pipelines linked from parts (D132), since the "
        "start: {} parts made, {} reused, {} pipelines linked, {} replaced by their whole "
        "pipeline, {} made whole for want of parts",
        frame, c.parts_made, c.parts_reused, c.pipelines_linked, c.pipelines_replaced,
        c.pipelines_made_whole);
  }
  if (st.queries_measured) {
    const OcclusionQueries::Stats q_stats = s.queries.TakeStats();
    std::string peaks;
    size_t listed = 0;
    for (const auto& [address, samples] : q_stats.peaks) {
      // Lists the first eight addresses; an ellipsis is added when there are more.
      if (listed++ == 8) break;
      peaks += fmt::format(" {:#x}: {}", address, samples);
    }
    if (q_stats.peaks.empty()) peaks = " none";
    if (q_stats.peaks.size() > 8) peaks += " ...";
    REPORT(
        "[dudovu_z_orovorad] renderer: frame {}: occlusion queries: {} begun ({} most in a "
        "frame, {} over the frame's budget), {} ended, {} results arrived for {} addresses (most "
        "samples per query:{}); {} answered to the command processor, {} before any result",
        frame, q_stats.begun, q_stats.most_in_frame, q_stats.over_budget, q_stats.ended,
        q_stats.arrived, q_stats.peaks.size(), peaks, q_stats.answered, q_stats.answered_early);
  }
  const FrameFences f = s.device->ReadFrameFences();
  REPORT(
      "[dudovu_z_orovorad] renderer: frame {}: frames presented {}, completed {}; DiligentCore "
      "queue fence next {}, completed {}",
      frame, f.presented, f.completed, f.queue_next, f.queue_completed);
  // Frames can be reported complete while the queue's own fence stands still. A gap of more than
  // 64 submissions is taken as a sign of that and logged once.
  if (f.queue_next > f.queue_completed + 64 && !e.logged_lagging_queue) {
    e.logged_lagging_queue = true;
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] DiligentCore's command queue is {} submissions behind while "
                  "frames complete: the Vulkan device is probably lost (DiligentCore does not "
                  "report it in release builds)",
                  f.queue_next - f.queue_completed);
  }
  // Has to follow the last line that prints d, which refers into this struct. Resetting it earlier
  // would turn the remaining figures into zeros.
  p = PeriodStats{};
  e.presents = 0;
  e.interval_sum_ms = e.interval_max_ms = 0;
  e.gpu_wait_ms = e.gpu_wait_max_ms = 0;
  e.period_cpu_ms = 0;
  e.shown_at_swap = e.shown_early = e.shown_after_wait = e.skipped = 0;
}

#undef REPORT

void ExecuteFrameEnd(const RenderCommand& r) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  const uint32_t frame = r.frame;
  ++e.frame_count;
  e.upload_ahead_limit =
      FLAGS_dudovu_z_orovorad_upload_ahead_storage_().load(std::memory_order_relaxed);
  rex::graphics::RefreshCachedFlags();
  // A minute expressed in frames, from the measured rate: 600 presents in 5000 ms give 7200. It
  // does not go below 3600, so at 30 frames per second unused targets are kept for about two
  // minutes.
  uint64_t minute = 3600;
  if (e.presents > 0 && e.interval_sum_ms > 0) {
    const double frames = e.presents * 60000.0 / e.interval_sum_ms;
    minute = frames < 3601 ? 3600 : static_cast<uint64_t>(frames);
  }
  // A negative setting is raised to 0 before the cast, since as an unsigned number it would become
  // an enormous budget. The shift turns megabytes into bytes: 512 becomes 536,870,912.
  const int32_t budget_mb = std::max(
      FLAGS_dudovu_z_orovorad_resolved_memory_mb_storage_().load(std::memory_order_relaxed), 0);
  const Released targets = s.targets.ReleaseUnused(minute);
  const Released textures =
      s.resolved.ReleaseUnused(minute, static_cast<uint64_t>(budget_mb) << 20);
  // Released textures may still be among the draw path's bindings, so those are reset as soon as
  // something was freed.
  if (targets.count || textures.count) {
    ResetBindings();
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] renderer: frame {}: freed after a minute unused: {} render "
                 "targets ({} MB), {} resolved textures ({} MB); {} and {} left",
                 frame, targets.count, Mb(targets.bytes), textures.count, Mb(textures.bytes),
                 s.targets.size(), s.resolved.size());
  }
  if (st.queries_measured) s.queries.CollectResults();
  // The frame's statistics and its CPU time are added before the report, so that the report
  // includes the frame that triggers it.
  AddFrameStats(e.period, s.draw_path ? s.draw_path->TakeFrameStats() : DrawFrameStats{});
  e.period_cpu_ms += e.cpu_ms;
  e.cpu_ms = 0;
  // The first report comes after one frame, the next at frame 600 and then after each further 600.
  if (e.frame_count == 1 || e.frame_count % 600 == 0) WriteReport(frame, r);
  if (s.draw_path) s.draw_path->EndFrame();
  // These count a single frame and the report prints them as they are, so they are cleared after
  // it.
  e.clears = e.resolves = e.resolves_skipped = 0;
}

// Adds the device work a record did to its frame's tally; a present closes the frame's.
void TallyWork(const RenderCommand& r, const gfx::DeviceContext::WorkCounts& before) {
  ExecutorState& e = Executor();
  const gfx::DeviceContext::WorkCounts& now = Context()->GetWorkCounts();
  const WorkTally done{now.render_passes - before.render_passes, now.clears - before.clears,
                       now.copies - before.copies};
  // The present and the scene's resolves count as the presentation chain and other records as the
  // game's work. The upscale that runs inside a scene resolve is therefore counted with the chain.
  const bool chain = r.kind == kRecordPresent || (r.kind == kRecordResolve && r.scene_resolve);
  (chain ? e.chain_work : e.game_work).Add(done);
  if (r.kind != kRecordPresent) return;
  e.last_chain_work = e.chain_work;
  e.last_game_work = e.game_work;
  e.total_chain_work.Add(e.chain_work);
  e.total_game_work.Add(e.game_work);
  e.chain_work = e.game_work = WorkTally{};
  ++e.frames_tallied;
  // The order of the published values is fixed: the frames, then passes, clears and copies of the
  // chain, then the same three of the game. Readers index them by position. Each store is atomic
  // by itself, but a reader may see values from two different frames.
  const uint64_t sums[7] = {e.frames_tallied,          e.total_chain_work.passes,
                            e.total_chain_work.clears, e.total_chain_work.copies,
                            e.total_game_work.passes,  e.total_game_work.clears,
                            e.total_game_work.copies};
  for (size_t i = 0; i < 7; ++i) e.published_work[i].store(sums[i], std::memory_order_relaxed);
}

}  // namespace

// --- Execute ---

void Execute(RenderCommand* record) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  if (!s.device || !st.profile) return;
  const RenderCommand& r = *record;
  // Checked at the start of each record, so that a waiting image can be shown at its swap without
  // waiting for the next present to execute.
  if (st.present_with_swaps && !e.pacing.empty()) PacePresents(false);
  // The upload batch covers the records up to upload_covered. Once execution has reached that
  // index, the batch is finished.
  if (s.draw_path && s.ring.consumer_index() >= s.upload_covered) s.draw_path->EndUploadAhead();
  // Applied before the record's work and for each kind of record, because draws read the registers
  // as they stand. Leaving out the writes of one record would give later draws wrong state.
  if (!r.registers.empty() && !s.registers.empty()) {
    ApplyRegisterWrites(r.registers.data(), r.registers.size(), s.registers.data());
  }
  const Clock::time_point start = Clock::now();
  // Taken by value before the work, so that TallyWork can subtract it from the counts afterwards.
  const gfx::DeviceContext::WorkCounts before = Context()->GetWorkCounts();
  switch (r.kind) {
    case kRecordDraw:
      ExecuteDraw(r);
      break;
    case kRecordClear:
      ExecuteClear(r);
      break;
    case kRecordResolve:
      ExecuteResolve(r);
      break;
    case kRecordBeginTiling:
      // From here until the end of tiling, surfaces are raised to the whole pass's extent. The
      // pass is then drawn once, into one large target, instead of once for each tile.
      e.tiled = true;
      e.tile_extent[0] = r.tile_extent[0];
      e.tile_extent[1] = r.tile_extent[1];
      if (e.tile_extent[0] != e.logged_extent[0] || e.tile_extent[1] != e.logged_extent[1]) {
        e.logged_extent[0] = e.tile_extent[0];
        e.logged_extent[1] = e.tile_extent[1];
        rex::LogInfo(rex::CoreLogCategory(),
                     "[dudovu_z_orovorad] a tiled pass of {} tiles: drawn once, into targets of "
                     "{}x{}",
                     r.tile_count, e.tile_extent[0], e.tile_extent[1]);
      }
      break;
    case kRecordEndTiling:
      e.tiled = false;
      if (r.value && !e.warned_end_tiling) {
        e.warned_end_tiling = true;
        rex::LogWarn(rex::CoreLogCategory(),
                     "[dudovu_z_orovorad] EndTiling with a resolve destination: not supported "
                     "yet");
      }
      break;
    case kRecordQuery: {
      const uint32_t flags = r.args[1];
      // Bit 1 begins a query and bit 0 ends one; when both are set the begin is taken.
      if (flags & 2) {
        const bool input = st.upscaling && (e.view_active || e.view_at_input_scale);
        const float* sc = input ? st.upscale_input_scale : st.render_scale;
        // A pass drawn at another scale yields more or fewer samples than the guest expects. The
        // area factor is the product of both scales: 2 by 2 gives 4, and 0.5 by 0.5 gives 0.25.
        s.queries.set_area_scale(static_cast<double>(sc[0]) * static_cast<double>(sc[1]));
        s.queries.Begin(Context());
      } else if (flags & 1) {
        s.queries.End(Context(), r.sample_address);
      }
      break;
    }
    case kRecordPresent:
      ExecutePresent(r);
      break;
    case kRecordFrameEnd:
      ExecuteFrameEnd(r);
      // Returns without adding time or work. The frame end has just moved cpu_ms into the period
      // and the present has closed the tally, so an addition here would belong to the next frame.
      return;
    case kRecordBeginView:
      // With automatic views the draw path decides where the view begins, and this record just
      // supplies the matrix for the upscaler. Otherwise the record itself starts the view, or ends
      // it when it carries no matrix.
      if (st.views_auto) {
        if (r.has_matrix) std::copy(std::begin(r.matrix), std::end(r.matrix), e.view_matrix);
      } else {
        e.view_active = r.has_matrix;
        e.scene_target = e.scene_depth = nullptr;
        if (r.has_matrix) {
          std::copy(std::begin(r.matrix), std::end(r.matrix), e.view_matrix);
          e.view_found_this_frame = true;
          if (e.first_view_frame < 0) e.first_view_frame = e.frame_count;
        }
      }
      return;
    case kRecordEndViewGeometry:
      if (!st.views_auto) UpscaleScene();
      return;
    case kRecordViewFlag:
      // A widening of exactly 1.0 leaves the camera as it is, so the flag then has no effect.
      e.view_widened = r.value != 0 && st.camera_widening != 1.0;
      return;
    default:
      return;
  }
  e.cpu_ms += MsSince(start);
  TallyWork(r, before);
}

// --- Target choice ---

bool IsScreenFraction(const GuestSurface& s, uint32_t W, uint32_t H) {
  const uint32_t w = s.width, h = s.height;
  if (h == 0 || 2 * w > W || 2 * h > H) return false;
  const int64_t g = (H + h / 2) / h;
  return g >= 2 && std::llabs(int64_t(w) * g - W) < g && std::llabs(int64_t(h) * g - H) < g;
}

// Chooses the variant, and with it the host scale, in which a guest surface is kept, and returns
// the target for it. Draws, clears and resolves have to reach the same variant for the same
// surface, otherwise one writes where another does not read. Null for an unbound surface.
HostTarget* TargetFor(GuestSurface s, int purpose) {
  if (s.address == 0) return nullptr;
  const Settings& st = CurrentSettings();
  ExecutorState& e = Executor();
  Statics& objects = Objects();
  const uint32_t W = OutputWidth(), H = OutputHeight();
  const bool full = s.width == W && s.height == H;
  // view_at_input_scale covers the draws before the view is found, and view_active those inside
  // it. Once UpscaleScene has ended the view, the same surface is served at full size again.
  const bool reduced = st.upscaling && (e.view_active || e.view_at_input_scale) && full;
  const bool native = st.unscaled_fractions && !full && s.width && IsScreenFraction(s, W, H);
  bool shadow = false;
  // A depth surface is recognized as a shadow map when it is used with no color bound, and its key
  // is remembered. Clears and resolves that follow find the key and get the shadow variant, but
  // they cannot register a surface themselves. Color draws skip this test and use the normal
  // target.
  if (!native && st.shadows_scaled && s.is_depth && purpose != kPurposeColor && !full) {
    const SurfaceKey key = MakeSurfaceKey(s);
    if (e.shadow_surfaces.count(key)) {
      shadow = true;
    } else if (purpose == kPurposeDepthOnly) {
      e.shadow_surfaces.insert(key);
      rex::LogInfo(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] shadow map: the {}x{} depth surface at EDRAM base {} "
                   "(pitch {}), drawn with no color target, at the shadow scale {:.4f} (D92)",
                   s.width, s.height, SurfaceBase(s), SurfacePitch(s), st.shadow_scale[0]);
      shadow = true;
    }
  }
  const uint8_t variant = reduced  ? kTargetReduced
                          : native ? kTargetNative
                          : shadow ? kTargetShadow
                                   : kTargetNormal;
  HostTarget* target = objects.targets.Get(s, variant);
  if (reduced && target) {
    auto& list = objects.reduced_targets;
    // Listed once per target, with the guest surface needed to find its full-size counterpart.
    // CopyBackReducedTargets works through the list and empties it.
    if (std::none_of(list.begin(), list.end(),
                     [&](const ReducedTarget& t) { return t.target == target; })) {
      list.push_back({s, target});
    }
  }
  return target;
}

// Guest code can write depth by drawing color over the same EDRAM, while here the two are separate
// textures. When a color target at that place is newer than the depth, its words are transferred,
// over the area both share.
void CarryColorIntoDepth(const GuestSurface& surface, HostTarget* depth) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  if (!depth) return;
  HostTarget* alias = s.targets.FindColorAlias(surface, VariantOf(*depth), depth->last_write);
  if (!alias) return;
  const uint32_t w = std::min(alias->guest_width, depth->guest_width);
  const uint32_t h = std::min(alias->guest_height, depth->guest_height);
  const int32_t dst[4] = {0, 0, Scaled(w, depth->scale_x), Scaled(h, depth->scale_y)};
  BlitOptions options;
  ResolvedTexture* resolved =
      alias->sampled_resolve ? s.resolved.FindNewest(alias->sampled_resolve) : nullptr;
  // If the color was drawn by sampling a resolved texture that has not been resolved into again
  // since, the depth is taken from that texture directly. Otherwise it is decoded from the color
  // words. The generation check prevents copying depth which is newer than the words.
  const bool from_resolve = resolved && resolved->generation == alias->sampled_generation &&
                            resolved->view_2d && !resolved->shadow;
  if (from_resolve) {
    const int32_t src[4] = {0, 0, Scaled(w, resolved->scale_x), Scaled(h, resolved->scale_y)};
    s.blitter.Blit(Context(), resolved->view_2d, Blitter::kDepthToDepth, src, depth->target_view,
                   dst, options);
  } else {
    const int32_t src[4] = {0, 0, Scaled(w, alias->scale_x), Scaled(h, alias->scale_y)};
    options.depth_float24 = depth->float24;
    options.tile_scale = alias->scale_x;
    s.blitter.Blit(Context(), alias->shader_view, Blitter::kPackedToDepth, src, depth->target_view,
                   dst, options);
  }
  // Gives the depth a newer stamp than the color it came from. The lookup above is given this
  // stamp, so the same words are not carried over again at the next use.
  NoteWrite(depth);
  ResetBindings();
  bool& logged = from_resolve ? e.logged_carry_resolve : e.logged_carry_words;
  if (!logged) {
    logged = true;
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the {}x{} depth at EDRAM base {} takes the words a {}x{} "
                 "k_8_8_8_8 color target drawn at the same base wrote: {} (D113)",
                 depth->guest_width, depth->guest_height, SurfaceBase(surface), alias->guest_width,
                 alias->guest_height,
                 from_resolve ? "the depth of the resolve those words were read from"
                              : "the words' depth, tile halves swapped");
  }
}

// Partial clears are done by drawing a rectangle, which is supported for single-sampled targets.
// Others are left unchanged, with one warning. Clears of the whole target do not ask, because the
// device clears them directly.
bool FillableTarget(const HostTarget& target) {
  if (target.sample_count < 2) return true;
  ExecutorState& e = Executor();
  if (!e.warned_partial_clear) {
    e.warned_partial_clear = true;
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] a clear of part of a {}x{} target with {} samples was "
                 "skipped: not supported",
                 target.guest_width, target.guest_height, target.sample_count);
  }
  return false;
}

namespace {

struct Clamped {
  int64_t x0, y0, x1, y1;
  bool whole;
  // An empty rectangle lies outside the target or has no size, and the clears then draw nothing.
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Limits a rectangle to the target. The sums are made in 64 bits, so large guest values cannot
// overflow, and the far edge is not allowed below the near one. On a 1280-wide target, left -10
// and width 100 give 0 to 90, while left 1300 gives 1280 to 1280, which is empty.
Clamped ClampRect(const HostTarget& t, const int32_t* rect) {
  const int64_t w = t.guest_width, h = t.guest_height;
  Clamped c;
  c.x0 = std::clamp<int64_t>(rect[0], 0, w);
  c.x1 = std::clamp<int64_t>(int64_t(rect[0]) + rect[2], c.x0, w);
  c.y0 = std::clamp<int64_t>(rect[1], 0, h);
  c.y1 = std::clamp<int64_t>(int64_t(rect[1]) + rect[3], c.y0, h);
  c.whole = c.x0 == 0 && c.y0 == 0 && c.x1 == w && c.y1 == h;
  return c;
}

// Scales the edges and subtracts, so that partial clears side by side meet without a gap at
// fractional scales.
void HostRect(const HostTarget& t, const Clamped& c, int32_t* out) {
  out[0] = Scaled(c.x0, t.scale_x);
  out[1] = Scaled(c.y0, t.scale_y);
  out[2] = Scaled(c.x1, t.scale_x) - out[0];
  out[3] = Scaled(c.y1, t.scale_y) - out[1];
}

}  // namespace

void ClearColorRect(HostTarget* target, const int32_t* rect, const uint32_t* color) {
  if (!target) return;
  Statics& s = Objects();
  // The words hold the bits of floats, so they are reinterpreted and not converted: 0x3F800000 is
  // 1.0.
  const float rgba[4] = {std::bit_cast<float>(color[0]), std::bit_cast<float>(color[1]),
                         std::bit_cast<float>(color[2]), std::bit_cast<float>(color[3])};
  const Clamped c = ClampRect(*target, rect);
  // A rectangle that covers the target uses the device's own clear, which also works with
  // multisampled targets. Anything smaller is drawn by the blitter.
  if (c.whole) {
    gfx::TextureView* view = target->target_view;
    Context()->SetRenderTargets(1, &view, nullptr, kTransition);
    Context()->ClearRenderTarget(view, rgba, kTransition);
  } else if (!c.empty() && FillableTarget(*target)) {
    int32_t host[4];
    HostRect(*target, c, host);
    s.blitter.FillColor(Context(), target->target_view, host, rgba);
  }
  NoteWrite(target);
  ResetBindings();
}

void ClearDepthStencilRect(HostTarget* target, const int32_t* rect, bool clear_depth, float depth,
                           bool clear_stencil, uint8_t stencil) {
  if (!target) return;
  Statics& s = Objects();
  const Clamped c = ClampRect(*target, rect);
  if (c.whole) {
    Context()->SetRenderTargets(0, nullptr, target->target_view, kTransition);
    const uint32_t flags =
        (clear_depth ? gfx::CLEAR_DEPTH_FLAG : 0) | (clear_stencil ? gfx::CLEAR_STENCIL_FLAG : 0);
    // Without depth or stencil selected there is nothing to clear, so the device is not called.
    if (flags)
      Context()->ClearDepthStencil(target->target_view, flags, depth, stencil, kTransition);
  } else if (!c.empty() && FillableTarget(*target)) {
    int32_t host[4];
    HostRect(*target, c, host);
    s.blitter.FillDepthStencil(Context(), target->target_view, host, clear_depth, depth,
                               clear_stencil, stencil);
  }
  NoteWrite(target);
  ResetBindings();
}

void ResolveClears(const RenderCommand& r, HostTarget* source, const int32_t* rect) {
  const uint32_t flags = r.args[1];
  // The low three bits name the resolve's source: 0 to 3 are the color surfaces and higher values
  // mean depth. With 0x300, color surface 0 and then the bound depth surface are cleared; with
  // 0x204 the depth that was just resolved is.
  const bool depth_source = (flags & 7) > 3;
  if ((flags & 0x100) && source && r.has_clear_color && !depth_source && !source->is_depth) {
    ClearColorRect(source, rect, r.clear_color);
  }
  if (flags & 0x200) {
    HostTarget* depth =
        depth_source ? source : TargetFor(Tiled(r.surfaces[4]), kPurposeClearResolve);
    if (depth && depth->is_depth) {
      ClearDepthStencilRect(depth, rect, true, static_cast<float>(r.float_arg), true,
                            static_cast<uint8_t>(r.stencil_clear));
    }
  }
}

// Ends the 3D view: runs the upscaler if this frame's targets allow it, hands its data to the
// frame generation and returns the remaining reduced targets to full size. It does nothing without
// an active view, so a second call in the same view has no effect.
void UpscaleScene() {
  ExecutorState& e = Executor();
  const Settings& st = CurrentSettings();
  Statics& s = Objects();
  if (!e.view_active) return;
  const Clock::time_point start = Clock::now();
  // Cleared before the lookups below, and motion gathering is switched on, so that the draws after
  // this point count as the overlay.
  e.view_active = false;
  e.motion_gathering = true;
  bool upscaled = false;
  DrawPath* dp = s.draw_path.get();
  // The scene was not drawn at the input size, as happens in the first frame with a view, so there
  // is nothing for the upscaler to enlarge. The camera vote is still concluded and stored, but is
  // not counted in the statistics.
  if (st.upscaling && (!e.scene_target || !e.scene_target->reduced)) {
    if (st.camera_vote && dp) {
      CameraVoteResult& v = dp->camera_vote.stored;
      v.found = dp->camera_vote.Result(&v.matrix, &v.votes, &v.draws);
    }
  } else if (st.upscaler_on && e.scene_target && e.scene_depth && e.scene_depth->shader_view &&
             (!st.queries_measured || !s.queries.query_open())) {
    HostTarget* output = e.scene_target;
    // A reduced scene is written into the full-size target of the same surface. When the scene is
    // already at full size, the upscaler's input and output are the same target.
    if (output->reduced) output = s.targets.Get(e.scene_surface, kTargetNormal);
    const Matrix4* camera = nullptr;
    if (st.camera_vote && dp) {
      CameraVoteResult& v = dp->camera_vote.stored;
      v.found = dp->camera_vote.Result(&v.matrix, &v.votes, &v.draws);
      ++e.period.votes_asked;
      if (v.found) {
        ++e.period.votes_found;
        e.period.vote_offers += v.draws;
        e.period.vote_winner += v.votes;
        // Points into the draw path's stored result, which stays in place while Apply runs. When
        // the vote found no winner the pointer remains null, and Apply gets just the matrix from
        // the view's record.
        camera = &v.matrix;
      }
    }
    if (output) {
      gfx::TextureView* depth_view = e.scene_depth->shader_view;
      upscaled = s.upscaler.Apply(
          Context(), e.scene_target->texture.get(), e.scene_depth->texture.get(), depth_view,
          output->texture.get(), e.view_matrix, dp ? dp->viewport_depth[0] : 0.0f,
          dp ? dp->viewport_depth[1] : 1.0f,
          [dp, depth_target = e.scene_depth->target_view](gfx::DeviceContext*,
                                                          gfx::TextureView* motion_target) {
            // The upscaler calls back with its motion target, and the moving objects kept from the
            // view's draws are drawn into it against the scene's own depth.
            if (dp) dp->DrawKeptMotionDraws(motion_target, depth_target);
          },
          camera);
      if (upscaled && output != e.scene_target) NoteWrite(output);
      // A negative agreement means that no comparison was made. It is left out here so that it
      // does not spoil the average.
      if (upscaled && s.upscaler.camera_agreement >= 0) {
        ++e.period.vote_compared;
        e.period.vote_difference_sum += s.upscaler.camera_agreement;
        e.period.vote_difference_max =
            std::max(e.period.vote_difference_max, s.upscaler.camera_agreement);
      }
      if (upscaled && st.frame_generation_on && s.upscaler.frame_generation_inputs.depth) {
        e.frame_inputs = s.upscaler.frame_generation_inputs;
        e.frame_camera_found = true;
        if (st.views_auto && dp) {
          // With automatic views the near and far planes and the field of view are derived from
          // the projection of the view's first draw, replacing what the upscaler supplied. The
          // constant in the log line below turns radians into degrees.
          float projection[16];
          for (int i = 0; i < 16; ++i) projection[i] = static_cast<float>(dp->first_projection[i]);
          ProjectionNearFarFov(projection, &e.frame_inputs.near_plane, &e.frame_inputs.far_plane,
                               &e.frame_inputs.fov);
          if (!e.logged_camera) {
            e.logged_camera = true;
            rex::LogInfo(rex::CoreLogCategory(),
                         "[dudovu_z_orovorad] frame generation: the camera from the view's first "
                         "draw: near {:.3f}, far {:.1f}, vertical field of view {:.1f} degrees "
                         "(D124)",
                         e.frame_inputs.near_plane, e.frame_inputs.far_plane,
                         e.frame_inputs.fov * 57.29578);
          }
        }
      }
      if (s.upscaler.dispatch_ms >= 0) {
        ++e.upscale_dispatches;
        e.upscale_ms += s.upscaler.dispatch_ms;
        e.upscale_ms_max = std::max(e.upscale_ms_max, s.upscaler.dispatch_ms);
      }
    }
    ResetBindings();
  }
  // After a successful upscale the scene's full-size target already holds the better image, so
  // that one is skipped. After a failure it is stretched like the others, and the resolve that
  // follows still finds a picture.
  CopyBackReducedTargets(upscaled ? e.scene_target : nullptr);
  // These pointers do not own their targets, which may be released at a later frame end, so they
  // are not kept beyond the view.
  e.scene_target = e.scene_depth = nullptr;
  e.cpu_ms += MsSince(start);
}

// Stretches each listed target onto its full-size counterpart, so that later draws and resolves at
// full size find the contents. Multisampled ones cannot be stretched and are passed over, as is
// the one given in skip. The list is emptied in either case, so targets are listed anew when they
// are next used.
void CopyBackReducedTargets(HostTarget* skip) {
  Statics& s = Objects();
  for (const ReducedTarget& item : s.reduced_targets) {
    if (item.target == skip) continue;
    HostTarget* full = s.targets.Get(item.surface, kTargetNormal);
    if (!full || item.target->sample_count >= 2) continue;
    const int32_t src[4] = {0, 0, static_cast<int32_t>(item.target->host_width),
                            static_cast<int32_t>(item.target->host_height)};
    const int32_t dst[4] = {0, 0, static_cast<int32_t>(full->host_width),
                            static_cast<int32_t>(full->host_height)};
    s.blitter.Blit(Context(), item.target->shader_view,
                   item.target->is_depth ? Blitter::kDepthToDepth : Blitter::kScaled, src,
                   full->target_view, dst, BlitOptions{});
    NoteWrite(full);
  }
  s.reduced_targets.clear();
  ResetBindings();
}

// Finds the front buffer among the resolved textures, places it in the target and, for the frame
// generation, composes the scene without the 2D layer in the same way.
void ComposeFrame(const RenderCommand& r, gfx::TextureView* target) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  ResetBindings();
  ResolvedTexture* front = nullptr;
  uint32_t format = 0, swizzle = 0x688;
  if (r.has_texture) {
    front = s.resolved.FindNewest(FetchAddress(r.texture[1]));
    // Marks the texture as used in this frame, so that a front buffer shown for a long time
    // without a new resolve is not released as unused.
    if (front) front->last_used = s.resolved.frame();
    format = r.texture[1] & 0x3F;
    swizzle = (r.texture[3] >> 1) & 0xFFF;
  }
  const gfx::SwapChainDesc& chain = s.device->swap_chain->GetDesc();
  // Starts as the whole window, because ComposeImage leaves the box alone when it has no picture
  // to place.
  e.letterbox[0] = e.letterbox[1] = 0;
  e.letterbox[2] = static_cast<int32_t>(chain.width);
  e.letterbox[3] = static_cast<int32_t>(chain.height);
  ComposeImage(front ? front->view_2d : nullptr, front ? front->host_width : 0,
               front ? front->host_height : 0, format, swizzle, target);
  if (CurrentSettings().frame_generation_on && front && e.hudless_this_frame && s.hudless_scene &&
      EnsureFrameImage(s.hudless_frame_image)) {
    // The second composition overwrites the letterbox. The front buffer's own is restored, since
    // that is the picture being presented and the one whose rectangle the frame generation
    // receives.
    const int32_t keep[4] = {e.letterbox[0], e.letterbox[1], e.letterbox[2], e.letterbox[3]};
    const gfx::TextureDesc& d = s.hudless_scene->GetDesc();
    ComposeImage(s.hudless_scene_view, d.width, d.height, format, swizzle,
                 s.hudless_frame_image.target_view);
    std::copy(std::begin(keep), std::end(keep), e.letterbox);
  } else {
    e.hudless_this_frame = false;
  }
}

// Fits a picture into the target with its proportions kept, applies the gamma ramp and then
// scales, sharpens or copies it. Each step has a plainer one to fall back to, ending in a simple
// blit.
void ComposeImage(gfx::TextureView* source, uint32_t width, uint32_t height, uint32_t format,
                  uint32_t swizzle, gfx::TextureView* target) {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  const bool every_pass = CurrentSettings().every_present_pass;
  static const float kBlack[4] = {0, 0, 0, 1};
  // The black around the picture; left out where the picture's pass writes all of the target.
  auto clear_unless = [&](bool overwritten) {
    if (overwritten && !every_pass) return;
    Context()->SetRenderTargets(1, &target, nullptr, kTransition);
    Context()->ClearRenderTarget(target, kBlack, kTransition);
  };
  if (!source || width == 0 || height == 0) {
    clear_unless(false);
    return;
  }
  const gfx::SwapChainDesc& chain = s.device->swap_chain->GetDesc();
  // The smaller ratio lets the picture fit in both directions. For 1280x720 in a 1920x1200 window
  // it is 1.5, so the picture becomes 1920x1080 with 60 rows of black above and below.
  const float scale = std::min(static_cast<float>(chain.width) / static_cast<float>(width),
                               static_cast<float>(chain.height) / static_cast<float>(height));
  const int32_t w = static_cast<int32_t>(scale * static_cast<float>(width));
  const int32_t h = static_cast<int32_t>(scale * static_cast<float>(height));
  int32_t* box = e.letterbox;
  box[0] = (static_cast<int32_t>(chain.width) - w) / 2;
  box[1] = (static_cast<int32_t>(chain.height) - h) / 2;
  box[2] = w;
  box[3] = h;
  const gfx::TextureDesc& whole = target->GetTexture()->GetDesc();
  const bool covered = box[0] == 0 && box[1] == 0 && box[2] == static_cast<int32_t>(whole.width) &&
                       box[3] == static_cast<int32_t>(whole.height);
  const bool same = box[2] == static_cast<int32_t>(width) && box[3] == static_cast<int32_t>(height);
  const auto target_format = static_cast<uint16_t>(
      target->GetDesc().format != gfx::TEX_FORMAT_UNKNOWN ? target->GetDesc().format
                                                          : whole.format);
  // The clear may be left out when the picture covers the target and its pipeline can be had.
  // Without a pipeline nothing might be drawn, and the target would show old contents.
  auto drawable = [&](Blitter::Kind kind) {
    return covered && s.blitter.GetPipeline(kind, target_format, 0) != nullptr;
  };

  // Has to come first, so that the decision to join the passes and the drawing below work from the
  // current ramp.
  s.gamma.Update(Context());
  // At the picture's own size without sharpening, the identity ramp is applied on the way into
  // the window: one pass for the ramp's image and the copy of it.
  if (!every_pass && same && s.gamma.JoinsInto(source, format, target) &&
      !s.scaling.SharpensAtSameSize()) {
    clear_unless(drawable(Blitter::kGamma));
    s.gamma.DrawInto(Context(), s.blitter, source, width, height, format, swizzle, target, box);
    return;
  }
  bool intermediate = false;
  if (gfx::TextureView* gamma =
          s.gamma.Draw(Context(), s.blitter, source, width, height, format, swizzle)) {
    source = gamma;
    // The gamma pass has already put the channels in order while drawing its image, so applying
    // the texture's own swizzle again would mix them up.
    swizzle = 0x688;
    intermediate = true;
  }
  const bool scaling = intermediate && s.scaling.on() && (!same || s.scaling.SharpensAtSameSize());
  // Scaling is given a cleared target, so if Apply fails, the plain blit below still draws the
  // picture on black.
  clear_unless(!scaling && drawable(Blitter::kScaled));
  if (scaling && s.scaling.Apply(Context(), s.blitter, source, width, height, target, box)) return;
  const int32_t src[4] = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  BlitOptions options;
  options.swizzle = static_cast<int32_t>(swizzle);
  s.blitter.Blit(Context(), source, Blitter::kScaled, src, target, box, options);
}

// Makes sure that the image has the window's size and can be both drawn to and sampled. A resized
// window gets a new one. Callers must check the result: after a failure the image is empty and has
// no views to draw to.
bool EnsureFrameImage(FrameImage& image) {
  Statics& s = Objects();
  if (!s.device || !s.device->swap_chain) return false;
  const gfx::SwapChainDesc& chain = s.device->swap_chain->GetDesc();
  if (image.texture && image.texture->GetDesc().width == chain.width &&
      image.texture->GetDesc().height == chain.height) {
    return true;
  }
  image = FrameImage{};
  gfx::TextureDesc desc;
  desc.name = "DudovuZOrovorad frame image";
  desc.type = gfx::RESOURCE_DIM_TEX_2D;
  desc.width = chain.width;
  desc.height = chain.height;
  desc.format = chain.color_format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
  image.texture = s.device->render_device->CreateTexture(desc);
  if (!image.texture) return false;
  image.target_view = image.texture->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  image.shader_view = image.texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  return true;
}

// Looks past the current record in the queue and gathers the guest memory that coming draws will
// need, so that it is uploaded in one batch. The draw path calls it through the hook set in
// EnsureDrawPath.
void UploadAheadQueued() {
  Statics& s = Objects();
  ExecutorState& e = Executor();
  if (e.upload_ahead_limit <= 0 || !CurrentSettings().threaded || !s.draw_path) return;
  const uint64_t n = s.ring.consumer_index();
  // Returns while the next record is still covered by the last batch. After a batch at index 100
  // with five draws directly behind it, upload_covered is 106, so the next one is gathered at
  // index 105.
  if (n + 1 < s.upload_covered) return;
  if (s.upload_snapshot.empty())
    s.upload_snapshot.assign(rex::graphics::GpuRegisters::kRegisterCount, 0);
  // The snapshot stands in for the live registers, which must not change before their records
  // execute. These parts are taken over afresh for each batch; the queued records' writes are then
  // applied on top, in order.
  std::copy(s.registers.begin() + 0x4800, s.registers.begin() + 0x4800 + 192,
            s.upload_snapshot.begin() + 0x4800);
  s.upload_snapshot[reg::VGT_DRAW_INITIATOR] = s.registers[reg::VGT_DRAW_INITIATOR];
  s.upload_snapshot[reg::VGT_DMA_BASE] = s.registers[reg::VGT_DMA_BASE];
  s.upload_ranges.clear();
  uint64_t distance = 1;
  uint32_t draws = 0;
  for (; draws < static_cast<uint32_t>(e.upload_ahead_limit); ++distance) {
    RenderCommand* next = s.ring.Peek(distance);
    // Stops at the end of what is queued and at the frame's end. The limit counts draws, while
    // other records in between are passed but still contribute their register writes.
    if (!next || next->kind == kRecordPresent || next->kind == kRecordFrameEnd) break;
    if (!next->registers.empty()) {
      ApplyRegisterWrites(next->registers.data(), next->registers.size(), s.upload_snapshot.data());
    }
    if (next->kind == kRecordDraw && next->vertex_program) {
      s.draw_path->CollectUploadRanges(*next->vertex_program, s.upload_snapshot.data(),
                                       s.upload_ranges);
      ++draws;
    }
  }
  // distance now stands at the first record that was not looked at, so the covered range ends just
  // before it. Execute uses the same value to decide when the batch is finished.
  s.upload_covered = n + distance;
  s.draw_path->UploadAhead(s.upload_ranges, draws);
}

}  // namespace dudovu_z_orovorad::renderer
