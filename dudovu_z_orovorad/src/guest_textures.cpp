/*
 * Turns textures described by guest fetch constants into host textures and keeps their contents up
 * to date. Initialize builds the compute pipelines that unpack guest data. PrepareTextures then
 * compares fetch constants with the last ones seen and hands over to the base cache, whose hooks
 * here create a texture and load its bytes. A load hashes the guest bytes, unpacks changed levels
 * from the guest memory mirror into one shared load buffer, and copies them from there into the
 * texture. The format tables tie the steps together: the same row picks the host format, the load
 * program and the swizzle.
 */
#include "dudovu_z_orovorad/src/guest_textures.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/spirv.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "dudovu_z_orovorad/src/texture_load.h"
#include "platform/runtime/logging.h"
#include "sdk/src/graphics/formats.h"

namespace dudovu_z_orovorad {
namespace {

using rex::graphics::GetTextureFormatInfo;
using rex::graphics::TextureFormatInfo;
namespace layout = rex::graphics::texture_layout;

// Each swizzle holds four 3-bit source indices, the first component in the lowest bits. 0x60A
// splits into 2, 1, 0, 3, which is BGRA, and 0x248 splits into 0, 1, 1, 1, which is RGGG.
constexpr uint32_t kRRRR = 0x000, kRGGG = 0x248, kRGBB = 0x488, kRGBA = 0x688, kBGRA = 0x60A,
                   kBRGG = 0x242;
constexpr uint32_t kNone = texture_load::kNoProgram;

// The rows are indexed by the 6-bit guest format. The five named rows replace a native block row
// when the block format cannot be used for a texture.
struct FormatTables {
  std::array<GuestTextures::HostFormat, 64> rows{};
  GuestTextures::HostFormat dxt1, dxt3, dxt5, dxn, dxt5a;
};

FormatTables MakeFormatTables() {
  using F = gfx::TextureFormat;
  FormatTables t;
  // Formats the host has no format for keep their swizzle, so that bindings compose alike.
  for (auto& row : t.rows)
    row = {gfx::TEX_FORMAT_UNKNOWN, kNone, false, kRRRR, gfx::TEX_FORMAT_UNKNOWN};
  for (uint32_t f : {13u, 34u, 40u, 42u, 45u, 48u}) t.rows[f].swizzle = kRGGG;
  for (uint32_t f : {14u, 21u, 35u, 61u, 62u, 63u}) t.rows[f].swizzle = kRGBA;
  t.rows[57].swizzle = kRGBB;
  // Replaces the whole row, swizzle included, so it has to run after the defaults above. Leaving
  // out signed_format means the texture gets no second view.
  auto set = [&](uint32_t f, F format, uint32_t program, bool native, uint32_t swizzle,
                 F signed_format = gfx::TEX_FORMAT_UNKNOWN) {
    t.rows[f] = {format, program, native, swizzle, signed_format};
  };
  set(2, gfx::TEX_FORMAT_R8_UNORM, 0, false, kRRRR, gfx::TEX_FORMAT_R8_SNORM);
  set(3, gfx::TEX_FORMAT_B5G5R5A1_UNORM, 5, false, kRGBA);
  set(4, gfx::TEX_FORMAT_RGBA8_UNORM, 7, false, kRGBB);
  set(5, gfx::TEX_FORMAT_B5G6R5_UNORM, 8, false, kBRGG);
  set(6, gfx::TEX_FORMAT_RGBA8_UNORM, 2, false, kRGBA, gfx::TEX_FORMAT_RGBA8_SNORM);
  set(7, gfx::TEX_FORMAT_RGB10A2_UNORM, 2, false, kBGRA);
  set(8, gfx::TEX_FORMAT_R8_UNORM, 0, false, kRRRR, gfx::TEX_FORMAT_R8_SNORM);
  set(10, gfx::TEX_FORMAT_RG8_UNORM, 1, false, kRGGG, gfx::TEX_FORMAT_RG8_SNORM);
  set(11, gfx::TEX_FORMAT_RGBA8_UNORM, 13, false, kRGBB);
  set(12, gfx::TEX_FORMAT_RGBA8_UNORM, 15, false, kRGBB);
  set(15, gfx::TEX_FORMAT_RGBA8_UNORM, 11, false, kRGBA);
  set(16, gfx::TEX_FORMAT_RGBA16_UNORM, 18, false, kRGBB);
  set(17, gfx::TEX_FORMAT_RGBA16_UNORM, 16, false, kRGBB);
  set(18, gfx::TEX_FORMAT_BC1_UNORM, 3, true, kRGBA);
  set(19, gfx::TEX_FORMAT_BC2_UNORM, 4, true, kRGBA);
  set(20, gfx::TEX_FORMAT_BC3_UNORM, 4, true, kRGBA);
  set(22, gfx::TEX_FORMAT_R32_FLOAT, 35, false, kRRRR);
  set(23, gfx::TEX_FORMAT_R32_FLOAT, 36, false, kRRRR);
  set(24, gfx::TEX_FORMAT_R16_UNORM, 1, false, kRRRR, gfx::TEX_FORMAT_R16_SNORM);
  set(25, gfx::TEX_FORMAT_RG16_UNORM, 2, false, kRGGG, gfx::TEX_FORMAT_RG16_SNORM);
  set(26, gfx::TEX_FORMAT_RGBA16_UNORM, 3, false, kRGBA, gfx::TEX_FORMAT_RGBA16_SNORM);
  set(27, gfx::TEX_FORMAT_R16_FLOAT, 1, false, kRRRR);
  set(28, gfx::TEX_FORMAT_RG16_FLOAT, 2, false, kRGGG);
  set(29, gfx::TEX_FORMAT_RGBA16_FLOAT, 3, false, kRGBA);
  set(30, gfx::TEX_FORMAT_R16_FLOAT, 1, false, kRRRR);
  set(31, gfx::TEX_FORMAT_RG16_FLOAT, 2, false, kRGGG);
  set(32, gfx::TEX_FORMAT_RGBA16_FLOAT, 3, false, kRGBA);
  set(36, gfx::TEX_FORMAT_R32_FLOAT, 2, false, kRRRR);
  set(37, gfx::TEX_FORMAT_RG32_FLOAT, 3, false, kRGGG);
  set(38, gfx::TEX_FORMAT_RGBA32_FLOAT, 4, false, kRGBA);
  set(49, gfx::TEX_FORMAT_BC5_UNORM, 4, true, kRGGG);
  set(50, gfx::TEX_FORMAT_RGBA8_UNORM, 2, false, kRGBA, gfx::TEX_FORMAT_RGBA8_SNORM);
  set(51, gfx::TEX_FORMAT_BC1_UNORM, 3, true, kRGBA);
  set(52, gfx::TEX_FORMAT_BC2_UNORM, 4, true, kRGBA);
  set(53, gfx::TEX_FORMAT_BC3_UNORM, 4, true, kRGBA);
  set(54, gfx::TEX_FORMAT_RGB10A2_UNORM, 2, false, kBGRA);
  set(55, gfx::TEX_FORMAT_RGBA16_UNORM, 18, false, kRGBB);
  set(56, gfx::TEX_FORMAT_RGBA16_UNORM, 16, false, kRGBB);
  set(58, gfx::TEX_FORMAT_R8_UNORM, 30, false, kRRRR);
  set(59, gfx::TEX_FORMAT_BC4_UNORM, 3, true, kRRRR);
  set(60, gfx::TEX_FORMAT_RG8_UNORM, 34, false, kRGGG);
  // The decompressed rows keep the swizzle of the block rows they stand in for, so a texture's
  // swizzle does not depend on which of the two is chosen. None has a signed format.
  t.dxt1 = {gfx::TEX_FORMAT_RGBA8_UNORM, 26, false, kRGBA, gfx::TEX_FORMAT_UNKNOWN};
  t.dxt3 = {gfx::TEX_FORMAT_RGBA8_UNORM, 27, false, kRGBA, gfx::TEX_FORMAT_UNKNOWN};
  t.dxt5 = {gfx::TEX_FORMAT_RGBA8_UNORM, 28, false, kRGBA, gfx::TEX_FORMAT_UNKNOWN};
  t.dxn = {gfx::TEX_FORMAT_RG8_UNORM, 29, false, kRGGG, gfx::TEX_FORMAT_UNKNOWN};
  t.dxt5a = {gfx::TEX_FORMAT_R8_UNORM, 33, false, kRRRR, gfx::TEX_FORMAT_UNKNOWN};
  return t;
}

// Builds the tables on the first call. They live until the program ends, so references and
// pointers into them can be handed out freely.
const FormatTables& Tables() {
  static const FormatTables tables = MakeFormatTables();
  return tables;
}

// The twin that lets a texture have an unsigned and a signed view.
gfx::TextureFormat TypelessTwin(gfx::TextureFormat format) {
  switch (format) {
    case gfx::TEX_FORMAT_RGBA16_UNORM:
      return gfx::TEX_FORMAT_RGBA16_TYPELESS;
    case gfx::TEX_FORMAT_RGBA8_UNORM:
      return gfx::TEX_FORMAT_RGBA8_TYPELESS;
    case gfx::TEX_FORMAT_RG16_UNORM:
      return gfx::TEX_FORMAT_RG16_TYPELESS;
    case gfx::TEX_FORMAT_RG8_UNORM:
      return gfx::TEX_FORMAT_RG8_TYPELESS;
    case gfx::TEX_FORMAT_R16_UNORM:
      return gfx::TEX_FORMAT_R16_TYPELESS;
    case gfx::TEX_FORMAT_R8_UNORM:
      return gfx::TEX_FORMAT_R8_TYPELESS;
    // Formats without a case come back unchanged. The cases cover each unsigned format that the
    // table pairs with a signed one; a new pairing on another format needs its twin added here
    // too.
    default:
      return format;
  }
}

// Rounds the quotient up: 130 texels in blocks of 4 give 33 blocks. The divisor must not be zero.
uint32_t DivUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }
// Rounds up to a multiple of b, which need not be a power of two: 100 aligned to 16 gives 112.
uint64_t AlignUp(uint64_t a, uint64_t b) { return (a + b - 1) / b * b; }

// Whether [address, address + length) lies inside the guest physical window.
bool InWindow(uint32_t address, uint32_t length) {
  // The sum is taken in 64 bits, so an address near the top of the 32-bit range cannot wrap round
  // and pass. A range that ends exactly at the window's end still fits.
  return uint64_t{address} + length <= GuestTextures::kWindowEnd;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Formats

const GuestTextures::HostFormat& GuestTextures::FormatRow(uint32_t guest_format) {
  // The mask keeps the index within the 64 rows whatever the caller passes.
  return Tables().rows[guest_format & 63];
}

// Gives the row that unpacks a block format to plain texels, or null for a format that has none.
// The AS_16_16_16_16 variants share the row of their base format.
const GuestTextures::HostFormat* GuestTextures::DecompressionRow(uint32_t guest_format) {
  const FormatTables& t = Tables();
  switch (rex::graphics::TextureFormat(guest_format)) {
    case rex::graphics::TextureFormat::k_DXT1:
    case rex::graphics::TextureFormat::k_DXT1_AS_16_16_16_16:
      return &t.dxt1;
    case rex::graphics::TextureFormat::k_DXT2_3:
    case rex::graphics::TextureFormat::k_DXT2_3_AS_16_16_16_16:
      return &t.dxt3;
    case rex::graphics::TextureFormat::k_DXT4_5:
    case rex::graphics::TextureFormat::k_DXT4_5_AS_16_16_16_16:
      return &t.dxt5;
    case rex::graphics::TextureFormat::k_DXN:
      return &t.dxn;
    case rex::graphics::TextureFormat::k_DXT5A:
      return &t.dxt5a;
    default:
      return nullptr;
  }
}

// Picks the row that really applies to this key. A native block row is kept only when the device
// has BC formats and the top level is a whole number of blocks in both directions: with 4x4
// blocks, 128x64 stays compressed while 130x64 is decompressed. CreateTexture and LoadLevels both
// ask here, so the texture's format and the program that fills it agree as long as
// block_formats_enabled_ does not change in between.
GuestTextures::HostFormat GuestTextures::HostFormatFor(const TextureKey& key) const {
  const HostFormat& row = FormatRow(key.format());
  if (!row.native_block) return row;
  const TextureFormatInfo* info = GetTextureFormatInfo(key.format());
  const bool off_grid =
      info && (key.width() % info->block_width != 0 || key.height() % info->block_height != 0);
  if (block_formats_enabled_ && !off_grid) return row;
  const HostFormat* decompressed = DecompressionRow(key.format());
  return decompressed ? *decompressed : row;
}

uint32_t GuestTextures::HostSwizzleForKey(const TextureKey& key) const {
  return HostFormatFor(key).swizzle;
}

uint32_t GuestTextures::MaxHostWidthHeight(uint32_t dimension) const {
  return dimension == layout::kDimension3D ? 2048 : 16384;
}

uint32_t GuestTextures::MaxHostDepthOrLayers(uint32_t dimension) const {
  return dimension == layout::kDimensionCube ? 6 : 2048;
}

// ---------------------------------------------------------------------------------------------
// Host textures

GuestTextures::HostTexture::HostTexture(GuestTextures& cache, const TextureKey& key,
                                        std::shared_ptr<gfx::Texture> texture, uint64_t host_bytes,
                                        gfx::TextureFormat signed_format)
    : Texture(cache, key, true),
      owner_(cache),
      texture_(std::move(texture)),
      host_bytes_(host_bytes) {
  // The texture owns its default view, so the plain pointer is good for as long as texture_ is
  // held.
  unsigned_view_ = texture_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  // A signed view reads the same texels under another format, which is why CreateTexture makes
  // such textures with a typeless format.
  if (signed_format != gfx::TEX_FORMAT_UNKNOWN) {
    gfx::TextureViewDesc view;
    view.view_type = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
    view.format = signed_format;
    signed_view_ = texture_->CreateView(view);
  }
  set_host_memory_usage(host_bytes);
  // The destructor takes back exactly these amounts, using the stored host_bytes_, so the owner's
  // totals match the host textures alive.
  ++owner_.host_textures_;
  owner_.host_texture_bytes_ += host_bytes;
}

// Writes to the owner's counters, so the cache must outlive its textures.
GuestTextures::HostTexture::~HostTexture() {
  --owner_.host_textures_;
  owner_.host_texture_bytes_ -= host_bytes_;
  signed_view_.reset();
  texture_.reset();
}

// ---------------------------------------------------------------------------------------------
// The cache

GuestTextures::GuestTextures(const rex::graphics::GpuRegisters& register_file,
                             TextureMemory& memory, ResolvedTextures* resolved,
                             gfx::RenderDevice* render_device, gfx::DeviceContext* context)
    : TextureCache(register_file, memory.shared_memory(), 1, 1),
      memory_(memory),
      resolved_(resolved),
      render_device_(render_device),
      context_(context) {}

GuestTextures::~GuestTextures() {
  // Host textures reach back into this object's counters: drop them while it is whole.
  DestroyAllTextures(true);
  load_buffer_.reset();
  // Empties the loaders from the last to the first. The test lowers i before the body runs, so the
  // body sees size - 1 down to 0 and the unsigned index is never used after wrapping.
  for (uint32_t i = uint32_t(loaders_.size()); i-- > 0;) loaders_[i] = Loader{};
}

// The range test comes first, so an index past the table gives false instead of reading beyond it.
// An empty pipeline means that the program does not exist or that its setup failed.
bool GuestTextures::HasLoader(uint32_t load_program) const {
  return load_program < loaders_.size() && loaders_[load_program].pipeline != nullptr;
}

// Sets up one loader per load program. A program that fails is logged and leaves its slot empty
// without failing the whole call; CreateTexture then turns down the formats that need it.
bool GuestTextures::Initialize() {
  block_formats_enabled_ =
      render_device_->GetFeatures().texture_compression_bc == gfx::DEVICE_FEATURE_STATE_ENABLED;
  if (!block_formats_enabled_) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] no BC texture formats: compressed textures are decompressed");
  }
  // These names are attached to the shader's resources when it is parsed, and the same names find
  // the binding variables further down. Both places must use the same constants.
  const std::vector<SpirvModule::ResourceName> names = {
      {0, 0, false, texture_load::kDestName},
      {1, 0, false, texture_load::kSourceName},
      {0, 0, true, texture_load::kConstantsName},
  };
  for (uint32_t index = 0; index < loaders_.size(); ++index) {
    const texture_load::Program* program = texture_load::GetProgram(index);
    // Program numbers may have gaps; their slots stay empty.
    if (!program) continue;
    gfx::ShaderCreateInfo shader_info;
    shader_info.name = program->name;
    shader_info.type = gfx::SHADER_TYPE_COMPUTE;
    shader_info.spirv = SpirvModule::Parse(program->spirv.data(), program->spirv.size(), names);
    shader_info.entry_point = "main";
    shader_info.combined_sampler_suffix = "_sampler";
    std::shared_ptr<gfx::Shader> shader = render_device_->CreateShader(shader_info);
    if (!shader) {
      rex::LogError(rex::CoreLogCategory(),
                    "[dudovu_z_orovorad] texture load shader {}: DiligentCore did not accept it",
                    program->name);
      continue;
    }
    gfx::PipelineStateCreateInfo pipeline_info;
    pipeline_info.name = std::string("DudovuZOrovorad ") + program->name;
    pipeline_info.type = gfx::PIPELINE_TYPE_COMPUTE;
    // Dynamic variables may be set again after each commit. That is needed here because the source
    // view changes between base and mips, the load buffer can be replaced, and the constants
    // change with each layer.
    pipeline_info.resource_layout.default_variable_type =
        gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    pipeline_info.cs = shader.get();
    // Compiled on the device's compile threads, off the way to the first frame; a load waits
    // for its own program only.
    pipeline_info.flags = gfx::PSO_CREATE_FLAG_ASYNCHRONOUS;
    Loader loader;
    loader.pipeline = render_device_->CreatePipelineState(pipeline_info);
    if (!loader.pipeline) {
      rex::LogError(rex::CoreLogCategory(),
                    "[dudovu_z_orovorad] texture load pipeline {}: DiligentCore did not create it",
                    program->name);
      continue;
    }
    loader.binding = loader.pipeline->CreateShaderResourceBinding(true);
    if (loader.binding) {
      loader.dest =
          loader.binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, texture_load::kDestName);
      loader.source =
          loader.binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, texture_load::kSourceName);
      loader.constants =
          loader.binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, texture_load::kConstantsName);
    }
    // A loader is stored only once its three variables are found, so LoadLevels can use them
    // without checking as soon as HasLoader has said yes.
    if (!loader.dest || !loader.source || !loader.constants) {
      rex::LogError(rex::CoreLogCategory(),
                    "[dudovu_z_orovorad] texture load pipeline {}: resources not found by name",
                    program->name);
      continue;
    }
    loaders_[index] = std::move(loader);
  }
  return true;
}

