// The ImGui drawer and the overlay dialogs on a real window: frames are built and handed to the
// immediate drawer, dialogs come and go, the quit prompt follows the controller.
#include <imgui.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/runtime/achievements.h"
#include "platform/runtime/dialogs.h"
#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/log_capture_sink.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/presenter.h"
#include "platform/runtime/quit_prompt.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"

namespace {

// Counts the frames and the ImGui windows drawn into them.
class CountingDrawer : public rex::ui::ImmediateDrawer {
 public:
  void DrawImGui(ImDrawData* data) override {
    ++frames;
    last_lists = data ? data->CmdListsCount : 0;
    last_vertices = data ? data->TotalVtxCount : 0;
  }
  int frames = 0;
  int last_lists = 0;
  int last_vertices = 0;
};

class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.Initialize());
    window_ = rex::ui::Window::Create(context_, "overlay", 640, 360);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    int fonts = 0, styles = 0;
    drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(
        window_.get(), 64, [&](ImFontAtlas* atlas) { fonts += atlas != nullptr; },
        [&](ImGuiStyle&, rex::ui::Style&) { ++styles; });
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(styles, 1);
    drawer_->SetImmediateDrawer(&immediate_);
  }
  void TearDown() override {
    drawer_.reset();
    window_.reset();
  }
  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
  CountingDrawer immediate_;
};

TEST_F(UiFixture, DialogsDrawIntoFramesWhileTheyExist) {
  drawer_->Draw();
  EXPECT_EQ(immediate_.frames, 1);
  const int empty_vertices = immediate_.last_vertices;

  auto sink = std::make_shared<rex::LogCaptureSink>();
  rex::AddSink(sink);
  rex::LogInfo(rex::CoreLogCategory(), "[test] a line before the console opened");
  auto console = std::make_unique<rex::ui::ConsoleDialog>(drawer_.get(), sink);
  auto overlay = std::make_unique<rex::ui::DebugOverlayDialog>(drawer_.get(), [] {
    return rex::ui::FrameStats{60.0, 16.7, 42};
  });
  auto settings = std::make_unique<rex::ui::SettingsDialog>(drawer_.get(), "larkmoor.toml");
  rex::system::AchievementManager achievements;
  auto list = std::make_unique<rex::ui::AchievementsOverlayDialog>(drawer_.get(), &immediate_,
                                                                   nullptr, &achievements);
  EXPECT_EQ(drawer_->dialog_count(), 4u);
  drawer_->Draw();
  drawer_->Draw();
  EXPECT_EQ(immediate_.frames, 3);
  EXPECT_GT(immediate_.last_vertices, empty_vertices);
  EXPECT_GE(immediate_.last_lists, 4);
  console.reset();
  overlay.reset();
  settings.reset();
  list.reset();
  EXPECT_EQ(drawer_->dialog_count(), 0u);
  rex::RemoveSink(sink);
}

TEST_F(UiFixture, ToastShowsUnlocksFromAnyThread) {
  auto toast =
      std::make_shared<rex::ui::AchievementToastDialog>(drawer_.get(), &immediate_, nullptr);
  rex::system::AchievementEvent event;
  event.label = "First song";
  event.gamerscore = 10;
  std::thread([&] { toast->OnAchievementEvent(event); }).join();
  EXPECT_EQ(toast->pending(), 1u);
  drawer_->Draw();  // an auto-sized ImGui window shows from its second frame
  drawer_->Draw();
  EXPECT_GT(immediate_.last_vertices, 0);
  EXPECT_EQ(toast->pending(), 1u);  // still showing
}

TEST_F(UiFixture, QuitPromptOpensOnGuideBlocksInputAndConfirmsWithA) {
  rex::input::X_INPUT_GAMEPAD pad_state;
  int blocks = 0, quits = 0;
  rex::ui::QuitPromptInput input{[&](bool block) { blocks += block ? 1 : -1; },
                                 [&](uint32_t user, rex::input::X_INPUT_GAMEPAD& pad) {
                                   if (user != 0) return false;
                                   pad = pad_state;
                                   return true;
                                 }};
  rex::ui::SetupQuitPrompt(drawer_.get(), context_, input, [&] { ++quits; });
  drawer_->Draw();
  EXPECT_FALSE(rex::ui::IsQuitPromptOpen());
  pad_state.buttons = rex::input::kButtonGuide;
  drawer_->Draw();
  EXPECT_TRUE(rex::ui::IsQuitPromptOpen());
  EXPECT_EQ(blocks, 1);
  rex::input::X_INPUT_GAMEPAD title_pad;
  title_pad.buttons = rex::input::kButtonA;
  rex::ui::QuitPromptInputFilter(0, title_pad);
  EXPECT_EQ(title_pad.buttons, 0);  // the title sees nothing while it shows

  pad_state.buttons = rex::input::kButtonA;
  drawer_->Draw();
  EXPECT_FALSE(rex::ui::IsQuitPromptOpen());
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(quits, 0);  // posted to the UI thread
  context_.PumpEvents();
  EXPECT_EQ(quits, 1);

  // Back and Start together open it too; B cancels without quitting.
  pad_state.buttons = rex::input::kButtonBack | rex::input::kButtonStart;
  drawer_->Draw();
  EXPECT_TRUE(rex::ui::IsQuitPromptOpen());
  pad_state.buttons = rex::input::kButtonB;
  drawer_->Draw();
  EXPECT_FALSE(rex::ui::IsQuitPromptOpen());
  context_.PumpEvents();
  EXPECT_EQ(quits, 1);
  rex::ui::ShutdownQuitPrompt();
}

}  // namespace
