// Registration of the runtime layer's own options, with the defaults the runtime starts from.
#include "platform/runtime/flags.h"

// Data roots and profile (consumed once at start-up).
REXCVAR_DEFINE_STRING(game_data_root, "", "Storage", "Folder of the title's files (default.xex)");
// The runtime's user data root also takes the achievement list that LoadXexImage writes, so the
// folder has to be writable.
REXCVAR_DEFINE_STRING(user_data_root, "", "Storage",
                      "Folder of the title's saves, content and achievement lists");
REXCVAR_DEFINE_STRING(update_data_root, "", "Storage", "Folder of title updates");
REXCVAR_DEFINE_STRING(cache_root, "", "Storage", "Folder of caches (default: user data/cache)");
// The last of the five roots that PathConfig and the Runtime constructor also have; the two
// profile options below have no counterpart there.
REXCVAR_DEFINE_STRING(metadata_root, "", "Storage", "Folder of title metadata");
REXCVAR_DEFINE_STRING(profile_root, "", "Storage", "Folder of the player profile in use");
REXCVAR_DEFINE_STRING(profile_name, "", "Storage", "Name of the player profile in use");

// Logging.
REXCVAR_DEFINE_STRING(log_level, "info", "Logging",
                      "Log level: trace, debug, info, warn, error, critical or off");
// Bound to one level: with log_level at warn, for example, this switch is not meant to bring trace
// lines back.
REXCVAR_DEFINE_BOOL(log_verbose, false, "Logging", "Log at trace level when log_level is info");
REXCVAR_DEFINE_STRING(log_file, "", "Logging", "Log file path (default: logs/<app>.log)");
REXCVAR_DEFINE_BOOL(log_to_console, true, "Logging", "Also write the log to the console");

// Video and window.
REXCVAR_DEFINE_BOOL(fullscreen, false, "Video", "Start in full screen");
REXCVAR_DEFINE_BOOL(fullscreen_exclusive, false, "Video",
                    "Full screen takes the display's video mode instead of a borderless window");
// Counted from 1, so the second monitor is 2 and a zero-based display list needs the value less
// one.
REXCVAR_DEFINE_LOOSE_INT32(monitor, 1, "Video",
                           "Monitor to show the game on, counted from 1 (primary)");
// Device-independent pixels grow with the desktop's scaling: at 150 percent, 1280 by 720 covers
// 1920 by 1080 physical pixels.
REXCVAR_DEFINE_INT32(window_width, 1280, "Video", "Window width in device-independent pixels");
REXCVAR_DEFINE_INT32(window_height, 720, "Video", "Window height in device-independent pixels");
REXCVAR_DEFINE_STRING(resolution, "", "Video",
                      "Window size as WIDTHxHEIGHT; empty uses window_width and window_height");
REXCVAR_DEFINE_INT32(video_mode_width, 1280, "Video", "Console video mode width");
REXCVAR_DEFINE_INT32(video_mode_height, 720, "Video", "Console video mode height");
// The period is 1000 / rate milliseconds, 16.67 at 60 Hz. A double allows rates such as 59.94,
// which gives 16.68.
REXCVAR_DEFINE_DOUBLE(video_mode_refresh_rate, 60.0, "Video",
                      "Vertical-blank rate the guest is paced at, in Hz");
REXCVAR_DEFINE_BOOL(vblank_follows_display, false, "Video",
                    "Pace the guest's vertical blank by the display itself");
// Spinning trades processor time for a tick closer to its due time; 1000 microseconds per tick at
// 60 Hz keeps a core busy for about 6 percent of the time.
REXCVAR_DEFINE_INT32(vblank_timer_spin_us, 0, "Video",
                     "Microseconds the vertical-blank timer spins before each tick");
REXCVAR_DEFINE_BOOL(vsync, true, "Video", "Wait for the display's vertical blank when presenting");
// A 16:9 picture in a 1920 by 1200 window fills 1920 by 1080 and leaves bars of 60 pixels above
// and below.
REXCVAR_DEFINE_BOOL(present_letterbox, true, "Video", "Keep the picture's aspect with bars");
// Multiplies the video mode: 2 with the default 1280 by 720 means a 2560 by 1440 window. Render
// targets have their own factors, the draw_resolution_scale options.
REXCVAR_DEFINE_INT32(resolution_scale, 1, "Video", "Window size multiple of the video mode");

// GPU and texture cache.
REXCVAR_DEFINE_INT32(draw_resolution_scale_x, 1, "GPU", "Horizontal render-target scale");
// The two factors multiply: 2 by 2 means four times the pixels to shade and to store.
REXCVAR_DEFINE_INT32(draw_resolution_scale_y, 1, "GPU", "Vertical render-target scale");
// The neutral value is -1 because 0 is already a real setting that turns the filter off.
REXCVAR_DEFINE_INT32(anisotropic_override, -1, "GPU",
                     "Anisotropic filtering override: -1 = the title's, 0 = off, 1-16");
