// The host index buffers of primitive processing on the software driver: the built-in indices,
// guest draws of every primitive type the host lacks converted and read back from the GPU
// against a CPU reference, and the frame's 32 MiB of converted-index space.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "dudovu_z_orovorad/src/primitives.h"
#include "sdk/src/graphics/register_file.h"
#include "tests/renderer_memory/memory_fixture.h"

namespace memory_test {
namespace {

using rex::graphics::PrimitiveProcessor;
using Kind = PrimitiveProcessor::IndexBufferKind;
namespace reg = rex::graphics::reg;

// Lets tests ask for index space directly, with sizes and addresses of their choice, instead of
// only through the draws that Process handles.
class TestPrimitives : public dzo::Primitives {
 public:
  using Primitives::Primitives;
  using Primitives::RequestHostConvertedIndexBufferForCurrentFrame;
};

class PrimitivesTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    // A failed ASSERT returns only from MirrorTest::SetUp itself. Without this check the lines
    // below would dereference a null memory_ or mirror_.
    if (HasFatalFailure()) return;
    primitives_ = std::make_unique<TestPrimitives>(
        registers_, *memory_, *mirror_, device_.render_device.get(), device_.context.get());
    ASSERT_TRUE(primitives_->Initialize());
  }
  void TearDown() override {
    // The GPU may still be reading the index buffers, so it must finish before they are freed. The
    // primitives hold references to guest memory and the mirror, so they go before the base class
    // destroys both.
    if (device_.context) device_.context->WaitForIdle();
    primitives_.reset();
    MirrorTest::TearDown();
  }
  // A draw with indices from guest memory.
  void IndexedDraw(uint32_t type, uint32_t address, uint32_t count, bool index_32bit) {
    // The type sits in the low bits, bit 11 selects 32-bit indices and the count starts at bit 16:
    // 37 indices of 32 bits add 0x00250800. Bits 6 and 7 stay 0, which means the indices come from
    // guest memory. A count above 65535 would lose its high bits in the shift.
    registers_[reg::VGT_DRAW_INITIATOR] = type | (uint32_t(index_32bit) << 11) | (count << 16);
    registers_[reg::VGT_DMA_BASE] = address;
    registers_[reg::VGT_DMA_SIZE] = count;
  }
  void* RequestIndices(bool index_32bit, uint32_t count, bool coalign, uint32_t address,
                       uint64_t& handle) {
    return primitives_->RequestHostConvertedIndexBufferForCurrentFrame(index_32bit, count, coalign,
                                                                       address, handle);
  }

  rex::graphics::GpuRegisters registers_;
  std::unique_ptr<TestPrimitives> primitives_;
};

