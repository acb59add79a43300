// The renderer's options through the runtime's registry: registration, and the parse and
// format rules by name, from the command line and from larkmoor.toml.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/renderer_options.h"
#include "platform/runtime/cvar.h"
#include "tests/support/temp_folder.h"

namespace {

// Checks the renderer's options through the runtime's registry. The first test compares what is
// registered with kOptions, row by row and in order. The others send the rows of kCases through
// three routes, a set by name, a command line argument and a configuration file, and expect the
// same text back from each. The options are shared by the whole process, so each case starts from
// the defaults the fixture writes back.
struct Option {
  const char* name;
  int32_t type;
  const char* default_text;
};

// Rows stand in registration order, since the first test compares by index. Defaults are in the
// registry's own text form, so a double zero is "0.000000". A new option needs its row here and
// the count 22 raised in the array, the size check and the loop.
const Option kOptions[22] = {
    {"dudovu_z_orovorad", rex::cvar::kTypeBool, "false"},
    {"dudovu_z_orovorad_antialiasing", rex::cvar::kTypeString, "smaa"},
    {"dudovu_z_orovorad_object_motion", rex::cvar::kTypeBool, "true"},
    {"dudovu_z_orovorad_camera_vote", rex::cvar::kTypeBool, "false"},
    {"dudovu_z_orovorad_views", rex::cvar::kTypeString, ""},
    {"dudovu_z_orovorad_frame_generation", rex::cvar::kTypeBool, "false"},
    {"dudovu_z_orovorad_frame_generation_provider", rex::cvar::kTypeString, "auto"},
    {"dudovu_z_orovorad_pipeline_storage", rex::cvar::kTypeBool, "true"},
    {"dudovu_z_orovorad_wait_offscreen_pipelines", rex::cvar::kTypeBool, "true"},
    {"dudovu_z_orovorad_skip_steady_passes", rex::cvar::kTypeBool, "true"},
    {"dudovu_z_orovorad_fill_screen", rex::cvar::kTypeBool, "true"},
    {"dudovu_z_orovorad_aspect", rex::cvar::kTypeDouble, "0.000000"},
    {"dudovu_z_orovorad_thread", rex::cvar::kTypeBool, "true"},
    {"dudovu_z_orovorad_present_with_swaps", rex::cvar::kTypeBool, "false"},
    {"dudovu_z_orovorad_scaling", rex::cvar::kTypeString, "bilinear"},
    {"dudovu_z_orovorad_sharpness", rex::cvar::kTypeDouble, "-1.000000"},
    {"dudovu_z_orovorad_resolution_scale", rex::cvar::kTypeDouble, "0.000000"},
    {"dudovu_z_orovorad_shadow_scale", rex::cvar::kTypeDouble, "0.000000"},
    {"dudovu_z_orovorad_unscaled_screen_fractions", rex::cvar::kTypeBool, "true"},
    {"dudovu_z_orovorad_float_7e3_full_alpha", rex::cvar::kTypeBool, "true"},
    {"dudovu_z_orovorad_resolved_memory_mb", rex::cvar::kTypeInt32, "384"},
    {"dudovu_z_orovorad_upload_ahead", rex::cvar::kTypeInt32, "256"},
};

TEST(RendererOptions, RegisteredInOrderWithTypesDefaultsAndHelp) {
  std::vector<std::string> names;
  for (const auto& info : rex::cvar::ListFlags()) {
    // With position 0, rfind can match only at the start of the name, so these are prefix checks.
    // Another option registered under this category, lifecycle and prefix needs a row in kOptions
    // or an exclusion here.
    if (info.category == "DudovuZOrovorad" && info.lifecycle == rex::cvar::Lifecycle::kRuntime &&
        info.name.rfind("dudovu_z_orovorad", 0) == 0 &&
        info.name.rfind("dudovu_z_orovorad_trace", 0) != 0 &&
        info.name.rfind("dudovu_z_orovorad_verify", 0) != 0 &&
        // The device's own four options are registered beside these.
        info.name != "dudovu_z_orovorad_present_mode" &&
        info.name != "dudovu_z_orovorad_dynamic_rendering" &&
        info.name != "dudovu_z_orovorad_validate_spirv" &&
        info.name != "dudovu_z_orovorad_pipeline_library" &&
        // So are the guest memory mirror's three.
        info.name != "dudovu_z_orovorad_unwatch_rewritten" &&
        info.name != "dudovu_z_orovorad_map_guest_memory" &&
        info.name != "dudovu_z_orovorad_compare_unwatched" &&
        // And the draw path's three with the shader and pipeline caches' two.
        info.name != "dudovu_z_orovorad_draw_log" &&
        info.name != "dudovu_z_orovorad_alpha_to_coverage" &&
        info.name != "dudovu_z_orovorad_scale_in_constants" &&
        info.name != "dudovu_z_orovorad_binding_cache" &&
        info.name != "dudovu_z_orovorad_resource_signature") {
      names.push_back(info.name);
    }
  }
  // Fatal, because the loop reads names[i] up to index 21 and would run past a shorter list.
  ASSERT_EQ(names.size(), 22u);
  for (size_t i = 0; i < 22; ++i) {
    EXPECT_EQ(names[i], kOptions[i].name);
    const auto info = rex::cvar::GetFlagInfo(kOptions[i].name);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, kOptions[i].type) << kOptions[i].name;
    EXPECT_EQ(info->default_text, kOptions[i].default_text) << kOptions[i].name;
    // The current value must still be the default, so code run earlier in the process may not
    // leave an option changed.
    EXPECT_EQ(info->value, kOptions[i].default_text) << kOptions[i].name;
    EXPECT_FALSE(info->help.empty()) << kOptions[i].name;
    EXPECT_TRUE(info->allowed.empty()) << kOptions[i].name;
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad")->help,
            "Draw the game with DudovuZOrovorad instead of the SDK's Xenos emulation (read at "
            "startup). Off in the library; a game that is ready turns it on in its own "
            "configuration (VELQUOR: D56). If it cannot start, the Xenos path draws");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_frame_generation_provider")->help,
            "Frame generation provider (read at startup, D142): \"auto\" (NVIDIA DLSS-G when "
            "available on the GPU/driver, else AMD FSR 3.1), \"nvidia\"/\"dlssg\" (NVIDIA DLSS-G "
            "via NGX Vulkan), or \"amd\"/\"fsr3\" (AMD FidelityFX FSR 3.1)");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_upload_ahead")->help,
            "Uploads ahead (D98): the vertex and index data of up to this many draws queued "
            "behind a draw are uploaded with its own, up to the frame's end, so that their "
            "copies end the render pass once; 0: each draw uploads its own");
}