REXCVAR_DEFINE_STRING(dump_shaders, "", "GPU",
                      "Folder to write the microcode of each analysed shader into; empty = none");
REXCVAR_DEFINE_BOOL(gpu_allow_invalid_fetch_constants, false, "GPU",
                    "Accept texture fetch constants whose type field is 0");
REXCVAR_DEFINE_BOOL(half_pixel_offset, true, "GPU", "Apply the Direct3D 9 half-pixel offset");
REXCVAR_DEFINE_BOOL(resolve_resolution_scale_fill_half_pixel_offset, true, "GPU",
                    "Fill the half-pixel gap of scaled resolves");
// A fan of n vertices makes n - 2 triangles, so a fan of 6 becomes a list of 12 indices.
REXCVAR_DEFINE_BOOL(force_convert_triangle_fans_to_lists, false, "GPU",
                    "Convert triangle fans to lists even when the host draws fans");
// The strip repeats the first vertex to close the loop, so 4 vertices become 5 indices.
REXCVAR_DEFINE_BOOL(force_convert_line_loops_to_strips, false, "GPU",
                    "Convert line loops to strips even when the host draws loops");
// Each quad of 4 vertices becomes two triangles with 6 indices, half as many again.
REXCVAR_DEFINE_BOOL(force_convert_quad_lists_to_triangle_lists, false, "GPU",
                    "Convert quad lists to triangle lists even when the host draws quads");
// The bound is inclusive: a conversion of 4096 indices is cached, one of 4095 is not. A lower
// value saves repeated work but fills the cache with small entries.
REXCVAR_DEFINE_INT32(primitive_processor_cache_min_indices, 4096, "GPU",
                     "Smallest index count whose conversion is cached");
REXCVAR_DEFINE_INT32(texture_cache_memory_limit_render_to_texture, 24, "GPU",
                     "Texture memory (MB) kept for render-to-texture when evicting");
// Works with the lifetime below: at 500 MB a texture unused for 40 seconds can go, while one used
// 10 seconds ago stays.
REXCVAR_DEFINE_INT32(texture_cache_memory_limit_soft, 384, "GPU",
                     "Texture memory (MB) above which unused textures are evicted");
// Has to stay above the soft limit, or textures would go at once before the lifetime had a say.
REXCVAR_DEFINE_INT32(texture_cache_memory_limit_hard, 768, "GPU",
                     "Texture memory (MB) above which textures are evicted at once");
REXCVAR_DEFINE_INT32(texture_cache_memory_limit_soft_lifetime, 30, "GPU",
                     "Seconds a texture stays unused before the soft limit evicts it");
// Without effect while vsync is on, which is the default.
REXCVAR_DEFINE_BOOL(d3d12_allow_variable_refresh_rate_and_tearing, true, "GPU",
                    "Let the Direct3D 12 presenter tear when vsync is off");
REXCVAR_DEFINE_BOOL(vulkan_allow_present_mode_immediate, true, "GPU",
                    "Let the Vulkan presenter use the immediate present mode");
// Relaxed FIFO waits for the vertical blank like plain FIFO, but a frame that comes late is shown
// at once and can tear.
REXCVAR_DEFINE_BOOL(vulkan_allow_present_mode_fifo_relaxed, true, "GPU",
                    "Let the Vulkan presenter use the relaxed FIFO present mode");
REXCVAR_DEFINE_BOOL(clear_memory_page_state, true, "GPU",
                    "Clear the GPU's page state when guest memory is freed");

// Audio.
REXCVAR_DEFINE_INT32(audio_callback_min_interval_us, 0, "Audio",
                     "Smallest spacing of the audio worker's callbacks, in microseconds");
// The SDL audio worker reads this anew on each pass and treats values below 1 as 1. More frames
// bridge longer stalls but add delay.
REXCVAR_DEFINE_INT32(audio_maxqframes, 8, "Audio", "Audio frames queued ahead at most");
REXCVAR_DEFINE_BOOL(audio_keep_time, false, "Audio", "Keep the audio clock in step with time");
REXCVAR_DEFINE_BOOL(audio_thread_priority, false, "Audio", "Run the audio worker at high priority");
REXCVAR_DEFINE_BOOL(audio_wasapi_exclusive, false, "Audio", "Open the audio device exclusively");
// With the queue of 3 below, buffers of 20 ms hold 60 ms of sound.
REXCVAR_DEFINE_INT32(audio_wasapi_exclusive_buffer_ms, 20, "Audio",
                     "Exclusive-mode buffer length in milliseconds");