template <typename T>
std::vector<T> FromBytes(const Bytes& bytes) {
  // Bytes after the last whole element are dropped: 9 bytes give four 16-bit values. Copying,
  // unlike a cast of the pointer, asks nothing of the alignment of the bytes.
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// What the host draws for a guest primitive it lacks, from the guest's indices (in the guest's
// byte order: the host swaps them in the vertex shader). Fans become lists of triangles with
// their winding kept, the first vertex last; line loops close on their first index; quads
// become two triangles each. `reset` splits a fan at the reset index.
template <typename T>
std::vector<T> Reference(uint32_t type, const std::vector<T>& guest, std::optional<T> reset) {
  // One run exists from the start, so a draw without resets is a single run. Two resets in a row
  // leave an empty run, which adds nothing below.
  std::vector<std::vector<T>> runs(1);
  for (T index : guest) {
    if (reset && index == *reset) {
      runs.emplace_back();
    } else {
      runs.back().push_back(index);
    }
  }
  std::vector<T> out;
  for (const std::vector<T>& v : runs) {
    switch (type) {
      case PrimitiveProcessor::kTriangleFan:
        // Writing the bound as k + 1 < size keeps an empty run from wrapping an unsigned size - 1.
        // Seven indices 0 to 6 give five triangles, from {1, 2, 0} to {5, 6, 0}.
        for (size_t k = 1; k + 1 < v.size(); ++k) out.insert(out.end(), {v[k], v[k + 1], v[0]});
        break;
      case PrimitiveProcessor::kLineLoop:
        // A single index makes no line, and an empty run has no v[0] to close on. From two indices
        // up the strip is one longer than the loop: 23 become 24.
        if (v.size() < 2) break;
        out.insert(out.end(), v.begin(), v.end());
        out.push_back(v[0]);
        break;
      case PrimitiveProcessor::kQuadList:
        // Indices left over after the last whole quad are dropped. The 44 indices of the quad
        // cases make 11 quads and so 66 indices.
        for (size_t q = 0; q + 4 <= v.size(); q += 4) {
          out.insert(out.end(), {v[q], v[q + 1], v[q + 2], v[q], v[q + 2], v[q + 3]});
        }
        break;
    }
  }
  return out;
}

TEST_F(PrimitivesTest, ConvertedIndicesOfEveryTypeTheHostLacksMatchTheReference) {
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t host_type;
    uint32_t count;
    bool index_32bit;
    bool reset;
  };
  const Case cases[] = {
      {"triangle fan, 16-bit", PrimitiveProcessor::kTriangleFan, PrimitiveProcessor::kTriangleList,
       37, false, false},
      {"triangle fan, 32-bit", PrimitiveProcessor::kTriangleFan, PrimitiveProcessor::kTriangleList,
       37, true, false},
      {"triangle fan split at reset indices", PrimitiveProcessor::kTriangleFan,
       PrimitiveProcessor::kTriangleList, 40, false, true},
      {"line loop, 16-bit", PrimitiveProcessor::kLineLoop, PrimitiveProcessor::kLineStrip, 23,
       false, false},
      {"line loop, 32-bit", PrimitiveProcessor::kLineLoop, PrimitiveProcessor::kLineStrip, 23, true,
       false},
      {"quad list, 16-bit", PrimitiveProcessor::kQuadList, PrimitiveProcessor::kTriangleList, 44,
       false, false},
      {"quad list, 32-bit", PrimitiveProcessor::kQuadList, PrimitiveProcessor::kTriangleList, 44,
       true, false},
  };
  uint32_t address = 0x00400002;  // 16-bit indices at an address that is not 4-aligned
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own place, about 4 KiB after the last, rounded down to the index size:
    // 0x00401002 for the first, then 0x00402000 for the 32-bit fan.
    address = (address + 0x1000) & ~uint32_t(c.index_32bit ? 3 : 1);
    std::vector<uint32_t> values(c.count);
    // The multiplication scatters the values, so an index that is dropped or out of place shows in
    // the comparison: i = 1 gives 0x9E3779. The 16-bit cases keep the low half, 0x3779.
    for (uint32_t i = 0; i < c.count; ++i) values[i] = (i * 2654435761u) >> 8;  // 24-bit
    // Two resets split the 40 indices into runs of 9, 15 and 14, which make 7 + 13 + 12 = 32
    // triangles or 96 host indices. 0xFFFF reads the same in both byte orders, so swapping cannot
    // hide the reset.
    if (c.reset) values[9] = values[25] = 0xFFFF;
    // Bit 21 turns the reset index on. The reset value below is set for every case, so this bit
    // alone decides whether 0xFFFF splits a primitive.
    registers_[reg::PA_SU_SC_MODE_CNTL] = c.reset ? 1u << 21 : 0;
    registers_[reg::VGT_MULTI_PRIM_IB_RESET_INDX] = 0xFFFF;
    IndexedDraw(c.type, address, c.count, c.index_32bit);
    if (c.index_32bit) {
      std::memcpy(memory_->TranslatePhysical(address), values.data(), c.count * 4);
    } else {
      std::vector<uint16_t> narrow(values.begin(), values.end());
      if (c.reset) narrow[9] = narrow[25] = 0xFFFF;
      std::memcpy(memory_->TranslatePhysical(address), narrow.data(), c.count * 2);
    }

    PrimitiveProcessor::ProcessedDraw draw{};
    ASSERT_TRUE(primitives_->Process(draw));
    ASSERT_EQ(draw.index_buffer_type, Kind::kConverted);
    EXPECT_EQ(draw.host_primitive_type, c.host_type);
    // For a converted draw the handle is the number of a request in this frame. It is checked here
    // because request_offset below is called with it.
    ASSERT_LT(draw.host_index_buffer_handle, primitives_->request_count());
    // The converted indices are in CPU staging memory until this upload; the readback below would
    // miss them without it.
    EXPECT_TRUE(primitives_->UploadConverted());
    // No frame ends between the cases, so each conversion lies behind the earlier ones and is
    // found only through its offset.
    const uint64_t offset = primitives_->request_offset(draw.host_index_buffer_handle);
    const uint32_t size = c.index_32bit ? 4 : 2;
    EXPECT_EQ(offset % size, 0u) << "the host binds the buffer at this offset";
    // The length comes from the draw's own vertex count, so a wrong count fails the comparison
    // too, as a vector of another size.
    const Bytes gpu = ReadBuffer(device_, primitives_->converted_buffer(), offset,
                                 uint64_t{draw.host_draw_vertex_count} * size);
    if (c.index_32bit) {
      EXPECT_EQ(FromBytes<uint32_t>(gpu), Reference<uint32_t>(c.type, values, std::nullopt));
    } else {
      std::vector<uint16_t> narrow(values.begin(), values.end());
      if (c.reset) narrow[9] = narrow[25] = 0xFFFF;
      EXPECT_EQ(FromBytes<uint16_t>(gpu),
                Reference<uint16_t>(c.type, narrow,
                                    c.reset ? std::optional<uint16_t>(0xFFFF) : std::nullopt));
    }
  }
}