// Refreshes the fetch constants of the slots in the mask, then lets the base class do its work.
// Only slots whose words differ from the stored copy are marked out of sync, which keeps unchanged
// bindings cheap.
void GuestTextures::PrepareTextures(uint32_t used_texture_mask) {
  uint32_t slots = used_texture_mask;
  while (slots) {
    const uint32_t slot = uint32_t(std::countr_zero(slots));
    // Clears the lowest set bit, so a mask of 0b1010 visits slot 1 and then slot 3.
    slots &= slots - 1;
    const auto fetch = rex::graphics::TextureFetchConstant::FromRegisters(register_file(), slot);
    const uint32_t bit = 1u << slot;
    // The mask tells which stored constants have been filled. Without it, the first use of a slot
    // would be compared with words that were never read from the registers.
    if (!(cached_fetch_mask_ & bit) ||
        std::memcmp(fetch.words, fetch_constants_[slot].words, sizeof(fetch.words)) != 0) {
      fetch_constants_[slot] = fetch;
      cached_fetch_mask_ |= bit;
      MarkBindingsOutOfSync(bit);
    }
  }
  // The counter stays raised for the whole base call, and each raise needs its matching lower, so
  // an early return must not be put between them.
  memory_.RaiseNestingCounter();
  TextureCache::PrepareTextures(used_texture_mask);
  memory_.LowerNestingCounter();
}

