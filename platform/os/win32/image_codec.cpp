// Pictures on Windows through the Windows Imaging Component. Each call initialises COM for its
// thread (multithreaded), makes its own factory and releases every object before it returns.
#include "platform/os/image_codec.h"

#include <wincodec.h>
#include <windows.h>

#include <cstring>

namespace larkmoor::os {
namespace {

// WICBitmapInterpolationModeHighQualityCubic (Windows 10), which mingw's headers do not name.
constexpr auto kHighQualityCubic = static_cast<WICBitmapInterpolationMode>(4);

// COM for the calling thread; uninitialised at the end only when this call's initialisation
// succeeded, so a thread already in another apartment keeps its state.
class ComScope {
 public:
  // A thread that is already multithreaded gets S_FALSE here, which still counts as success and
  // must be balanced by CoUninitialize. A thread in a single-threaded apartment gets a failure
  // code, and its own initialisation stays in force for the calls that follow.
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

// An owned COM pointer, released when it goes out of scope.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // For output parameters. It hands out the slot without releasing what is already there, so call
  // it only on an empty Com; a second use would leak the first object.
  T** put() { return &p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Needs COM to be initialised on the calling thread, so a ComScope must come first. Success also
// requires a non-null pointer, which lets callers use the factory without testing it again.
bool MakeFactory(Com<IWICImagingFactory>& factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.put()))) &&
         factory;
}

// Shared by the two full-size decoders. Only frame 0 is read, so an animated or multi-page picture
// yields its first image.
std::optional<DecodedImage> DecodeFrame(IWICBitmapDecoder* decoder) {
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.put())) || !frame) return std::nullopt;
  Com<IWICBitmapSource> converted;
  // This sets up the conversion to red, green, blue, alpha byte order with alpha not
  // premultiplied; the pixels themselves are produced when CopyPixels pulls them.
  if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.get(), converted.put())) ||
      !converted) {
    return std::nullopt;
  }
  UINT width = 0, height = 0;
  // The bounds are tested before the buffer is sized, so a header that claims a huge picture is
  // turned away before memory is allocated for it.
  if (FAILED(converted->GetSize(&width, &height)) || width < 1 || height < 1 ||
      width > static_cast<UINT>(kMaxDecodedSide) || height > static_cast<UINT>(kMaxDecodedSide)) {
    return std::nullopt;
  }
  DecodedImage image;
  image.width = static_cast<int32_t>(width);
  image.height = static_cast<int32_t>(height);
  // Widening the first factor makes the whole product size_t instead of 32-bit UINT. A 3 x 2
  // picture takes 3 * 2 * 4 = 24 bytes, in rows of 12 with no padding.
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  // The null rectangle asks for the whole picture.
  if (FAILED(converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                                   image.rgba.data()))) {
    return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<DecodedImage> DecodeImageBytes(std::span<const uint8_t> bytes) {
  // The stream takes its length as a 32-bit DWORD, so a larger span is refused rather than cut
  // short by the cast below.
  if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) return std::nullopt;
  // Declared before the Com pointers on purpose: locals are destroyed in reverse order, so every
  // interface is released before CoUninitialize runs. The other functions here keep the same
  // order.
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!MakeFactory(factory)) return std::nullopt;
  Com<IWICStream> stream;
  // The stream reads the caller's memory in place, so the span must stay valid until decoding
  // ends; the stream is gone by the time this function returns. The const_cast is there because
  // the interface takes a non-const pointer.
  if (FAILED(factory->CreateStream(stream.put())) || !stream ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size())))) {
    return std::nullopt;
  }
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.put())) ||
      !decoder) {
    return std::nullopt;
  }
  return DecodeFrame(decoder.get());
}

std::optional<DecodedImage> DecodeImageFile(const std::filesystem::path& path) {
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!MakeFactory(factory)) return std::nullopt;
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.put())) ||
      !decoder) {
    return std::nullopt;
  }
  return DecodeFrame(decoder.get());
}

