/*
 * Feeds window input into one ImGui context and turns its frames into textures and draw batches
 * for an immediate drawer. Input handlers queue events; Draw consumes them in the next frame, lets
 * the registered dialogs build their widgets, and gives the result to a drawer that renders ImGui
 * itself or passes it through Submit. ContextScope wraps the work because ImGui's current context
 * is global state. Dialogs register on construction and leave on destruction, so the ImGuiDrawer
 * has to outlive them.
 */
#include "platform/runtime/imgui_drawer.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/runtime/presenter.h"

namespace rex::ui {
namespace {

// Letters, digits and F1 to F12 run in unbroken order in both SDL and ImGui, so an offset maps
// them: SDLK_C is 2 past SDLK_A and becomes ImGuiKey_A + 2, which is ImGuiKey_C. Keys without a
// rule here, such as the keypad, give ImGuiKey_None, which the key handlers leave out.
ImGuiKey ImGuiKeyFor(int32_t key_code) {
  const auto code = static_cast<SDL_Keycode>(key_code);
  if (code >= SDLK_A && code <= SDLK_Z) return static_cast<ImGuiKey>(ImGuiKey_A + (code - SDLK_A));
  if (code >= SDLK_0 && code <= SDLK_9) return static_cast<ImGuiKey>(ImGuiKey_0 + (code - SDLK_0));
  if (code >= SDLK_F1 && code <= SDLK_F12) {
    return static_cast<ImGuiKey>(ImGuiKey_F1 + (code - SDLK_F1));
  }
  switch (code) {
    case SDLK_TAB:
      return ImGuiKey_Tab;
    case SDLK_LEFT:
      return ImGuiKey_LeftArrow;
    case SDLK_RIGHT:
      return ImGuiKey_RightArrow;
    case SDLK_UP:
      return ImGuiKey_UpArrow;
    case SDLK_DOWN:
      return ImGuiKey_DownArrow;
    case SDLK_RETURN:
      return ImGuiKey_Enter;
    case SDLK_ESCAPE:
      return ImGuiKey_Escape;
    case SDLK_BACKSPACE:
      return ImGuiKey_Backspace;
    case SDLK_DELETE:
      return ImGuiKey_Delete;
    case SDLK_SPACE:
      return ImGuiKey_Space;
    case SDLK_HOME:
      return ImGuiKey_Home;
    case SDLK_END:
      return ImGuiKey_End;
    case SDLK_GRAVE:
      return ImGuiKey_GraveAccent;
    default:
      return ImGuiKey_None;
  }
}

int ImGuiButtonFor(MouseEvent::Button button) {
  switch (button) {
    case MouseEvent::Button::kLeft:
      return 0;
    case MouseEvent::Button::kRight:
      return 1;
    case MouseEvent::Button::kMiddle:
      return 2;
    default:
      return -1;
  }
}

// Makes a drawer's context current for the scope, restoring the previous one.
class ContextScope {
 public:
  explicit ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }

 private:
  ImGuiContext* previous_;
};

}  // namespace

ImGuiDrawer::ImGuiDrawer(Window* window, size_t z_order, FontHook font_hook, StyleHook style_hook)
    : window_(window) {
  // Saved before CreateContext, which leaves the new context current when there was none; the
  // constructor then puts back exactly what it found, null included.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini beside the program
  // The immediate drawer takes ImGui's texture requests (atlas uploads) with each frame.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  ImGui::StyleColorsDark();
  ImGui::GetStyle().WindowRounding = style_.rounding;
  if (style_hook) style_hook(ImGui::GetStyle(), style_);
  io.Fonts->AddFontDefault();
  if (font_hook) font_hook(io.Fonts);
  ImGui::SetCurrentContext(previous);
  if (window_) window_->AddInputListener(this, z_order);
}

ImGuiDrawer::~ImGuiDrawer() {
  // The order matters: input and painting are cut off first, then SetImmediateDrawer frees the
  // textures, which still needs the context, and only then is the context destroyed.
  if (window_) window_->RemoveInputListener(this);
  SetPresenter(nullptr);
  SetImmediateDrawer(nullptr);
  ImGui::DestroyContext(context_);
}

ImGuiIO& ImGuiDrawer::GetIO() {
  // The reference stays good after the scope ends, because the ImGuiIO lives inside the context.
  ContextScope scope(context_);
  return ImGui::GetIO();
}

void ImGuiDrawer::SetPresenter(Presenter* presenter) {
  if (presenter == presenter_) return;
  // Leaving the old presenter before joining the new one keeps two presenters from painting this
  // drawer. Setting the same presenter again returns early, so it is not added twice.
  if (presenter_) presenter_->RemoveUIDrawer(this);
  presenter_ = presenter;
  if (presenter_) presenter_->AddUIDrawer(this);
}

