// The draw path's object without a device: its options, the alpha-to-coverage mode and the
// registers a draw sees for its length.

#include "dudovu_z_orovorad/src/draw.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/cvar.h"
#include "sdk/src/graphics/register_file.h"

namespace dudovu_z_orovorad {
namespace {

namespace reg = rex::graphics::reg;

// The cases run in order on one stored value, and a rejected text leaves it as it was. That is why
// each rejected row expects the number of the last accepted row before it: "abc" still reads 12,
// and "2147483648", one past the 32-bit maximum, still reads INT32_MIN.
TEST(DrawLogOption, ParsesAnIntegerPrefixAndRejectsTheRest) {
  const std::string old = rex::cvar::GetFlagByName("dudovu_z_orovorad_draw_log");
  auto& value = FLAGS_dudovu_z_orovorad_draw_log_storage_();
  const struct {
    const char* text;
    bool accepted;
    int32_t value;
  } cases[] = {{"-5", true, -5},
               {"12x", true, 12},
               {"abc", false, 12},
               {"", false, 12},
               {"-", false, 12},
               {"99999999999", false, 12},
               {"2147483647", true, 2147483647},
               {"-2147483648", true, INT32_MIN},
               {"2147483648", false, INT32_MIN}};
  value = 0;
  for (const auto& k : cases) {
    rex::cvar::SetFlagByName("dudovu_z_orovorad_draw_log", k.text, rex::cvar::kSourceProgram);
    EXPECT_EQ(value.load(), k.value) << k.text;
  }
  // The option is global to the process, so the text found at the start goes back for tests that
  // run later.
  rex::cvar::SetFlagByName("dudovu_z_orovorad_draw_log", old, rex::cvar::kSourceProgram);
}

TEST(AlphaToCoverageOption, DefaultsToAutoAndKeepsTheTextAsGiven) {
  EXPECT_EQ(rex::cvar::GetFlagByName("dudovu_z_orovorad_alpha_to_coverage"), "auto");
  rex::cvar::SetFlagByName("dudovu_z_orovorad_alpha_to_coverage", "Blend",
                           rex::cvar::kSourceProgram);
  // The storage takes the text without checking it or folding its case; ParseAlphaToCoverage
  // decides later what it means.
  EXPECT_EQ(FLAGS_dudovu_z_orovorad_alpha_to_coverage_storage_(), "Blend");
  rex::cvar::SetFlagByName("dudovu_z_orovorad_alpha_to_coverage", "auto",
                           rex::cvar::kSourceProgram);
}

// The match is exact and case-sensitive: "Blend", "DITHER" and the empty text all fall back to the
// auto pair, blending with MSAA and not at one sample.
TEST(AlphaToCoverageMode, TextsChooseTheSurfacesThatBlend) {
  const struct {
    const char* text;
    bool msaa, single;
  } cases[] = {{"auto", true, false},  {"blend", true, true},   {"dither", false, false},
               {"Blend", true, false}, {"DITHER", true, false}, {"", true, false}};
  for (const auto& k : cases) {
    const AlphaToCoverageMode mode = ParseAlphaToCoverage(k.text);
    EXPECT_EQ(mode.blend[0], k.msaa) << k.text;
    EXPECT_EQ(mode.blend[1], k.single) << k.text;
  }
  EXPECT_STREQ(ParseAlphaToCoverage("blend").description,
               "blended by alpha, depth where alpha >= 0.5 (D69)");
  EXPECT_STREQ(ParseAlphaToCoverage("dither").description,
               "the shader's 2x2 dither, as at 1x on the console");
}

// Records the registers the draw sees, and throws when asked.
class WatchingDrawPath : public DrawPath {
 public:
  // Sets the register pointer inherited from DrawPath directly, in place of Initialize, so the
  // wrapper can run without a device. The registers are borrowed and must outlive the path.
  void Start(uint32_t* registers) { registers_ = registers; }
  std::vector<uint32_t> seen;
  bool throw_inside = false;
  bool result = true;