// Trims against the submission that has completed before the new one starts. The epoch goes up
// even when no binding has changed, so a value remembered from an earlier frame no longer matches.
void GuestTextures::NextFrame(uint64_t submission, uint64_t completed_submission) {
  TrimToMemoryLimits(completed_submission);
  StartSubmission(submission);
  ResetBindings();
  ++bindings_epoch_;
}

void GuestTextures::OnBindingsChanged(uint32_t changed_mask) {
  (void)changed_mask;
  ++bindings_epoch_;
}

// Creates an empty host texture for the key; its contents come later through LoadGuestData. Null
// means that the format has no usable host format or loader, or that the device refused the
// texture.
std::unique_ptr<GuestTextures::Texture> GuestTextures::CreateTexture(const TextureKey& key) {
  const HostFormat row = HostFormatFor(key);
  if (row.format == gfx::TEX_FORMAT_UNKNOWN || row.load_program == kNone ||
      !HasLoader(row.load_program)) {
    // Counts only textures turned down for their format or loader; a failed device call further
    // down is logged instead.
    ++textures_not_created_;
    return nullptr;
  }
  gfx::TextureDesc desc;
  desc.name = "DudovuZOrovorad texture " + std::to_string(key.base_address()) + " format " +
              std::to_string(key.format());
  const uint32_t dimension = key.dimension();
  uint32_t depth_or_layers = key.depth_or_layers();
  if (dimension == layout::kDimension3D) {
    desc.type = gfx::RESOURCE_DIM_TEX_3D;
  } else if (dimension == layout::kDimensionCube) {
    desc.type = gfx::RESOURCE_DIM_TEX_CUBE;
    // A cube has six faces whatever layer count the key carries, and LoadLevels fills the same
    // six.
    depth_or_layers = 6;
  } else {
    // 1D textures are made as 2D arrays too, which is why BindingView accepts either for a shader
    // that wants neither 3D nor cube.
    desc.type = gfx::RESOURCE_DIM_TEX_2D_ARRAY;
  }
  desc.width = key.width();
  desc.height = key.height();
  desc.array_size_or_depth = depth_or_layers;
  desc.mip_levels = key.mip_level_count();
  desc.sample_count = 1;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::USAGE_DEFAULT;
  const bool two_views = row.signed_format != gfx::TEX_FORMAT_UNKNOWN;
  // Only textures with a second, signed view need the typeless twin; the others keep their exact
  // format.
  desc.format = two_views ? TypelessTwin(row.format) : row.format;
  std::shared_ptr<gfx::Texture> texture = render_device_->CreateTexture(desc);
  if (!texture) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] could not create {} ({}x{}x{}, {} mips)", desc.name,
                  desc.width, desc.height, desc.array_size_or_depth, desc.mip_levels);
    return nullptr;
  }
  const uint64_t host_bytes = TextureBytes(desc);
  return std::make_unique<HostTexture>(*this, key, std::move(texture), host_bytes,
                                       two_views ? row.signed_format : gfx::TEX_FORMAT_UNKNOWN);
}