// taken is the result expected from a set by name, reads_back the text expected afterwards. For a
// refused text that is the default, which the set leaves in place.
struct Case {
  const char* name;
  const char* text;
  bool taken;
  const char* reads_back;
};

// No boolean text here is refused: "yes" and "1" read as true, "TRUE", "on" and empty text as
// false. An integer may have text after its digits, so "64 draws" gives 64, but no plus sign or
// blank before them; 2147483648 is one above the int32 range. A double is the reverse with blanks:
// leading accepted, trailing refused. Strings keep case and blanks.
const Case kCases[] = {
    {"dudovu_z_orovorad_thread", "TRUE", true, "false"},
    {"dudovu_z_orovorad_thread", "yes", true, "true"},
    {"dudovu_z_orovorad_thread", "on", true, "false"},
    {"dudovu_z_orovorad_thread", "1", true, "true"},
    {"dudovu_z_orovorad_thread", "", true, "false"},
    {"dudovu_z_orovorad_upload_ahead", "64 draws", true, "64"},
    {"dudovu_z_orovorad_upload_ahead", "", false, "256"},
    {"dudovu_z_orovorad_upload_ahead", "+5", false, "256"},
    {"dudovu_z_orovorad_upload_ahead", " 5", false, "256"},
    {"dudovu_z_orovorad_upload_ahead", "-", false, "256"},
    {"dudovu_z_orovorad_upload_ahead", "-2147483648", true, "-2147483648"},
    {"dudovu_z_orovorad_upload_ahead", "2147483648", false, "256"},
    {"dudovu_z_orovorad_resolved_memory_mb", "-1", true, "-1"},
    {"dudovu_z_orovorad_sharpness", "0.5 ", false, "-1.000000"},
    {"dudovu_z_orovorad_sharpness", " 0.5", true, "0.500000"},
    {"dudovu_z_orovorad_sharpness", "1e1", true, "10.000000"},
    {"dudovu_z_orovorad_sharpness", "", false, "-1.000000"},
    {"dudovu_z_orovorad_aspect", "2.3889", true, "2.388900"},
    {"dudovu_z_orovorad_scaling", "FSR", true, "FSR"},
    {"dudovu_z_orovorad_views", " hooks ", true, " hooks "},
};

