/*
 * Declares the renderer's options from a single table and the helpers that connect an option to
 * the runtime's registry. The table is a macro that takes another macro and applies it to each
 * row, so expanding it with a declaring macro gives one storage accessor per row, typed by the
 * row's first column. The renderer reads an option by calling its accessor, and loads the value
 * when it is a scalar. A registry entry goes the other way: its callbacks turn text into the
 * stored value and back. Rows whose help says "read at startup" take a new value only at the next
 * start.
 */
#pragma once
// The renderer's own options: the table (type, name, default, help text, in registration
// order) and the storage accessors FLAGS_<name>_storage_. Scalar values are relaxed atomics,
// since any thread may set an option while the renderer's thread reads it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime/cvar.h"

// X(type, name, default value, help text); type is BOOL, INT32, DOUBLE or STRING.
// clang-format off
#define DUDOVU_Z_OROVORAD_OPTIONS(X) \
  X(BOOL, dudovu_z_orovorad, false, \
    "Draw the game with DudovuZOrovorad instead of the SDK's Xenos emulation (read at startup). Off in the library; a game that is ready turns it on in its own configuration (VELQUOR: D56). If it cannot start, the Xenos path draws") \
  X(STRING, dudovu_z_orovorad_antialiasing, "smaa", \
    "Antialiasing (read at startup): smaa or fxaa on the finished scene, before the HUD (needs the game's profile to name the scene's resolve); dlaa, NVIDIA DLSS at the render resolution before the game's post-processing (needs the game's hooks to mark its views; SMAA where DLSS is not available); or off. Experimental, not finished (D53): dlss_quality, dlss_balanced, dlss_performance or dlss_ultra_performance, the 3D view drawn at a lower resolution and upscaled by DLSS; fsr_native, AMD FSR 3.1 at the render resolution, and fsr_quality, fsr_balanced, fsr_performance or fsr_ultra_performance, upscaled by FSR 3.1 (D116)") \
  X(BOOL, dudovu_z_orovorad_object_motion, true, \
    "DLSS (DLAA and the DLSS modes): motion vectors of their own for the objects that move on their own, characters and animated props (read at startup); false: the camera's motion only") \
  X(BOOL, dudovu_z_orovorad_camera_vote, false, \
    "DLSS and FSR 3.1: the camera's motion found by a vote of the main view's draws (their world-view-projection this frame and the last, D118) instead of the matrix the game's view hook gives (read at startup); the log compares the two where the game has the hook") \
  X(STRING, dudovu_z_orovorad_views, "", \
    "DLSS and FSR 3.1: where the main 3D view starts and ends (read at startup): hooks (the game's BeginView / EndViewGeometry, D47), auto (found from the draws, up to the profile's upscale_resolve_caller, with the camera vote: D119), or empty for the profile's choice") \
  X(BOOL, dudovu_z_orovorad_frame_generation, false, \
    "Frame generation (read at startup, D123, D142): a frame between each two of the game's, presented before the game's. Needs DLSS or FSR 3.1 (their 3D view and motion vectors) and a game running at half the display's refresh rate; with V-Sync the two are shown a refresh apart") \
  X(STRING, dudovu_z_orovorad_frame_generation_provider, "auto", \
    "Frame generation provider (read at startup, D142): \"auto\" (NVIDIA DLSS-G when available on the GPU/driver, else AMD FSR 3.1), \"nvidia\"/\"dlssg\" (NVIDIA DLSS-G via NGX Vulkan), or \"amd\"/\"fsr3\" (AMD FidelityFX FSR 3.1)") \
  X(BOOL, dudovu_z_orovorad_pipeline_storage, true, \
    "Keep the shaders and pipelines used between runs, and prepare them at startup (read at startup)") \
  X(BOOL, dudovu_z_orovorad_wait_offscreen_pipelines, true, \
    "A draw into a target not of the game's output size (post-processing, masks, shadows) waits for its shaders and pipeline instead of being skipped (D101); false: skipped, as the scene's draws") \
  X(BOOL, dudovu_z_orovorad_skip_steady_passes, true, \
    "A pass the game draws frame after frame does not wait for its pipelines as other offscreen draws do: skipped until they are ready, it mends itself, and a slow pipeline does not stop the game (D126); false: every offscreen draw waits") \
  X(BOOL, dudovu_z_orovorad_fill_screen, true, \
    "Fill an output that is not 16:9, with a render scale per axis, when the game's hooks widen its cameras (read at startup); false: the 16:9 image with bars") \
  X(DOUBLE, dudovu_z_orovorad_aspect, 0.0, \
    "With dudovu_z_orovorad_fill_screen, the image's aspect ratio (read at startup, D104): 0 = the output's, which it fills; another (2.3889 for 21:9, 3.5556 for 32:9) renders the game at that ratio, with bars where the output is narrower or wider") \
  X(BOOL, dudovu_z_orovorad_thread, true, \
    "Run the renderer on a thread of its own (read at startup, D71): the game's render thread only captures what each D3D call needs, and the renderer's thread draws, through DiligentCore and the driver. Off: all of it on the game's render thread, inside its D3D calls") \
  X(BOOL, dudovu_z_orovorad_present_with_swaps, false, \
    "Show each frame when the command processor executes the game's swap for it, as the SDK's presenters do, instead of when the game calls Present (read at startup, D86): the game's CPU runs a frame ahead, and its delays (Orvisk's Bink videos) then do not reach the screen. Needs the renderer's own thread (dudovu_z_orovorad_thread)") \
  X(STRING, dudovu_z_orovorad_scaling, "bilinear", \
    "How the image is scaled into the window when the internal resolution is lower (read at startup, D115): bilinear; fsr, AMD FidelityFX Super Resolution 1; nis, NVIDIA Image Scaling") \
  X(DOUBLE, dudovu_z_orovorad_sharpness, -1.0, \
    "Sharpening when presenting, 0 to 1 (read at startup, D115): with bilinear AMD CAS, with fsr FSR 1's RCAS, with nis NIS's own; 0 none; negative, the filter's default (bilinear none, fsr RCAS at 0.2 stops, nis 0.5)") \
  X(DOUBLE, dudovu_z_orovorad_resolution_scale, 0.0, \
    "Render scale, host pixels per guest pixel (read at startup). 0: from the screen, the largest at which the game's image fits the monitor or the window (at least 1)") \
  X(DOUBLE, dudovu_z_orovorad_shadow_scale, 0.0, \
    "The shadow maps' scale, host pixels per guest pixel on both axes (read at startup, D92): the depth passes with no color target that are not of the game's output size are drawn at least at this scale (2: twice the game's resolution, 4: four times). 0, or below the render scale: the render scale, as everything else") \
  X(BOOL, dudovu_z_orovorad_unscaled_screen_fractions, true, \
    "For a game whose profile asks for it (read at startup, D127): the reduced copies of the screen its post-processing works on (the output size divided by a whole number, as 640x360 and 320x180) are drawn at the game's resolution, as on the console, so that its bloom and blurs show no lattice; false: at the render scale, as everything else") \
  X(BOOL, dudovu_z_orovorad_float_7e3_full_alpha, true, \
    "For a game whose profile asks for it (read at startup, D137): a resolve of a 2_10_10_10_FLOAT render target keeps its alpha at the host's precision, clamped to 0-1; false: rounded to the format's 2 bits, as the console's EDRAM stores it") \
  X(INT32, dudovu_z_orovorad_resolved_memory_mb, 384, \
    "Resolved textures unused for a minute that still hold the game's resolve are kept while all the resolved textures take at most this many MB, as the console's memory keeps a resolve until something writes there; above it the least recently used are freed (D96). 0: freed after a minute unused, as before D96") \
  X(INT32, dudovu_z_orovorad_upload_ahead, 256, \
    "Uploads ahead (D98): the vertex and index data of up to this many draws queued behind a draw are uploaded with its own, up to the frame's end, so that their copies end the render pass once; 0: each draw uploads its own")