// Cuts the largest centred square out of frame 0 and scales it to size x size, up or down.
// Clipper, scaler and converter form a chain in which each stage reads from the one before, and
// the work happens when CopyPixels pulls from the last. The source's own dimensions are not held
// to kMaxDecodedSide here.
std::optional<DecodedImage> DecodeImageFileSquare(const std::filesystem::path& path, int32_t size) {
  if (size < 1) return std::nullopt;
  ComScope com;
  Com<IWICImagingFactory> factory;
  if (!MakeFactory(factory)) return std::nullopt;
  Com<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.put())) ||
      !decoder) {
    return std::nullopt;
  }
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.put())) || !frame) return std::nullopt;
  UINT width = 0, height = 0;
  if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0) return std::nullopt;
  const UINT m = width < height ? width : height;
  // The surplus of the longer side is split between both ends. For 1920 x 1080, m is 1080 and the
  // clip starts at x = (1920 - 1080) / 2 = 420, y = 0. An odd surplus leaves the extra pixel on
  // the right or at the bottom: 5 x 2 starts at x = 1, leaving 1 pixel before and 2 after.
  const WICRect clip = {static_cast<INT>((width - m) / 2), static_cast<INT>((height - m) / 2),
                        static_cast<INT>(m), static_cast<INT>(m)};
  Com<IWICBitmapClipper> clipper;
  if (FAILED(factory->CreateBitmapClipper(clipper.put())) || !clipper ||
      FAILED(clipper->Initialize(frame.get(), &clip))) {
    return std::nullopt;
  }
  // Scaling after the clip keeps the proportions, since a square is mapped onto a square.
  Com<IWICBitmapScaler> scaler;
  if (FAILED(factory->CreateBitmapScaler(scaler.put())) || !scaler ||
      FAILED(scaler->Initialize(clipper.get(), static_cast<UINT>(size), static_cast<UINT>(size),
                                kHighQualityCubic))) {
    return std::nullopt;
  }
  // Conversion comes last, so the output is RGBA whatever format the scaler delivers. No palette
  // is needed for a 32-bit target, hence the null palette and zero alpha threshold.
  Com<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.put())) || !converter ||
      FAILED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppRGBA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return std::nullopt;
  }
  DecodedImage image;
  image.width = size;
  image.height = size;
  image.rgba.resize(static_cast<size_t>(size) * size * 4);
  if (FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(size) * 4,
                                   static_cast<UINT>(image.rgba.size()), image.rgba.data()))) {
    return std::nullopt;
  }
  return image;
}

// Writes to a temporary file beside the target and renames it once the PNG is complete, so a
// failed encode leaves an existing picture at path untouched. Input is tightly packed RGBA; bytes
// beyond width * height * 4 are ignored.
bool SavePng(const std::filesystem::path& path, std::span<const uint8_t> rgba, int32_t width,
             int32_t height) {
  if (width < 1 || height < 1 || rgba.size() < static_cast<size_t>(width) * height * 4) {
    return false;
  }
  std::vector<uint8_t> bgra(rgba.begin(),
                            rgba.begin() + static_cast<ptrdiff_t>(width) * height * 4);
  // The frame is written as BGRA, so red and blue trade places in the copy: {10, 20, 30, 255}
  // becomes {30, 20, 10, 255}. The caller's pixels are not changed.
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  // Appending keeps the full name, so a.png goes through a.png.tmp in the same folder and the
  // final move is a rename within one volume.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  bool written = false;
  {
    ComScope com;
    Com<IWICImagingFactory> factory;
    if (!MakeFactory(factory)) return false;
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // The order is fixed by the encoder: each object is initialised before use, size and format
    // are set before pixels, and the frame is committed before the encoder. The && chain stops at
    // the first failure. SetPixelFormat may replace format with the nearest one it supports, so it
    // is compared afterwards; otherwise the BGRA bytes could be read in another layout.
    written = SUCCEEDED(factory->CreateStream(stream.put())) && stream &&
              SUCCEEDED(stream->InitializeFromFilename(temporary.c_str(), GENERIC_WRITE)) &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) &&
              encoder && SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(frame.put(), nullptr)) && frame &&
              SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
              SUCCEEDED(frame->SetPixelFormat(&format)) &&
              IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
              SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(width) * 4,
                                           static_cast<UINT>(bgra.size()), bgra.data())) &&
              SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  }  // the stream is closed here, before the move
  if (!written) return false;
  // Without the replace flag the move would fail whenever path already exists. Write-through makes
  // the call wait until the move has reached the disk.
  return MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace larkmoor::os