 protected:
  bool DrawInternal(const StateTracker::Program&, const StateTracker::Program&,
                    std::span<const Copy>, HostTarget* const*) override {
    // The order here is the order of the expected vectors in the tests. Recording comes before the
    // throw, so a failing draw has also been seen.
    for (uint32_t r : {reg::RB_SURFACE_INFO, reg::PA_SC_WINDOW_OFFSET, reg::PA_SC_WINDOW_SCISSOR_TL,
                       reg::PA_SC_WINDOW_SCISSOR_BR}) {
      seen.push_back(registers_[r]);
    }
    if (throw_inside) throw std::runtime_error("inside the draw");
    return result;
  }
};

class DrawWrapper : public ::testing::Test {
 protected:
  DrawWrapper() : registers_(rex::graphics::GpuRegisters::kRegisterCount, 0) {
    // Each of the four registers starts with bits that a draw could change, so a missing restore
    // shows up in ExpectRestored, which repeats these values.
    registers_[reg::RB_SURFACE_INFO] = (2u << 16) | 1280 | (1u << 18);
    registers_[reg::PA_SC_WINDOW_OFFSET] = 0x00100020;
    registers_[reg::PA_SC_WINDOW_SCISSOR_TL] = 0x80050007;
    registers_[reg::PA_SC_WINDOW_SCISSOR_BR] = 0x02D00500;
    path_.Start(registers_.data());
  }
  void Draw(bool tiled) {
    // Null targets and empty programs are enough because DrawInternal is overridden and reads none
    // of them.
    HostTarget* targets[5] = {};
    path_.Draw({}, {}, {}, targets, tiled);
  }
  void ExpectRestored() {
    EXPECT_EQ(registers_[reg::RB_SURFACE_INFO], (2u << 16) | 1280 | (1u << 18));
    EXPECT_EQ(registers_[reg::PA_SC_WINDOW_OFFSET], 0x00100020u);
    EXPECT_EQ(registers_[reg::PA_SC_WINDOW_SCISSOR_TL], 0x80050007u);
    EXPECT_EQ(registers_[reg::PA_SC_WINDOW_SCISSOR_BR], 0x02D00500u);
  }

  // Declared before path_, so it is destroyed after the path that holds its data pointer. Resizing
  // it after Start would leave that pointer dangling.
  std::vector<uint32_t> registers_;
  WatchingDrawPath path_;
};

TEST_F(DrawWrapper, AnOrdinaryDrawSeesItsSurfaceAt1x) {
  Draw(false);
  // Only the 2 in bits 16-17 of RB_SURFACE_INFO is gone; the 1280 and bit 18 beside it stay, and
  // so do the window registers.
  EXPECT_EQ(path_.seen,
            (std::vector<uint32_t>{1280 | (1u << 18), 0x00100020, 0x80050007, 0x02D00500}));
  ExpectRestored();
  const DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.draw_calls, 1u);
  EXPECT_EQ(stats.drawn, 1u);
  EXPECT_EQ(path_.TakeFrameStats().draw_calls, 0u);  // taken counters start again
}

TEST_F(DrawWrapper, ATiledPassIsDrawnOnceOverTheWholeTarget) {
  path_.result = false;
  Draw(true);
  // The window offset becomes 0 and the scissor runs from 0 to 0x2000, 8192 in each direction,
  // with bit 31 of the top-left register still set.
  EXPECT_EQ(path_.seen, (std::vector<uint32_t>{1280 | (1u << 18), 0, 0x80000000, 0x20002000}));
  ExpectRestored();
  const DrawFrameStats stats = path_.TakeFrameStats();
  EXPECT_EQ(stats.draw_calls, 1u);
  // A draw that returns false is counted as a call but not as drawn.
  EXPECT_EQ(stats.drawn, 0u);
}

// The registers have to be put back while the exception unwinds, not just on the normal return.
TEST_F(DrawWrapper, RegistersComeBackWhenTheDrawThrows) {
  path_.throw_inside = true;
  EXPECT_THROW(Draw(true), std::runtime_error);
  ExpectRestored();
}

}  // namespace
}  // namespace dudovu_z_orovorad