void ImGuiDrawer::SetImmediateDrawer(ImmediateDrawer* immediate_drawer) {
  if (immediate_drawer == immediate_drawer_) return;
  if (immediate_drawer_) immediate_drawer_->SetImGuiContext(nullptr);
  // The textures belonged to the old drawer: the new one makes its own from ImGui's pixels.
  textures_.clear();
  if (context_) {
    ContextScope scope(context_);
    for (ImTextureData* texture : ImGui::GetPlatformIO().Textures) {
      // Textures that ImGui holds as ready go back to WantCreate, so the next drawer is asked to
      // make them again. Those already waiting for creation or destruction keep their status.
      if (texture->Status == ImTextureStatus_OK || texture->Status == ImTextureStatus_WantUpdates) {
        texture->SetTexID(ImTextureID_Invalid);
        texture->SetStatus(ImTextureStatus_WantCreate);
      }
    }
  }
  immediate_drawer_ = immediate_drawer;
  if (immediate_drawer_) immediate_drawer_->SetImGuiContext(context_);
}

void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
  if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) {
    dialogs_.push_back(dialog);
  }
  RequestPaint();
}

void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) {
  std::erase(dialogs_, dialog);
  RequestPaint();
}

void ImGuiDrawer::RequestPaint() {
  if (presenter_) presenter_->RequestUIPaint();
}

void ImGuiDrawer::Draw() {
  const bool open = window_ && window_->IsOpen();
  AppUIDrawContext context(presenter_, open ? window_->GetActualPhysicalWidth() : 0,
                           open ? window_->GetActualPhysicalHeight() : 0);
  Draw(context);
}

void ImGuiDrawer::Draw(UIDrawContext& draw_context) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Without a window the frame is laid out for the context's target.
  const float width = static_cast<float>(window_ ? window_->GetActualPhysicalWidth()
                                                 : draw_context.render_target_width());
  const float height = static_cast<float>(window_ ? window_->GetActualPhysicalHeight()
                                                  : draw_context.render_target_height());
  io.DisplaySize = ImVec2(std::max(width, 1.0f), std::max(height, 1.0f));
  static thread_local auto last = std::chrono::steady_clock::now();
  const auto now = std::chrono::steady_clock::now();
  // ImGui needs a positive time step. The first call on a thread measures almost nothing and gets
  // the 1 ms floor.
  io.DeltaTime = std::max(std::chrono::duration<float>(now - last).count(), 1.0f / 1000.0f);
  last = now;
  ImGui::NewFrame();
  // A copy: a dialog may close itself (or another) while it draws.
  const std::vector<ImGuiDialog*> dialogs = dialogs_;
  for (ImGuiDialog* dialog : dialogs) {
    // The live list is searched by address alone, so a dialog destroyed earlier in this frame is
    // skipped without being touched. One added during the loop is missing from the copy and first
    // draws in the next frame.
    if (std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end()) dialog->OnDraw(io);
  }
  // Render closes the frame that NewFrame opened, so it runs even when no immediate drawer is
  // there to show the result.
  ImGui::Render();
  if (!immediate_drawer_) return;
  if (immediate_drawer_->DrawsImGuiItself()) {
    immediate_drawer_->DrawImGui(ImGui::GetDrawData());
  } else {
    Submit(draw_context, ImGui::GetDrawData());
  }
}

void ImGuiDrawer::UpdateTexture(ImTextureData* texture) {
  switch (texture->Status) {
    case ImTextureStatus_WantCreate:
    case ImTextureStatus_WantUpdates: {
      // The whole texture is made again from ImGui's copy of its pixels.
      const uint32_t width = static_cast<uint32_t>(texture->Width);
      const uint32_t height = static_cast<uint32_t>(texture->Height);
      const auto* pixels = static_cast<const uint8_t*>(texture->GetPixels());
      std::vector<uint8_t> rgba;
      if (texture->Format == ImTextureFormat_Alpha8) {
        // Alpha-only pixels become white with the coverage as alpha: a byte of 128 turns into 255,
        // 255, 255, 128, so vertex colours can tint the glyphs.
        rgba.resize(size_t(width) * height * 4, 255);
        for (size_t i = 0; i < size_t(width) * height; ++i) rgba[i * 4 + 3] = pixels[i];
        pixels = rgba.data();
      }
      std::unique_ptr<ImmediateTexture> made = immediate_drawer_->CreateTexture(
          width, height, ImmediateTextureFilter::kLinear, false, pixels);
      // The id is the texture's address, which Submit casts back; textures_ owns the object behind
      // it. A failed creation stores an invalid id yet still ends as OK, so it is not retried
      // until ImGui asks for a change.
      texture->SetTexID(made ? static_cast<ImTextureID>(reinterpret_cast<uintptr_t>(made.get()))
                             : ImTextureID_Invalid);
      textures_[texture] = std::move(made);
      texture->SetStatus(ImTextureStatus_OK);
      break;
    }
    case ImTextureStatus_WantDestroy:
      textures_.erase(texture);
      texture->SetTexID(ImTextureID_Invalid);
      texture->SetStatus(ImTextureStatus_Destroyed);
      break;
    default:
      break;
  }
}