// clang-format on

#define DUDOVU_Z_OROVORAD_DECLARE_BOOL(name) std::atomic<bool>& FLAGS_##name##_storage_();
// The accessor hands out the atomic itself and not a value, so the same function serves readers,
// which load from it, and parse callbacks, which store into it. The caller chooses the memory
// order.
#define DUDOVU_Z_OROVORAD_DECLARE_INT32(name) std::atomic<int32_t>& FLAGS_##name##_storage_();
#define DUDOVU_Z_OROVORAD_DECLARE_DOUBLE(name) std::atomic<double>& FLAGS_##name##_storage_();
// A string option is a plain std::string, without the protection the scalars have: it must not be
// read while another thread may assign it. The start reads its string options before it starts the
// ring, and later code should work from what the start derived from them, not from the text.
#define DUDOVU_Z_OROVORAD_DECLARE_STRING(name) std::string& FLAGS_##name##_storage_();
// Pastes the row's type onto the macro name to pick one of the four declarations above, and drops
// the default and the help text. The row BOOL, dudovu_z_orovorad becomes std::atomic<bool>&
// FLAGS_dudovu_z_orovorad_storage_(). A type without a matching macro fails to compile.
#define DUDOVU_Z_OROVORAD_DECLARE(type, name, value, help) DUDOVU_Z_OROVORAD_DECLARE_##type(name)
// Expanded before the namespace opens, so the accessors are global functions and their definitions
// must be global too. Code inside dudovu_z_orovorad::renderer still finds them by ordinary lookup,
// as long as nothing in that namespace takes the same name.
DUDOVU_Z_OROVORAD_OPTIONS(DUDOVU_Z_OROVORAD_DECLARE)
#undef DUDOVU_Z_OROVORAD_DECLARE

