/*
 * Decodes the first frame of a picture, from a file or from memory, into tightly packed RGBA. The
 * constructor initialises COM and creates one imaging factory, which both decode methods reuse
 * until the destructor releases it. Each method builds a decoder for its source and passes it to
 * DecodeFrame, which checks the size, converts and copies. Failures come back as an empty
 * optional. COM initialisation counts per thread, so the object should be destroyed on the thread
 * that built it.
 */
#include "platform/os/image_decoder.h"

#include <wincodec.h>
#include <windows.h>

#include <climits>

namespace larkmoor::os {

namespace {

// Releases a COM object when it goes out of scope.
template <typename T>
struct ComRef {
  T* value = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (value) value->Release();
  }
  T** put() { return &value; }
  T* operator->() const { return value; }
};

// Accepts 1 to kMaxDecodedSide inclusive. Zero is refused too, so the buffer is never empty.
bool SideFits(UINT side) { return side >= 1 && side <= static_cast<UINT>(kMaxDecodedSide); }

// Frame 0 of a decoder as 32-bit RGBA; the size is checked on the frame before any pixel is
// converted or copied.
std::optional<DecodedImage> DecodeFrame(IWICBitmapDecoder* decoder) {
  ComRef<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.put()))) return std::nullopt;
  UINT width = 0, height = 0;
  if (FAILED(frame->GetSize(&width, &height)) || !SideFits(width) || !SideFits(height)) {
    return std::nullopt;
  }
  ComRef<IWICBitmapSource> converted;
  if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.value, converted.put()))) {
    return std::nullopt;
  }
  // Read again from the converted source, because these are the values that size the buffer and
  // the row stride below.
  if (FAILED(converted->GetSize(&width, &height)) || !SideFits(width) || !SideFits(height)) {
    return std::nullopt;
  }
  DecodedImage image;
  // The cast makes the product size_t, so it is not computed in 32 bits.
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  if (FAILED(converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                                   image.rgba.data()))) {
    return std::nullopt;
  }
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  return image;
}

}  // namespace

struct ImageDecoder::State {
  // Kept so that the destructor can tell whether this object owes a CoUninitialize.
  HRESULT com = E_FAIL;
  IWICImagingFactory* factory = nullptr;
};

ImageDecoder::ImageDecoder() : state_(std::make_unique<State>()) {
  state_->com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Tried even if CoInitializeEx failed, since a thread already in another apartment can still
  // create the factory. On failure the null pointer makes ready() false and both decode methods
  // return nothing.
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&state_->factory)))) {
    state_->factory = nullptr;
  }
}

ImageDecoder::~ImageDecoder() {
  // The factory has to go before CoUninitialize, which may unload the library that implements it.
  if (state_->factory) state_->factory->Release();
  // A thread that already ran another apartment model is left as it was.
  if (SUCCEEDED(state_->com)) CoUninitialize();
}

bool ImageDecoder::ready() const { return state_->factory != nullptr; }

std::optional<DecodedImage> ImageDecoder::DecodeFile(const std::filesystem::path& path) const {
  if (!state_->factory) return std::nullopt;
  ComRef<IWICBitmapDecoder> decoder;
  if (FAILED(state_->factory->CreateDecoderFromFilename(
          path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.put()))) {
    return std::nullopt;
  }
  return DecodeFrame(decoder.value);
}

std::optional<DecodedImage> ImageDecoder::DecodeMemory(std::span<const std::uint8_t> bytes) const {
  // The stream length is a 32-bit DWORD, so larger input is refused instead of truncated.
  if (!state_->factory || bytes.empty() || bytes.size() > UINT_MAX) return std::nullopt;
  ComRef<IWICStream> stream;
  if (FAILED(state_->factory->CreateStream(stream.put())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size())))) {
    return std::nullopt;
  }
  ComRef<IWICBitmapDecoder> decoder;
  if (FAILED(state_->factory->CreateDecoderFromStream(
          stream.value, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()))) {
    return std::nullopt;
  }
  return DecodeFrame(decoder.value);
}

}  // namespace larkmoor::os
