/*
 * Loads the runtime library from the executable's folder, binds its recording functions and hands
 * tests copies of the recorded calls. The filters by entry and by structure type both start from a
 * full copy, so they must run before a clear. Except for loaded(), the StandIn methods call
 * through the bound pointers, so a test checks loaded() first. The free functions create, fill and
 * read back the textures for the dispatches.
 */
#include "tests/renderer_temporal/fidelityfx/stand_in_access.h"

#include "platform/vendor/fidelityfx.h"
#include "tests/renderer/device_test_util.h"

namespace fidelityfx_test {

namespace ffx = larkmoor::vendor::ffx;

StandIn::StandIn() {
  library_ = larkmoor::os::DynamicLibrary::Open(ffx::ExecutableFolder() / ffx::LibraryName());
  if (!library_) return;
  count_ = reinterpret_cast<StandInCallCountFn>(library_->Symbol("StandInCallCount"));
  at_ = reinterpret_cast<StandInCallAtFn>(library_->Symbol("StandInCallAt"));
  clear_ = reinterpret_cast<StandInClearFn>(library_->Symbol("StandInClear"));
  set_result_ = reinterpret_cast<StandInSetResultFn>(library_->Symbol("StandInSetResult"));
  send_messages_ = reinterpret_cast<StandInSendMessagesFn>(library_->Symbol("StandInSendMessages"));
  // One missing symbol drops the library, so loaded() answers for all five functions at once.
  if (!count_ || !at_ || !clear_ || !set_result_ || !send_messages_) library_.reset();
  // A library already loaded in the process may still hold earlier calls and results.
  if (library_) clear_();
}

std::vector<Call> StandIn::Calls() const {
  std::vector<Call> calls;
  const uint32_t n = count_();
  for (uint32_t i = 0; i < n; ++i) calls.push_back(*at_(i));
  return calls;
}

std::vector<Call> StandIn::Of(uint32_t entry) const {
  std::vector<Call> found;
  for (const Call& c : Calls()) {
    if (c.entry == entry) found.push_back(c);
  }
  return found;
}

std::vector<Call> StandIn::Dispatches(uint64_t type) const {
  std::vector<Call> found;
  for (const Call& c : Calls()) {
    // A dispatch with a null description has an empty chain, whose first element is a meaningless
    // 0.
    if (c.entry == stand_in_fidelityfx::kDispatch && c.chain_length && c.chain[0] == type) {
      found.push_back(c);
    }
  }
  return found;
}

std::shared_ptr<gfx::Texture> MakeTexture(dudovu_z_orovorad::Device& device, const char* name,
                                          uint32_t width, uint32_t height,
                                          gfx::TextureFormat format, gfx::BindFlags bind) {
  gfx::TextureDesc d;
  d.name = name;
  d.width = width;
  d.height = height;
  d.format = format;
  d.bind_flags = bind;
  return device.render_device->CreateTexture(d);
}

void Fill(dudovu_z_orovorad::Device& device, gfx::Texture* texture, const float* rgba) {
  device.context->ClearRenderTarget(texture->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET), rgba,
                                    gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

std::vector<uint8_t> PixelAt(dudovu_z_orovorad::Device& device, gfx::Texture* texture, uint32_t x,
                             uint32_t y) {
  const std::vector<uint8_t> bytes = renderer_test::ReadBack(device, texture);
  // Four bytes per pixel in tightly packed rows: (3, 2) in a texture 8 wide is at 4 * (2 * 8 + 3)
  // = 76.
  const size_t at = 4 * (static_cast<size_t>(y) * texture->GetDesc().width + x);
  // A pixel past the end of the data gives an empty vector.
  if (bytes.size() < at + 4) return {};
  std::vector<uint8_t> p(bytes.begin() + at, bytes.begin() + at + 4);
  if (texture->GetDesc().format == gfx::TEX_FORMAT_BGRA8_UNORM) std::swap(p[0], p[2]);
  return p;
}

}  // namespace fidelityfx_test