namespace dudovu_z_orovorad::renderer {

// A renderer option's registry entry: category "DudovuZOrovorad", set at run time, with the
// renderer's own parse and format callbacks.
rex::cvar::FlagEntry OptionEntry(const char* name, int32_t type, const char* help,
                                 std::function<bool(std::string_view)> parse,
                                 std::function<std::string()> format, std::string default_text);

// The option texts as the renderer's parse and format callbacks read and write them.
bool ParseBoolOption(std::string_view text, std::atomic<bool>& into);
// The bool result is separate from the parsed number, which goes out through the atomic, so that 0
// remains an ordinary value and is not mistaken for a refused text.
bool ParseInt32Option(std::string_view text, std::atomic<int32_t>& into);
// Accepts "nan" and "inf" as numbers, so a successful parse does not promise a finite value. Code
// that cannot work with those must filter them after loading, as the start does when it passes the
// sharpness through FiniteOption with -1 as the fallback.
bool ParseDoubleOption(std::string_view text, std::atomic<double>& into);
// The three format functions take a plain value and not the atomic: the caller loads once and the
// text describes that one value, even if another thread sets the option meanwhile.
std::string FormatBoolOption(bool value);
std::string FormatInt32Option(int32_t value);
std::string FormatDoubleOption(double value);

// A boolean option's entry over the flag that `flag()` returns (a member of a unit's options).
template <typename FlagOf>
rex::cvar::FlagEntry BoolOptionEntry(const char* name, const char* help, FlagOf flag,
                                     std::string default_text) {
  // Both callbacks keep their own copy of `flag` and call it on each parse or format, so the
  // atomic is looked up anew and never cached here. `flag` must therefore stay callable for as
  // long as the entry is used, and must return a reference to the live atomic, since a returned
  // copy would swallow what the parser stores. The default text is passed on without a check
  // against the flag's initial value, so the two have to be kept equal by hand.
  return OptionEntry(
      name, rex::cvar::kTypeBool, help,
      [flag](std::string_view text) { return ParseBoolOption(text, flag()); },
      [flag] { return FormatBoolOption(flag().load(std::memory_order_relaxed)); },
      std::move(default_text));
}

}  // namespace dudovu_z_orovorad::renderer