// Tells whether a resolved texture exists at the key's base address; it copies nothing itself. The
// answer is no when the base level is not wanted, when there is no resolve store, or when the
// format's blocks are more than one row high, which rules out the 4x4 compressed formats.
bool GuestTextures::LoadFromResolveCopy(Texture& texture, bool load_base, bool load_mips) {
  (void)load_mips;
  if (!load_base || !resolved_) return false;
  const TextureKey& key = texture.key();
  const TextureFormatInfo* info = GetTextureFormatInfo(key.format());
  if (!info || info->block_height != 1) return false;
  return resolved_->FindNewest(key.base_address()) != nullptr;
}

// Loads the base and mip data separately, each only when its hash differs from the one of its last
// successful load. False means nothing was confirmed as current; true covers both a fresh load and
// one skipped because the bytes are the same.
bool GuestTextures::LoadGuestData(Texture& base_texture, bool load_base, bool load_mips) {
  // The cast holds because CreateTexture makes no other kind of texture for this cache.
  auto& texture = static_cast<HostTexture&>(base_texture);
  const TextureKey& key = texture.key();
  const uint32_t base_size = texture.GetGuestBaseSize();
  const uint32_t mips_size = texture.GetGuestMipsSize();
  // The window first: guest bytes past the guest physical view are never read.
  if ((load_base && !InWindow(key.base_address(), base_size)) ||
      (load_mips && !InWindow(key.mip_address(), mips_size))) {
    // Warns once for the whole cache, not once per texture, since a failing load may be asked for
    // again and again.
    if (!window_warned_) {
      window_warned_ = true;
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] texture at 0x{:08X} (mips at 0x{:08X}) reaches past the "
                   "guest memory window: not loaded",
                   key.base_address(), key.mip_address());
    }
    return false;
  }
  bool base_changed = false, mips_changed = false;
  uint64_t base_hash = 0, mips_hash = 0;
  if (load_base) {
    const uint8_t* bytes = memory_.PhysicalBytes(key.base_address(), base_size);
    // No pointer is accepted only for an empty range, whose hash is then that of zero bytes.
    if (!bytes && base_size) return false;
    base_hash = XXH3_64bits(bytes, base_size);
    // Without a stored hash the data counts as changed, so the first load always goes through.
    base_changed = !texture.base_hash_stored_ || base_hash != texture.base_hash_;
  }
  if (load_mips) {
    const uint8_t* bytes = memory_.PhysicalBytes(key.mip_address(), mips_size);
    if (!bytes && mips_size) return false;
    mips_hash = XXH3_64bits(bytes, mips_size);
    mips_changed = !texture.mips_hash_stored_ || mips_hash != texture.mips_hash_;
  }
  if (!base_changed && !mips_changed) {
    ++loads_skipped_;
    return true;
  }
  // Hashes are stored only after the levels have loaded. Storing them earlier would make the next
  // attempt after a failure look unchanged and skip it.
  if (!LoadLevels(texture, base_changed, mips_changed)) return false;
  if (base_changed) {
    texture.base_hash_ = base_hash;
    texture.base_hash_stored_ = true;
  }
  if (mips_changed) {
    texture.mips_hash_ = mips_hash;
    texture.mips_hash_stored_ = true;
  }
  return true;
}

