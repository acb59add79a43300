// The render and shadow-map scales the renderer's start derives, as a table of the title's
// output, the window and the options, with the lines it logs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dudovu_z_orovorad/src/renderer.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad::renderer;

namespace renderer_test {
namespace {

TEST(RenderScale, Table) {
  struct Case {
    const char* what;
    dzo::ScaleInputs in;
    // The scales expected, and below them a part of the logged line, which need not be the whole
    // of it.
    float x, y;
    const char* line;
  };
  // An option of 0 leaves the scale to be derived from the output; any other value here asks for
  // that scale.
  auto inputs = [](uint32_t w, uint32_t h, double option = 0, uint32_t max_texture = 16384) {
    dzo::ScaleInputs in;
    in.game_width = 1280;
    in.game_height = 720;
    in.output_width = w;
    in.output_height = h;
    in.max_texture = max_texture;
    in.resolution_scale = option;
    return in;
  };
  dzo::ScaleInputs wide = inputs(1920, 1080);
  wide.profile_fill_screen = true;
  wide.aspect = 2.3889;
  // The smaller ratio fits the image: 1024 / 1280 = 0.8 wins over 768 / 720 = 1.07, and is then
  // raised to 1. The cap works the same way: 16384 / 1280 = 12.8 is below 16384 / 720, so the
  // width limits both axes. Without a known largest texture the 3.0 that 3840x2160 would give is
  // held at 1.
  const Case cases[] = {
      {"1920x1080 window", inputs(1920, 1080), 1.5f, 1.5f,
       "render scale 1.5000 x 1.5000 (from the output): the game's 1280x720 rendered at "
       "1920x1080, for a 1920x1080 output"},
      {"1024x768: fit 0.8 raised to 1", inputs(1024, 768), 1.0f, 1.0f,
       "render scale 1.0000 x 1.0000 (from the output)"},
      {"100 capped at 16384 / 1280", inputs(1920, 1080, 100), 12.8f, 12.8f,
       "render scale 12.8000 x 12.8000 (dudovu_z_orovorad_resolution_scale)"},
      {"no largest texture: at most 1", inputs(3840, 2160, 0, 0), 1.0f, 1.0f,
       "rendered at 1280x720"},
      // The 2.3889 image fills the 1920 width: y = 1920 / (2.3889 x 720), x = y x 1.34376.
      {"aspect 2.3889 filled", wide, 1.5f, float(1920.0 / (2.3889 * 720)),
       "filling it: the game's cameras widened by 1.3438"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each row, so that a line logged for an earlier row cannot satisfy this
    // one.
    CapturedLog log;
    const dzo::RenderScale s = dzo::DeriveRenderScale(c.in);
    EXPECT_NEAR(s.x, c.x, 1e-4);
    EXPECT_NEAR(s.y, c.y, 1e-4);
    // The widening is x / y: 1 where both scales agree, 1.3438 in the filled row.
    EXPECT_NEAR(s.camera_widening, double(s.x) / s.y, 1e-12);
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_FALSE(s.shadows_scaled);
  }
}

TEST(RenderScale, ShadowMaps) {
  dzo::ScaleInputs in;
  in.game_width = 1280;
  in.game_height = 720;
  in.output_width = 1920;
  in.output_height = 1080;
  in.max_texture = 16384;
  // 0 and 1.2 are both below the render scale of 1.5, so the shadow maps get no scale of their own
  // and no line is logged.
  for (double shadow : {0.0, 1.2}) {
    in.shadow_scale = shadow;
    CapturedLog log;
    EXPECT_FALSE(dzo::DeriveRenderScale(in).shadows_scaled) << shadow;
    EXPECT_FALSE(log.Has("shadow maps")) << "the render scale 1.5 is not exceeded";
  }
  in.shadow_scale = 2;
  CapturedLog log;
  const dzo::RenderScale s = dzo::DeriveRenderScale(in);
  EXPECT_TRUE(s.shadows_scaled);
  EXPECT_EQ(s.shadow, 2.0f);
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] shadow maps at scale 2.0000 "
              "(dudovu_z_orovorad_shadow_scale; the render scale is 1.5000 x 1.5000): a "
              "1024x1024 map is 2048x2048 on the host"))
      << log.Text();
  // The cap is reckoned for a map of 2048: 16384 / 2048 = 8.
  in.shadow_scale = 100;
  EXPECT_EQ(dzo::DeriveRenderScale(in).shadow, 8.0f) << "capped at 16384 / 2048";
}

TEST(RenderScale, NanAndInfinityAreWarnedAndTheDefaultUsed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  dzo::ScaleInputs in;
  in.game_width = 1280;
  in.game_height = 720;
  in.output_width = 1920;
  in.output_height = 1080;
  in.max_texture = 16384;
  // Each value that is not finite is replaced on its own and gets its own warning; the scale is
  // then derived as usual, 1920 / 1280 = 1.5.
  in.resolution_scale = nan;
  in.aspect = inf;
  in.shadow_scale = nan;
  in.profile_fill_screen = true;
  CapturedLog log;
  const dzo::RenderScale s = dzo::DeriveRenderScale(in);
  EXPECT_EQ(s.x, 1.5f) << "as with the defaults";
  EXPECT_EQ(s.y, 1.5f);
  // The profile asks for filling, but with the infinite aspect replaced there is no wider image to
  // fill the screen with.
  EXPECT_FALSE(s.filling);
  EXPECT_FALSE(s.shadows_scaled);
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] dudovu_z_orovorad_resolution_scale = nan is not a "
              "finite number: 0 instead"))
      << log.Text();
  EXPECT_TRUE(log.Has("dudovu_z_orovorad_aspect = inf is not a finite number")) << log.Text();
  EXPECT_TRUE(log.Has("dudovu_z_orovorad_shadow_scale = nan")) << log.Text();
  // The last argument is what a value that is not finite becomes; a finite one is returned
  // unchanged.
  EXPECT_EQ(dzo::FiniteOption("dudovu_z_orovorad_sharpness", -inf, -1.0), -1.0);
  EXPECT_EQ(dzo::FiniteOption("dudovu_z_orovorad_sharpness", 0.5, -1.0), 0.5);
}

}  // namespace
}  // namespace renderer_test
