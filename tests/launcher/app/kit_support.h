#pragma once
// Helpers of the widget kit's tests: a headless ImGui context with the launcher's fonts, one
// frame at a time inside a full-screen window whose draw list the tests read.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_text.h"

namespace launcher_test {

class HeadlessKit {
 public:
  HeadlessKit() {
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = {1200, 760};
    io.DeltaTime = 1.0f / 60;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures | ImGuiBackendFlags_HasGamepad;
    fonts_loaded_ = launcher::ui::LoadFonts();
    launcher::ui::SetScale(1);
  }
  ~HeadlessKit() {
    launcher::ui::SetScale(1);
    ImGui::DestroyContext(context_);
  }
  HeadlessKit(const HeadlessKit&) = delete;
  HeadlessKit& operator=(const HeadlessKit&) = delete;

  bool fonts_loaded() const { return fonts_loaded_; }

  // One frame: the body runs inside a full-screen window; returns that window's draw list
  // (valid until the next frame).
  ImDrawList* Frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    launcher::ui::BeginFrameFocus();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##page", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int start = list->VtxBuffer.Size;
    start_vertex_ = start;
    body();
    ImGui::End();
    first_focusable_ = launcher::ui::EndFrameFocus();
    ImGui::Render();
    return list;
  }
  ImGuiID first_focusable() const { return first_focusable_; }
  int start_vertex() const { return start_vertex_; }

 private:
  ImGuiContext* context_ = nullptr;
  bool fonts_loaded_ = false;
  ImGuiID first_focusable_ = 0;
  int start_vertex_ = 0;
};

// The bounding box of a draw list's vertices from `first` on.
inline ImRect VertexBounds(const ImDrawList* list, int first = 0) {
  ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (int i = first; i < list->VtxBuffer.Size; ++i) box.Add(list->VtxBuffer[i].pos);
  return box;
}

}  // namespace launcher_test