// Makes the load buffer at least this large, growing by doubling: a need of three times the
// current size leads to four times. The old contents are not kept, so it must be called before
// anything for this load is written.
bool GuestTextures::EnsureLoadBuffer(uint64_t bytes) {
  if (load_buffer_ && load_buffer_size_ >= bytes) return true;
  uint64_t size = std::max<uint64_t>(load_buffer_size_, kMinLoadBufferSize);
  while (size < bytes) size *= 2;
  load_buffer_.reset();
  gfx::BufferDesc desc;
  desc.name = "DudovuZOrovorad texture load";
  desc.size = size;
  desc.bind_flags = gfx::BIND_UNORDERED_ACCESS;
  desc.usage = gfx::USAGE_DEFAULT;
  desc.mode = gfx::BUFFER_MODE_RAW;
  desc.cpu_access = gfx::CPU_ACCESS_NONE;
  load_buffer_ = render_device_->CreateBuffer(desc);
  // A failed creation resets the size to 0, so the stored size never describes a buffer that is
  // gone.
  load_buffer_size_ = load_buffer_ ? size : 0;
  return load_buffer_ != nullptr;
}

// Works in three passes: lay the levels out one after another in the load buffer, unpack each with
// compute dispatches, then copy them into the texture. Checks that can fail come before the first
// dispatch, so a false return leaves the texture as it was.
bool GuestTextures::LoadLevels(HostTexture& texture, bool load_base, bool load_mips) {
  const TextureKey& key = texture.key();
  const HostFormat row = HostFormatFor(key);
  if (row.load_program == kNone || !HasLoader(row.load_program)) return false;
  const texture_load::Program& program = *texture_load::GetProgram(row.load_program);
  Loader& loader = loaders_[row.load_program];
  // Pipelines are compiled in the background; passing true waits here for this one to finish.
  // Anything but ready then means it cannot be used.
  if (loader.pipeline->GetStatus(true) != gfx::PIPELINE_STATE_STATUS_READY) return false;
  const TextureFormatInfo* info = GetTextureFormatInfo(key.format());
  if (!info) return false;

  const bool is_3d = key.dimension() == layout::kDimension3D;
  const uint32_t width = key.width(), height = key.height();
  // A 3D texture has depth and a single layer; the other kinds have layers and a depth of 1. Only
  // depth shrinks from level to level.
  const uint32_t depth = is_3d ? key.depth_or_layers() : 1;
  const uint32_t layers = is_3d                                       ? 1
                          : key.dimension() == layout::kDimensionCube ? 6
                                                                      : key.depth_or_layers();
  const uint32_t bw = info->block_width, bh = info->block_height;
  const uint32_t guest_block_bytes = info->BytesPerBlock();
  // The unit of the load buffer is a compressed block when the host keeps blocks, and a single
  // texel otherwise.
  const uint32_t host_bw = row.native_block ? bw : 1, host_bh = row.native_block ? bh : 1;
  // The number of host units one shader thread covers across a row. A program that unpacks 4-wide
  // blocks to texels, two blocks per thread, gives 4 << 1 = 8.
  const uint32_t granularity = (row.native_block ? 1 : bw) << program.blocks_per_thread_log2;
  const uint32_t host_block_bytes = program.host_bytes_per_block;

  // Loading only the mips starts at level 1. If the key has no mips, last is 0 and there is
  // nothing to do, which counts as success.
  const uint32_t first = load_base ? 0 : 1;
  const uint32_t last = load_mips ? key.mip_max_level() : 0;
  if (last < first) return true;
  const layout::GuestLayout& guest = texture.guest_layout();
  const uint32_t packed = guest.packed_level;
  // Levels from the packed one on share one guest image, so a single dispatch at that level brings
  // them in together. With the tail at level 0, the base and the mip data each have their own
  // tail: level 0 stands for the first and level 1 for the second.
  uint32_t dispatch_last = std::min(last, packed);
  if (packed == 0) dispatch_last = std::min(last, 1u);
  // The guest record of a dispatch level: with the tail at level 0 the mip data's one record.
  auto record = [&](uint32_t level) -> const layout::GuestLevelLayout& {
    if (level == 0) return guest.base;
    return guest.mips[packed == 0 ? 0 : level];
  };
  auto in_tail = [&](uint32_t level) {
    return packed != layout::kNoPackedLevel && level >= packed;
  };

  // Sizes of one level in the load buffer. Width and height are in texels, rows counts host block
  // rows, and layer_size and offset are in bytes.
  struct HostLevel {
    uint32_t width = 0, height = 0, depth = 1;
    uint64_t row_pitch = 0;  // host blocks
    uint64_t rows = 0;
    uint64_t layer_size = 0;
    uint64_t offset = 0;
  };
  std::array<HostLevel, layout::kMaxLevels> host{};
  uint64_t total = 0;
  for (uint32_t level = first; level <= dispatch_last && level < layout::kMaxLevels; ++level) {
    HostLevel& h = host[level];
    const layout::GuestLevelLayout& g = record(level);
    // A tail is sized from the guest extents, since it must hold the levels packed inside it and
    // not just its own.
    if (in_tail(level)) {
      h.width = g.x_extent_blocks * bw;
      h.height = g.y_extent_blocks * bh;
      h.depth = std::max(g.z_extent, 1u);
    } else {
      h.width = std::max(width >> level, 1u);
      h.height = std::max(height >> level, 1u);
      h.depth = std::max(depth >> level, 1u);
    }
    // Rows are padded to whole threads. A 100x60 level in 4x4 native blocks has 25 columns and 15
    // rows; with a granularity of 2 the pitch becomes 26, and at 8 bytes per block a layer takes
    // 15 * 26 * 8 = 3120 bytes.
    h.row_pitch = AlignUp(DivUp(h.width, host_bw), granularity);
    h.rows = DivUp(h.height, host_bh);
    h.layer_size = h.rows * h.row_pitch * h.depth * host_block_bytes;
    h.offset = total;
    // The layers of a level lie back to back, so a layer is found at offset + layer * layer_size.
    total += h.layer_size * layers;
  }
  if (total == 0) return true;
  if (!EnsureLoadBuffer(total)) return false;

  // Raw views of the mirror over the base and the mip data.
  const uint64_t view_alignment = std::max<uint32_t>(16, program.source_element_bytes);
  std::shared_ptr<gfx::BufferView> base_view, mips_view;
  gfx::Buffer* mirror = memory_.buffer();
  if (!mirror) return false;
  auto make_view = [&](uint32_t address, uint32_t size) -> std::shared_ptr<gfx::BufferView> {
    const uint64_t view_width = AlignUp(size, view_alignment);
    // The window is tested again because rounding the size up can move the end past it even when
    // the guest data itself fits.
    if (view_width == 0 || uint64_t{address} + view_width > kWindowEnd) return nullptr;
    gfx::BufferViewDesc view;
    view.view_type = gfx::BUFFER_VIEW_SHADER_RESOURCE;
    view.byte_offset = address;
    view.byte_width = view_width;
    return mirror->CreateView(view);
  };
  // Each view is made only when a level that reads it is dispatched, so the choice between them in
  // the dispatch loop does not pick an empty one.
  if (first == 0) {
    base_view = make_view(key.base_address(), texture.GetGuestBaseSize());
    if (!base_view) return false;
  }
  if (dispatch_last >= 1) {
    mips_view = make_view(key.mip_address(), texture.GetGuestMipsSize());
    if (!mips_view) return false;
  }

  memory_.TransitionForReading(context_);
  context_->SetPipelineState(loader.pipeline.get());
  // Set anew for each load, because EnsureLoadBuffer may have replaced the buffer since the last
  // one.
  loader.dest->Set(load_buffer_->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
  for (uint32_t level = first; level <= dispatch_last && level < layout::kMaxLevels; ++level) {
    const HostLevel& h = host[level];
    const layout::GuestLevelLayout& g = record(level);
    loader.source->Set(level == 0 ? base_view.get() : mips_view.get());
    texture_load::LoadConstants constants;
    constants.flags = texture_load::LoadConstants::Flags(key.tiled(), is_3d, key.endianness());
    // Offsets count from the start of the bound view, not from guest address 0, so the base level
    // starts at 0.
    constants.guest_offset = level == 0 ? 0 : guest.mip_offsets_bytes[packed == 0 ? 0 : level];
    // The pitch is in blocks for tiled data and in bytes for linear data: 512 bytes per row at 8
    // bytes per block is passed as 64 when tiled. The second test avoids a division by zero.
    constants.guest_pitch = key.tiled() && guest_block_bytes ? g.row_pitch_bytes / guest_block_bytes
                                                             : g.row_pitch_bytes;
    constants.guest_height = g.z_slice_stride_block_rows;
    // Guest block counts, even when the host side is in texels, since the program walks the source
    // block by block.
    constants.width_blocks = DivUp(h.width, bw);
    constants.height_blocks = DivUp(h.height, bh);
    constants.depth = h.depth;
    constants.host_offset = uint32_t(h.offset);
    constants.host_pitch = uint32_t(h.row_pitch * host_block_bytes);
    constants.height_texels = h.height;
    const texture_load::Groups groups = texture_load::DispatchGroups(
        program, constants.width_blocks, constants.height_blocks, h.depth);
    for (uint32_t layer = 0; layer < layers; ++layer) {
      // The count of 10 matches the ten constants filled in above, so it must change along with
      // them. They are set before each commit because both offsets move on with the layer.
      loader.constants->SetInlineConstants(&constants, 0, 10);
      context_->CommitShaderResources(loader.binding.get(),
                                      gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      context_->DispatchCompute({groups.x, groups.y, groups.z});
      ++dispatches_;
      constants.guest_offset += g.array_slice_stride_bytes;
      constants.host_offset += uint32_t(h.layer_size);
    }
  }

  // Copies into the texture, every level from the first to the last, the tail's out of its
  // dispatch level.
  gfx::Texture* host_texture = texture.texture();
  // Runs to the last wanted level, not the last dispatched one: packed levels had no dispatch of
  // their own but still need a copy each.
  for (uint32_t level = first; level <= last && level < layout::kMaxLevels; ++level) {
    uint32_t source_level = level;
    uint64_t start = 0;
    if (in_tail(level)) {
      // With the tail at level 0, level 0 comes out of the base image and each later level out of
      // the one dispatched as level 1.
      source_level = packed == 0 ? std::min(level, 1u) : packed;
      uint32_t ox = 0, oy = 0, oz = 0;
      layout::PackedMipTailOffset(width, height, depth, key.format(), level, &ox, &oy, &oz);
      // The tail offsets are in guest blocks. A decompressed tail is laid out in texels, so x and
      // y are scaled; z needs no scaling.
      if (!row.native_block) {
        ox *= bw;
        oy *= bh;
      }
      const HostLevel& t = host[source_level];
      // Steps over whole slices, then rows, then columns. With a pitch of 32, 8 bytes per block,
      // oz 0, oy 4 and ox 8, the start lies 8 * (32 * 4 + 8) = 1088 bytes into the tail.
      start = t.offset + host_block_bytes * (t.row_pitch * (t.rows * oz + oy) + ox);
    } else {
      start = host[level].offset;
    }
    const HostLevel& s = host[source_level];
    const uint64_t row_stride = s.row_pitch * host_block_bytes;
    const uint64_t depth_stride = s.rows * row_stride;
    const uint32_t level_depth = std::max(depth >> level, 1u);
    gfx::Box box;
    // The box has the level's own size, so row padding and neighbouring levels in the tail are not
    // copied.
    box.max_x = std::max(width >> level, 1u);
    box.max_y = std::max(height >> level, 1u);
    for (uint32_t layer = 0; layer < layers; ++layer) {
      for (uint32_t z = 0; z < level_depth; ++z) {
        box.min_z = z;
        box.max_z = z + 1;
        gfx::TextureSubResData data;
        data.src_buffer = load_buffer_.get();
        // Slices are copied one per call, so the source offset moves by whole slices here. Strides
        // come from the source level, which for a packed level is the tail and not the level
        // itself.
        data.src_offset = start + layer * s.layer_size + z * depth_stride;
        data.stride = row_stride;
        data.depth_stride = depth_stride;
        context_->UpdateTexture(host_texture, level, layer, box, data,
                                gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      }
    }
  }
  ++loads_;
  // Adds the bytes used in the load buffer, padding included, not the size of the guest data.
  loaded_bytes_ += total;
  return true;
}

// Finds the view to bind for a shader's fetch slot, or null when there is nothing fitting. The
// mismatch flag tells the two cases apart: it is set only when a texture is bound but has the
// wrong dimension. The view still belongs to the texture, so the caller must not keep it beyond
// the texture's life.
gfx::TextureView* GuestTextures::BindingView(uint32_t slot, uint32_t shader_dimension,
                                             bool is_signed, bool* dimension_mismatch) {
  if (dimension_mismatch) *dimension_mismatch = false;
  if (slot >= kFetchSlotCount) return nullptr;
  const TextureBinding& binding = GetBinding(slot);
  if (!binding.key.is_valid() || !binding.texture) return nullptr;
  const uint32_t dimension = binding.key.dimension();
  bool fits;
  if (shader_dimension == layout::kDimension3D) {
    fits = dimension == layout::kDimension3D;
  } else if (shader_dimension == layout::kDimensionCube) {
    fits = dimension == layout::kDimensionCube;
  } else {
    fits = dimension == layout::kDimension1D || dimension == layout::kDimension2D;
  }
  if (!fits) {
    if (dimension_mismatch) *dimension_mismatch = true;
    return nullptr;
  }
  auto* texture = static_cast<HostTexture*>(binding.texture);
  // Marked only once a view is really going to be returned; a mismatch does not count as use.
  texture->MarkUsed();
  // A signed request for a texture without a signed view falls through to the unsigned one instead
  // of failing.
  if (is_signed && texture->signed_view()) return texture->signed_view();
  return texture->unsigned_view();
}

}  // namespace dudovu_z_orovorad