REXCVAR_DEFINE_INT32(audio_wasapi_exclusive_queue, 3, "Audio", "Exclusive-mode buffers queued");

// Input.
REXCVAR_DEFINE_INT32(gamepad_subtype, 0, "Input", "Controller subtype reported to the title");
REXCVAR_DEFINE_BOOL(gamepad_whammy_rest, false, "Input",
                    "Report the whammy bar at rest while it is untouched");
REXCVAR_DEFINE_STRING(mnk_tap_sources, "", "Input",
                      "Keyboard buttons (a,b,x,y,lb,...) that also tap the tap target");
REXCVAR_DEFINE_STRING(gamepad_tap_sources, "", "Input",
                      "Controller buttons (a,b,x,y,lb,...) that also tap the tap target");
REXCVAR_DEFINE_STRING(mnk_tap_target, "", "Input", "Button the keyboard tap sources press");
REXCVAR_DEFINE_STRING(gamepad_tap_target, "", "Input", "Button the controller tap sources press");
REXCVAR_DEFINE_BOOL(debug_hotkeys, false, "Input", "Enable the runtime's debug key bindings");
// The launcher's controls page writes these; registered so the options file's values reach the
// registry, with the launcher's defaults.
REXCVAR_DEFINE_STRING(gamepad_remap, "", "Input",
                      "Button remaps of every controller (*) or controller type");
REXCVAR_DEFINE_STRING(gamepad_device_remap, "", "Input",
                      "Button remaps of single controllers, by serial number or GUID");
REXCVAR_DEFINE_STRING(gamepad_whammy_calibration, "", "Input",
                      "Whammy-bar calibration of single controllers");
REXCVAR_DEFINE_STRING(gamepad_tilt_calibration, "", "Input",
                      "Tilt calibration of single controllers");
REXCVAR_DEFINE_STRING(gamepad_device_subtypes, "", "Input",
                      "Each controller's part: its serial number or GUID = 1 for the singer");
REXCVAR_DEFINE_BOOL(mnk_mode, false, "Input", "Play with keyboard and mouse");
REXCVAR_DEFINE_BOOL(mnk_mouse, false, "Input", "The mouse moves the camera (the right stick)");
REXCVAR_DEFINE_DOUBLE(mnk_sensitivity, 1.0, "Input", "Mouse camera speed, 0.01 to 10");
REXCVAR_DEFINE_STRING(usb_microphone_1, "", "Input",
                      "Recording device of the game's microphone 1 (\"default\" = the system's)");
REXCVAR_DEFINE_INT32(usb_microphone_1_channel, 0, "Input",
                     "Channel microphone 1 takes (0 = all mixed, 1 to 8)");
// Decibels of amplitude: the factor is 10^(gain / 20), so -12 is about 0.25, 0 leaves the signal
// alone and 20 is ten times.
REXCVAR_DEFINE_INT32(usb_microphone_1_gain, -12, "Input", "Gain of microphone 1 in dB, -40 to 20");
REXCVAR_DEFINE_STRING(usb_microphone_2, "", "Input",
                      "Recording device of the game's microphone 2 (\"default\" = the system's)");
REXCVAR_DEFINE_INT32(usb_microphone_2_channel, 0, "Input",
                     "Channel microphone 2 takes (0 = all mixed, 1 to 8)");
REXCVAR_DEFINE_INT32(usb_microphone_2_gain, -12, "Input", "Gain of microphone 2 in dB, -40 to 20");

// System.
REXCVAR_DEFINE_UINT32(user_language, 1, "System", "Console language (1 = English)");
REXCVAR_DEFINE_BOOL(signin_ui_cancel, false, "System", "Answer the sign-in screen with cancel");
REXCVAR_DEFINE_BOOL(signin_guests, false, "System", "Allow guest profiles to sign in");
// A short spin can spare a thread switch when the owner leaves soon; with 0 a contended thread
// waits at once.
REXCVAR_DEFINE_INT32(critical_section_spin_us, 0, "System",
                     "Microseconds a contended guest critical section spins before waiting");
// 256 MB is 0x10000000 bytes. A size of 2048 MB no longer fits a signed 32-bit integer once turned
// into bytes, so that conversion needs a wider or unsigned type.
REXCVAR_DEFINE_INT32(rexcrt_heap_size_mb, 256, "System", "Size of the guest CRT heap in MB");

namespace rex::cvar::detail {
// Referenced by the registry so that a static link keeps this file's registrations.
void LinkRuntimeFlags() {}
}  // namespace rex::cvar::detail