void ImGuiDrawer::Submit(UIDrawContext& draw_context, ImDrawData* data) {
  if (!data) return;
  if (data->Textures) {
    // Texture requests come before the draws, which read TexID below and would otherwise find no
    // id for a new atlas.
    for (ImTextureData* texture : *data->Textures) UpdateTexture(texture);
  }
  immediate_drawer_->Begin(draw_context, data->DisplaySize.x, data->DisplaySize.y);
  const ImVec2 origin = data->DisplayPos;
  for (const ImDrawList* list : data->CmdLists) {
    static_assert(sizeof(ImDrawVert) == sizeof(ImmediateVertex), "the same vertex layout");
    static_assert(sizeof(ImDrawIdx) == sizeof(uint16_t), "16-bit indices");
    ImmediateDrawBatch batch;
    batch.vertices = reinterpret_cast<const ImmediateVertex*>(list->VtxBuffer.Data);
    batch.vertex_count = list->VtxBuffer.Size;
    batch.indices = list->IdxBuffer.Data;
    batch.index_count = list->IdxBuffer.Size;
    immediate_drawer_->BeginDrawBatch(batch);
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;  // no callbacks are drawn through the batches
      ImmediateDraw draw;
      draw.primitive_type = ImmediatePrimitiveType::kTriangles;
      draw.count = cmd.ElemCount;
      draw.index_offset = cmd.IdxOffset;
      draw.base_vertex = cmd.VtxOffset;
      // A texture managed by ImGui carries its id in the texture data, filled in by UpdateTexture;
      // otherwise the command holds the id itself.
      const ImTextureID id = cmd.TexRef._TexData ? cmd.TexRef._TexData->TexID : cmd.TexRef._TexID;
      draw.texture = reinterpret_cast<ImmediateTexture*>(static_cast<uintptr_t>(id));
      draw.scissor = true;
      // Clip rectangles are in ImGui's display space; taking off DisplayPos makes them relative to
      // the target: a left edge of 130 with an origin of 100 gives 30.
      draw.scissor_left = cmd.ClipRect.x - origin.x;
      draw.scissor_top = cmd.ClipRect.y - origin.y;
      draw.scissor_right = cmd.ClipRect.z - origin.x;
      draw.scissor_bottom = cmd.ClipRect.w - origin.y;
      immediate_drawer_->Draw(draw);
    }
    immediate_drawer_->EndDrawBatch();
  }
  immediate_drawer_->End();
}

bool ImGuiDrawer::OnKeyDown(KeyEvent& e) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Modifiers go in ahead of the key, so that ImGui sees Ctrl already down when C arrives in
  // Ctrl+C.
  io.AddKeyEvent(ImGuiMod_Ctrl, e.ctrl);
  io.AddKeyEvent(ImGuiMod_Shift, e.shift);
  io.AddKeyEvent(ImGuiMod_Alt, e.alt);
  if (ImGuiKey key = ImGuiKeyFor(e.key_code); key != ImGuiKey_None) io.AddKeyEvent(key, true);
  // Keys go on to the game unless a dialog is typing.
  return !dialogs_.empty() && io.WantTextInput;
}

void ImGuiDrawer::OnKeyUp(KeyEvent& e) {
  ContextScope scope(context_);
  if (ImGuiKey key = ImGuiKeyFor(e.key_code); key != ImGuiKey_None) {
    ImGui::GetIO().AddKeyEvent(key, false);
  }
}

void ImGuiDrawer::OnKeyChar(KeyEvent& e) {
  ContextScope scope(context_);
  if (!e.text.empty()) ImGui::GetIO().AddInputCharactersUTF8(e.text.c_str());
}

void ImGuiDrawer::OnMouseDown(MouseEvent& e) {
  ContextScope scope(context_);
  // The position goes first, so the click lands where the pointer is now. It is passed unscaled
  // and has to be in the units of DisplaySize.
  ImGui::GetIO().AddMousePosEvent(e.x, e.y);
  if (int button = ImGuiButtonFor(e.button); button >= 0) {
    ImGui::GetIO().AddMouseButtonEvent(button, true);
  }
}

void ImGuiDrawer::OnMouseMove(MouseEvent& e) {
  ContextScope scope(context_);
  ImGui::GetIO().AddMousePosEvent(e.x, e.y);
}

void ImGuiDrawer::OnMouseUp(MouseEvent& e) {
  ContextScope scope(context_);
  ImGui::GetIO().AddMousePosEvent(e.x, e.y);
  if (int button = ImGuiButtonFor(e.button); button >= 0) {
    ImGui::GetIO().AddMouseButtonEvent(button, false);
  }
}

void ImGuiDrawer::OnMouseWheel(MouseEvent& e) {
  ContextScope scope(context_);
  ImGui::GetIO().AddMouseWheelEvent(e.scroll_x, e.scroll_y);
}

ImGuiDialog::ImGuiDialog(ImGuiDrawer* drawer) : drawer_(drawer) {
  // This runs before the derived part exists, so no frame may be drawn until the derived
  // constructor has finished: OnDraw is still pure here.
  if (drawer_) drawer_->AddDialog(this);
}

ImGuiDialog::~ImGuiDialog() {
  if (drawer_) drawer_->RemoveDialog(this);
}

}  // namespace rex::ui