// Every value here is set at the command line's rank, so each one replaces the last.
class RestoreDefaults : public ::testing::Test {
 protected:
  // Runs after each test and is also called before each case. Without that call, the empty text
  // for upload_ahead would read back the 64 left by "64 draws", not the 256 expected of a refused
  // value.
  void TearDown() override {
    for (const Option& o : kOptions) {
      rex::cvar::SetFlagByName(o.name, o.default_text, rex::cvar::kSourceCommandLine);
    }
  }
};

using OptionRules = RestoreDefaults;

TEST_F(OptionRules, ByName) {
  for (const Case& c : kCases) {
    TearDown();
    EXPECT_EQ(rex::cvar::SetFlagByName(c.name, c.text, rex::cvar::kSourceCommandLine), c.taken)
        << c.name << " " << c.text;
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.reads_back) << c.name << " " << c.text;
  }
  // The renderer reads the variables themselves.
  TearDown();
  rex::cvar::SetFlagByName("dudovu_z_orovorad_upload_ahead", "64 draws",
                           rex::cvar::kSourceCommandLine);
  // Reads the variable behind the name, to show that a set by name reaches it.
  EXPECT_EQ(FLAGS_dudovu_z_orovorad_upload_ahead_storage_().load(), 64);
  rex::cvar::SetFlagByName("dudovu_z_orovorad_scaling", "FSR", rex::cvar::kSourceCommandLine);
  EXPECT_EQ(FLAGS_dudovu_z_orovorad_scaling_storage_(), "FSR");
}

TEST_F(OptionRules, FromTheCommandLine) {
  for (const Case& c : kCases) {
    TearDown();
    // The whole option is one argv element, so the blanks in "64 draws" or " hooks " stay part of
    // the value.
    const std::string argument = std::string("--") + c.name + "=" + c.text;
    const char* argv[] = {"LarkmoorRecomp", argument.c_str()};
    rex::cvar::Init(2, argv);
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.reads_back) << argument;
  }
}

TEST_F(OptionRules, FromTheConfigurationFile) {
  const auto folder = larkmoor_test::TestTempFolderPath("renderer_options_");
  std::filesystem::create_directories(folder);
  for (const Case& c : kCases) {
    TearDown();
    const auto path = folder / "larkmoor.toml";
    {
      // The inner scope closes the stream, so the text is written out before LoadConfig reads the
      // file.
      std::ofstream file(path);
      // The value is quoted whatever the option's type, which keeps "64 draws" valid TOML. A case
      // containing a quote or a backslash would need escaping here.
      file << "[DudovuZOrovorad]\n" << c.name << " = \"" << c.text << "\"\n";
    }
    // Ranked with the command line here, so that each case's value is taken after the last.
    ASSERT_TRUE(rex::cvar::LoadConfig(path, rex::cvar::kSourceCommandLine));
    // The load succeeds even where the value is refused; the refusal shows only as the default
    // read back.
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.reads_back) << c.name << " " << c.text;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