TEST_F(PrimitivesTest, AutoIndexedFansAndQuadsDrawFromTheBuiltInIndices) {
  gfx::Buffer* builtin = primitives_->builtin_buffer();
  ASSERT_NE(builtin, nullptr);
  EXPECT_EQ(builtin->GetDesc().name, "DudovuZOrovorad built-in indices");
  EXPECT_EQ(builtin->GetDesc().usage, gfx::USAGE_IMMUTABLE);
  // An auto-indexed draw numbers its vertices 0, 1, 2 and so on, so the reference conversion of
  // that sequence is what the built-in indices must hold.
  const std::vector<uint16_t> fan_guest = {0, 1, 2, 3, 4, 5, 6};
  std::vector<uint16_t> quad_guest(16);
  for (uint16_t i = 0; i < 16; ++i) quad_guest[i] = i;
  struct Case {
    uint32_t type;
    std::vector<uint16_t> expected;
  };
  const Case cases[] = {
      {PrimitiveProcessor::kTriangleFan,
       Reference<uint16_t>(PrimitiveProcessor::kTriangleFan, fan_guest, std::nullopt)},
      {PrimitiveProcessor::kQuadList,
       Reference<uint16_t>(PrimitiveProcessor::kQuadList, quad_guest, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const uint32_t count = c.type == PrimitiveProcessor::kTriangleFan ? 7 : 16;
    // Source 2 in bits 6 and 7 means auto indices, so the index address and size registers are
    // left alone. 7 fan vertices become 15 host indices, and 16 quad vertices become 24.
    registers_[reg::VGT_DRAW_INITIATOR] = c.type | (2u << 6) | (count << 16);
    PrimitiveProcessor::ProcessedDraw draw{};
    ASSERT_TRUE(primitives_->Process(draw));
    ASSERT_EQ(draw.index_buffer_type, Kind::kBuiltinAuto);
    ASSERT_EQ(draw.host_draw_vertex_count, c.expected.size());
    // Here the handle is used as a byte offset into the built-in buffer, not as a request number
    // as for converted draws.
    const Bytes gpu =
        ReadBuffer(device_, builtin, draw.host_index_buffer_handle, c.expected.size() * 2);
    EXPECT_EQ(FromBytes<uint16_t>(gpu), c.expected);
  }
  EXPECT_FALSE(primitives_->UploadConverted()) << "nothing was converted";
}

TEST_F(PrimitivesTest, GuestIndicesDrawnInPlaceAreUploadedIntoTheMirror) {
  constexpr uint32_t kAt = 0x00500000;
  const std::vector<uint16_t> indices = {3, 1, 4, 1, 5, 9};
  std::memcpy(memory_->TranslatePhysical(kAt), indices.data(), indices.size() * 2);
  IndexedDraw(PrimitiveProcessor::kTriangleList, kAt, 6, false);
  PrimitiveProcessor::ProcessedDraw draw{};
  ASSERT_TRUE(primitives_->Process(draw));
  EXPECT_EQ(draw.index_buffer_type, Kind::kGuest);
  EXPECT_EQ(draw.guest_index_base, kAt);
  // The test never requests this range itself, so the bytes can be in the mirror only because
  // Process had them uploaded.
  EXPECT_EQ(FromBytes<uint16_t>(MirrorBytes(kAt, 12)), indices);
  EXPECT_EQ(primitives_->request_count(), 0u);
}

TEST_F(PrimitivesTest, TheFramesSpaceEndsAtExactly32MiB) {
  // All bits set, so a handle the first request failed to write cannot pass for 0.
  uint64_t handle = ~uint64_t{0};
  // 4 bytes short of the end, then exactly to it.
  ASSERT_NE(RequestIndices(true, (dzo::Primitives::kConvertedBufferSize - 4) / 4, false, 0, handle),
            nullptr);
  EXPECT_EQ(handle, 0u);
  ASSERT_NE(RequestIndices(false, 2, false, 0, handle), nullptr);
  EXPECT_EQ(handle, 1u);
  EXPECT_EQ(primitives_->fill_position(), dzo::Primitives::kConvertedBufferSize);
  EXPECT_EQ(primitives_->request_offset(1), dzo::Primitives::kConvertedBufferSize - 4);

  // Ending the frame gives the whole space back. The next request takes 33554428 of its 33554432
  // bytes, so three 16-bit indices, 6 bytes, no longer fit in the 4 that remain.
  primitives_->EndFrame();
  ASSERT_NE(
      RequestIndices(false, (dzo::Primitives::kConvertedBufferSize - 4) / 2, false, 0, handle),
      nullptr);
  renderer_test::CapturedLog log;
  EXPECT_EQ(RequestIndices(false, 3, false, 0, handle), nullptr) << "one index more than fits";
  EXPECT_TRUE(log.Has("[dudovu_z_orovorad] converted indices: the frame needs more than 32 MB"))
      << log.Text();
  EXPECT_EQ(primitives_->request_count(), 1u) << "the earlier request stays";
  // Counts whose bytes pass 4 GiB must not wrap into a small request.
  for (const auto& [index_32bit, count] :
       {std::pair{true, 0x40000000u}, std::pair{true, 0xFFFFFFFFu}, std::pair{false, 0x80000000u},
        std::pair{true, 0x3FFFFFFCu}}) {
    SCOPED_TRACE(count);
    primitives_->EndFrame();
    EXPECT_EQ(RequestIndices(index_32bit, count, true, 0, handle), nullptr);
    EXPECT_EQ(primitives_->fill_position(), 0u);
  }
}

TEST_F(PrimitivesTest, RequestsAreFourByteAlignedAndCoalignedWithTheGuestAddress) {
  uint64_t handle;
  ASSERT_NE(RequestIndices(false, 3, false, 0, handle),
            nullptr);  // ends at 6, an odd multiple of 2
  void* second = RequestIndices(false, 5, false, 0, handle);
  ASSERT_NE(second, nullptr);
  // The first request ends at byte 6, and the next one starts at the following multiple of 4.
  EXPECT_EQ(primitives_->request_offset(handle), 8u);
  for (uint32_t address : {0x1000u, 0x1002u, 0x100Au, 0x100Eu, 0x1234568Cu}) {
    SCOPED_TRACE(address);
    const uint32_t before = primitives_->fill_position();
    auto* pointer = static_cast<uint8_t*>(RequestIndices(false, 10, true, address, handle));
    ASSERT_NE(pointer, nullptr);
    // The pointer and the guest address agree in their low four bits, so both reach a 16-byte
    // boundary after the same number of bytes. The shift for this is at most 15 bytes, which the
    // 16 extra bytes cover.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) & 15, address & 15);
    EXPECT_EQ(pointer - primitives_->staging(), int64_t(primitives_->request_offset(handle)));
    // The 16 extra bytes keep the shifted indices inside the request.
    EXPECT_LE(primitives_->request_offset(handle) + 20, primitives_->fill_position());
    // In the first round the position is 18, rounded up to 20; 20 bytes of indices and 16 extra
    // take it to 56.
    EXPECT_EQ(primitives_->fill_position(), ((before + 3) & ~3u) + 20 + 16);
  }
  primitives_->EndFrame();
  auto* first = static_cast<uint8_t*>(RequestIndices(true, 4, true, 0x2008, handle));
  EXPECT_EQ(handle, 0u);
  // The offset depends on where the staging memory itself lies: if its address ends in 0 the
  // request starts at 8, if it ends in 4 at 4.
  EXPECT_EQ(primitives_->request_offset(0), (0x2008u - uintptr_t(primitives_->staging())) & 15);
  EXPECT_EQ(first - primitives_->staging(), int64_t(primitives_->request_offset(0)));
}

TEST_F(PrimitivesTest, EachUploadSendsOnlyTheBytesAddedSinceTheLast) {
  uint64_t a, b;
  auto* first = static_cast<uint16_t*>(RequestIndices(false, 4, false, 0, a));
  for (uint16_t i = 0; i < 4; ++i) first[i] = uint16_t(100 + i);
  EXPECT_TRUE(primitives_->UploadConverted());
  EXPECT_FALSE(primitives_->UploadConverted()) << "nothing new";
  // Bytes written into the first request after its upload are not sent again.
  first[0] = 999;
  auto* second = static_cast<uint32_t*>(RequestIndices(true, 2, false, 0, b));
  second[0] = 0xAABBCCDD;
  second[1] = 7;
  EXPECT_TRUE(primitives_->UploadConverted());
  EXPECT_EQ(primitives_->uploaded_position(), primitives_->fill_position());
  EXPECT_EQ(FromBytes<uint16_t>(ReadBuffer(device_, primitives_->converted_buffer(), 0, 8)),
            (std::vector<uint16_t>{100, 101, 102, 103}));
  EXPECT_EQ(FromBytes<uint32_t>(ReadBuffer(device_, primitives_->converted_buffer(),
                                           primitives_->request_offset(b), 8)),
            (std::vector<uint32_t>{0xAABBCCDD, 7}));
  primitives_->EndFrame();
  EXPECT_EQ(primitives_->request_count(), 0u);
  EXPECT_EQ(primitives_->fill_position(), 0u);
  // The positions start over together: had the uploaded position outlived the frame, the next
  // frame's first bytes could be taken as sent.
  EXPECT_FALSE(primitives_->UploadConverted());
}

}  // namespace
}  // namespace memory_test
