// The guest memory mirror on the software driver: uploads read back byte for byte, guest writes
// followed through the write watches, pages rewritten every frame left unwatched and compared,
// pages that stay watched for good, captured copies, resolves, the frame-rate windows, the CPU
// copy's failures, uploads ahead and the map-ahead thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "dudovu_z_orovorad/src/glsl.h"
#include "tests/renderer_memory/memory_fixture.h"

namespace memory_test {
namespace {

using State = dzo::GuestMemory::PageState;
using renderer_test::CapturedLog;
using renderer_test::OptionValue;

// Pages 64 apart sit in different words of the base's page bitmaps, so that the invalidation of
// one (widened inside its word) never reaches another.
constexpr uint32_t kA = 0x00100000;
constexpr uint32_t kB = 0x00200000;

TEST_F(MirrorTest, UploadsReadBackAndGuestWritesAreFollowed) {
  for (uint32_t i = 0; i < 3 * kPage; i += 4) GuestWrite(kA + i, 0xC0DE0000u + i);
  Request(kA + 100, 2 * kPage);  // touches 3 pages
  EXPECT_EQ(MirrorBytes(kA, 3 * kPage), GuestBytes(kA, 3 * kPage));
  const dzo::GuestMemory::Counters first = mirror_->TakeCounters();
  EXPECT_EQ(first.uploads, 1) << "one run, one buffer write";
  EXPECT_EQ(first.uploaded_bytes, 3 * kPage);
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(kA + kPage));
  EXPECT_EQ(mirror_->page_record(kA / kPage + 1).rewrite_count, 1);

  // Valid pages are not sent again.
  Request(kA, 3 * kPage);
  EXPECT_EQ(mirror_->TakeCounters().uploads, 0);

  // A guest store faults on the watched page; the next request sends it again.
  GuestWrite(kA + kPage + 8, 0x12345678);
  EXPECT_FALSE(mirror_->IsPageValid(kA / kPage + 1));
  Request(kA, 3 * kPage);
  EXPECT_EQ(MirrorBytes(kA, 3 * kPage), GuestBytes(kA, 3 * kPage));
  EXPECT_GT(mirror_->TakeCounters().uploads, 0);
  EXPECT_EQ(mirror_->upload_serial(), 2u);

  // Reading draws see the buffer in its read state once, until the next upload.
  mirror_->TransitionForReading(device_.context.get());
  EXPECT_TRUE(mirror_->read_state());
  EXPECT_EQ(mirror_->buffer()->GetState(),
            gfx::RESOURCE_STATE_SHADER_RESOURCE | gfx::RESOURCE_STATE_INDEX_BUFFER);
}

TEST_F(MirrorTest, ARunLargerThanTheContextsUploadHeapArrivesWhole) {
  // The test device's upload heap holds 16 MiB; a request of 24 MiB of new pages is one run.
  constexpr uint32_t kAt = 0x02000000, kLength = 24u << 20;
  for (uint32_t i = 0; i < kLength; i += kPage) Fill(kAt + i, kPage, uint8_t(i / kPage * 13 + 1));
  Request(kAt, kLength);
  EXPECT_EQ(mirror_->TakeCounters().uploaded_bytes, kLength);
  EXPECT_TRUE(MirrorBytes(kAt, kLength) == GuestBytes(kAt, kLength));
}

TEST_F(MirrorTest, TheMirrorIsOneBufferBoundAsTheDevicesStorageBlocks) {
  const gfx::BufferDesc& desc = mirror_->buffer()->GetDesc();
  EXPECT_EQ(desc.name, "DudovuZOrovorad guest memory");
  EXPECT_EQ(desc.size, 0x20000000u);
  EXPECT_EQ(desc.mode, gfx::BUFFER_MODE_RAW);
  EXPECT_NE(mirror_->shader_resource_view(), nullptr);
  EXPECT_NE(mirror_->unordered_access_view(), nullptr);
  const uint64_t range = device_.render_device->GetAdapterInfo().max_storage_buffer_range;
  ASSERT_GT(range, 0u);
  const auto views = mirror_->shared_memory_views();
  ASSERT_FALSE(views.empty());
  EXPECT_LE(mirror_->shared_memory_block_size(), std::max<uint64_t>(range, 0x8000000));
  EXPECT_EQ(views.size() * mirror_->shared_memory_block_size(), 0x20000000u);
  for (size_t i = 0; i < views.size(); ++i) {
    ASSERT_NE(views[i], nullptr);
    if (views.size() == 1) break;
    const auto* view = static_cast<const gfx::BufferView*>(views[i]);
    EXPECT_EQ(view->GetDesc().byte_offset, i * mirror_->shared_memory_block_size());
    EXPECT_EQ(view->GetDesc().byte_width, mirror_->shared_memory_block_size());
  }
  // The software driver binds at most 128 MiB: four blocks, the last reaching the window's end.
  if (range < 0x10000000) {
    EXPECT_EQ(views.size(), 4u);
  }
  Fill(0x1FFFF000, kPage, 0x3C);
  Request(0x1FFFF000, kPage);
  EXPECT_EQ(MirrorBytes(0x1FFFF000, kPage), Bytes(kPage, 0x3C));
}

// A compute shader reads the mirror through its shared-memory views, one storage block each,
// as translated shaders index them by address.
TEST_F(MirrorTest, ShadersReadEveryBlockThroughTheSharedMemoryViews) {
  const auto views = mirror_->shared_memory_views();
  const uint64_t block_words = mirror_->shared_memory_block_size() / 4;
  const std::string source = "#version 450\n#define BLOCKS " + std::to_string(views.size()) +
                             "\n#define BLOCK_WORDS " + std::to_string(block_words) + "u\n" + R"(
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std430) readonly buffer XeSharedMemory { uint words[]; }
    xe_shared_memory[BLOCKS];
layout(set = 0, binding = 1, std430) readonly buffer Addresses { uint addresses[]; };
layout(set = 0, binding = 2, std430) writeonly buffer Results { uint results[]; };
void main() {
  uint i = gl_WorkGroupID.x;
  uint word = addresses[i] >> 2;
  results[i] = xe_shared_memory[word / BLOCK_WORDS].words[word % BLOCK_WORDS];
}
)";
  const std::vector<uint32_t> spirv = dzo::CompileGlsl(2, source, "mirror read test");
  ASSERT_FALSE(spirv.empty());

  // The first and last words of every block, and one inside each.
  std::vector<uint32_t> addresses;
  for (uint64_t b = 0; b < views.size(); ++b) {
    const uint32_t start = uint32_t(b * mirror_->shared_memory_block_size());
    const uint32_t end = uint32_t(start + mirror_->shared_memory_block_size());
    for (uint32_t address : {start, start + 0x123450, end - 4}) addresses.push_back(address);
  }
  for (uint32_t address : addresses) {
    GuestWrite(address, address ^ 0xA5A5A5A5u);
    Request(address, 4);
  }
  mirror_->TransitionForReading(device_.context.get());

  gfx::ShaderCreateInfo shader_info;
  shader_info.name = "mirror read test";
  shader_info.type = gfx::SHADER_TYPE_COMPUTE;
  shader_info.spirv = spirv;
  auto shader = device_.render_device->CreateShader(shader_info);
  ASSERT_TRUE(shader);
  gfx::PipelineStateCreateInfo info;
  info.name = "mirror read test";
  info.type = gfx::PIPELINE_TYPE_COMPUTE;
  info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  info.cs = shader.get();
  auto pipeline = device_.render_device->CreatePipelineState(info);
  ASSERT_TRUE(pipeline);
  ASSERT_EQ(pipeline->GetStatus(true), gfx::PIPELINE_STATE_STATUS_READY);

  auto storage = [&](const char* name, uint64_t size, const void* data) {
    gfx::BufferDesc desc;
    desc.name = name;
    desc.size = size;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS;
    desc.mode = gfx::BUFFER_MODE_RAW;
    gfx::BufferData initial{data, size};
    return device_.render_device->CreateBuffer(desc, data ? &initial : nullptr);
  };
  auto address_buffer = storage("addresses", addresses.size() * 4, addresses.data());
  auto result_buffer = storage("results", addresses.size() * 4, nullptr);
  ASSERT_TRUE(address_buffer && result_buffer);
  auto binding = pipeline->CreateShaderResourceBinding(true);
  const gfx::ShaderType cs = gfx::SHADER_TYPE_COMPUTE;
  gfx::ShaderResourceVariable* memory = binding->GetVariableByName(cs, "XeSharedMemory");
  ASSERT_NE(memory, nullptr);
  memory->SetArray(views.data(), 0, uint32_t(views.size()));
  binding->GetVariableByName(cs, "Addresses")
      ->Set(address_buffer->GetDefaultView(gfx::BUFFER_VIEW_SHADER_RESOURCE));
  binding->GetVariableByName(cs, "Results")
      ->Set(result_buffer->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
  device_.context->SetPipelineState(pipeline.get());
  device_.context->CommitShaderResources(binding.get(),
                                         gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  device_.context->DispatchCompute({uint32_t(addresses.size()), 1, 1});

  const Bytes results = ReadBuffer(device_, result_buffer.get(), 0, addresses.size() * 4);
  for (size_t i = 0; i < addresses.size(); ++i) {
    uint32_t value;
    std::memcpy(&value, results.data() + 4 * i, 4);
    uint32_t guest;
    std::memcpy(&guest, Guest(addresses[i]), 4);
    EXPECT_EQ(value, guest) << std::hex << addresses[i];
  }
  EXPECT_EQ(device_.render_device->GetValidationMessageCount(), 0u);
}

TEST_F(MirrorTest, EightRewritesInARowUnwatchAPageAndAGapRestartsTheCount) {
  RewriteEveryFrame(kA, 7);
  EXPECT_EQ(State(kA), State::kWatched);
  EXPECT_EQ(mirror_->page_record(kA / kPage).rewrite_count, 7);
  RewriteEveryFrame(kA, 1);
  EXPECT_EQ(State(kA), State::kUnwatched) << "the 8th request unwatches it";
  EXPECT_EQ(mirror_->unwatched_page_count(), 1);
  EXPECT_FALSE(memory_->IsPhysicalPageWatched(kA)) << "it carries no write watch";
  EXPECT_FALSE(mirror_->IsPageValid(kA / kPage));
  EXPECT_EQ(MirrorBytes(kA, kPage), GuestBytes(kA, kPage)) << "its data was still sent";

  // Requests 16 frames apart still count; 17 apart start again at 1.
  RewriteEveryFrame(kB, 3);
  for (int i = 0; i < 15; ++i) EndFrame();
  RewriteEveryFrame(kB, 1);
  EXPECT_EQ(mirror_->page_record(kB / kPage).rewrite_count, 4);
  for (int i = 0; i < 16; ++i) EndFrame();
  RewriteEveryFrame(kB, 1);
  EXPECT_EQ(mirror_->page_record(kB / kPage).rewrite_count, 1);
  EXPECT_EQ(State(kB), State::kWatched);
}

TEST_F(MirrorTest, UnwatchedPagesAreComparedAndCopiedOnlyWhenChanged) {
  for (bool with_copy : {true, false}) {
    SCOPED_TRACE(with_copy ? "against the CPU copy" : "by hash");
    OptionValue compare("dudovu_z_orovorad_compare_unwatched", with_copy ? "true" : "false");
    MakeMirror();
    RewriteEveryFrame(kA, 8);
    ASSERT_EQ(State(kA), State::kUnwatched);
    EXPECT_EQ(mirror_->compare_with_copy(), with_copy);
    mirror_->TakeCounters();

    // Changed behind no watch: found by the comparison and sent.
    GuestWrite(kA + 4, with_copy ? 0xFEEDF00D : 0xF00DFEED);
    Request(kA, kPage);
    dzo::GuestMemory::Counters c = mirror_->TakeCounters();
    EXPECT_EQ(c.compared_bytes, kPage);
    EXPECT_EQ(c.uploads, 1);
    EXPECT_EQ(MirrorBytes(kA, kPage), GuestBytes(kA, kPage));
    EXPECT_EQ(mirror_->page_in_copy(kA / kPage), with_copy);
    EXPECT_EQ(mirror_->page_hash(kA / kPage) != 0, !with_copy);
    EXPECT_EQ(mirror_->committed_bytes(), with_copy ? 0x10000u : 0u);

    // Unchanged: compared, not sent.
    Request(kA, kPage);
    c = mirror_->TakeCounters();
    EXPECT_EQ(c.compared_bytes, kPage);
    EXPECT_EQ(c.unchanged_bytes, kPage);
    EXPECT_EQ(c.uploads, 0);
  }
}

TEST_F(MirrorTest, AnUnchangedUnwatchedPageIsWatchedAgainAfterTheRevertWindow) {
  RewriteEveryFrame(kA, 8);
  ASSERT_EQ(State(kA), State::kUnwatched);
  const uint32_t change_frame = mirror_->page_record(kA / kPage).change_frame;
  // Requested unchanged every frame: it stays unwatched until 120 frames after its change.
  while (mirror_->frame() - change_frame < 120) {
    Request(kA, kPage);
    ASSERT_EQ(State(kA), State::kUnwatched) << "frame " << mirror_->frame();
    EndFrame();
  }
  Request(kA, kPage);
  EXPECT_EQ(State(kA), State::kWatched);
  EXPECT_EQ(mirror_->unwatched_page_count(), 0);
  EXPECT_FALSE(mirror_->IsPageValid(kA / kPage)) << "still not valid in the base";

  // Its next request counts a first rewrite, arms the watch and, since the page was last sent
  // through the CPU copy (no hash), sends it again.
  mirror_->TakeCounters();
  EndFrame();
  Request(kA, kPage);
  EXPECT_EQ(mirror_->page_record(kA / kPage).rewrite_count, 1);
  EXPECT_TRUE(mirror_->IsPageValid(kA / kPage));
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(kA));
  EXPECT_EQ(mirror_->TakeCounters().uploads, 1);
  EXPECT_NE(mirror_->page_hash(kA / kPage), 0u);
}

TEST_F(MirrorTest, PagesRequestedWhileTexturesArePreparedStayWatchedForGood) {
  mirror_->BeginTexturePreparation();
  Request(kA, kPage);
  mirror_->EndTexturePreparation();
  EXPECT_EQ(State(kA), State::kHeldWatched);
  EXPECT_TRUE(mirror_->IsPageGpuWritten(kA / kPage)) << "held pages are marked as the GPU's";
  RewriteEveryFrame(kA, 20);
  EXPECT_EQ(State(kA), State::kHeldWatched);
  EXPECT_EQ(mirror_->unwatched_page_count(), 0);
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(kA));
  EXPECT_EQ(MirrorBytes(kA, kPage), GuestBytes(kA, kPage));

  // An unwatched page requested during a preparation is watched again, for good.
  RewriteEveryFrame(kB, 8);
  ASSERT_EQ(State(kB), State::kUnwatched);
  mirror_->BeginTexturePreparation();
  GuestWrite(kB, 77);
  Request(kB, kPage);
  mirror_->EndTexturePreparation();
  EXPECT_EQ(State(kB), State::kHeldWatched);
  EXPECT_EQ(mirror_->unwatched_page_count(), 0);
  EXPECT_TRUE(mirror_->IsPageValid(kB / kPage));
  EXPECT_EQ(MirrorBytes(kB, kPage), GuestBytes(kB, kPage));
}

TEST_F(MirrorTest, TurningUnwatchingOffWatchesUnwatchedPagesAtTheirNextRequest) {
  RewriteEveryFrame(kA, 8);
  ASSERT_EQ(State(kA), State::kUnwatched);
  OptionValue off("dudovu_z_orovorad_unwatch_rewritten", "false");
  EndFrame();
  GuestWrite(kA, 5);
  Request(kA, kPage);
  EXPECT_EQ(State(kA), State::kWatched);
  EXPECT_EQ(mirror_->unwatched_page_count(), 0);
  EXPECT_TRUE(mirror_->IsPageValid(kA / kPage));
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(kA));
  EXPECT_EQ(MirrorBytes(kA, kPage), GuestBytes(kA, kPage));
  RewriteEveryFrame(kA, 12);
  EXPECT_EQ(State(kA), State::kWatched) << "no page is unwatched while the option is off";
}

TEST_F(MirrorTest, PagesWithoutAHashAreSentAtEachRequest) {
  // A captured copy leaves the page without a hash; a watched page requested again after a
  // write is compared by hash only when it has one.
  Fill(kA, kPage, 1);
  Request(kA, kPage);
  const uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(mirror_->UploadCopy(device_.context.get(), kA, data, sizeof(data)));
  EXPECT_EQ(mirror_->page_hash(kA / kPage), 0u);
  mirror_->TakeCounters();
  Request(kA, kPage);
  EXPECT_EQ(mirror_->TakeCounters().uploads, 1) << "no hash: never equal";

  // A watched page rewritten with the same bytes is found unchanged by its hash.
  GuestWrite(kA, memory_->Load<uint32_t>(rex::memory::kPhysicalRangeA + kA));
  EXPECT_FALSE(mirror_->IsPageValid(kA / kPage));
  Request(kA, kPage);
  const dzo::GuestMemory::Counters c = mirror_->TakeCounters();
  EXPECT_EQ(c.uploads, 0);
  EXPECT_EQ(c.unchanged_bytes, kPage);
  EXPECT_EQ(c.compared_bytes, 0u) << "only unwatched pages count as compared";
}

TEST_F(MirrorTest, CapturedCopiesAreWrittenOnlyWhenGuestMemoryNoLongerHoldsThem) {
  Fill(kA, kPage, 0x11);
  Request(kA, kPage);
  mirror_->TakeCounters();
  const Bytes same(64, 0x11);
  EXPECT_FALSE(mirror_->UploadCopy(device_.context.get(), kA + 64, same.data(), 64));
  EXPECT_EQ(mirror_->TakeCounters().uploads, 0);
  EXPECT_TRUE(mirror_->IsPageValid(kA / kPage));

  const Bytes captured(64, 0xAB);
  EXPECT_TRUE(mirror_->UploadCopy(device_.context.get(), kA + 64, captured.data(), 64));
  EXPECT_EQ(MirrorBytes(kA + 64, 64), captured);
  const dzo::GuestMemory::Counters c = mirror_->TakeCounters();
  EXPECT_EQ(c.uploads, 1);
  EXPECT_EQ(c.uploaded_bytes, 64u);
  EXPECT_FALSE(mirror_->IsPageValid(kA / kPage));
  Request(kA, kPage);
  EXPECT_EQ(MirrorBytes(kA + 64, 64), same) << "guest memory is copied again";

  for (const auto& [address, length] :
       {std::pair{kA, 0u}, std::pair{0x20000000u, 4u}, std::pair{0x1FFFFFFCu, 8u}}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(mirror_->UploadCopy(device_.context.get(), address, captured.data(), length));
  }
}

TEST_F(MirrorTest, ResolvedRangesStayWatchedAndOnlyPagesInsideTheWindowAreTouched) {
  constexpr uint32_t kLast = 0x1FFFF000;
  RewriteEveryFrame(kLast, 8);
  ASSERT_EQ(State(kLast), State::kUnwatched);
  // Runs far past 4 GiB: only the last page of the window is the resolve's.
  mirror_->InvalidateRange(kLast, 0xE0002000u);
  EXPECT_EQ(State(kLast), State::kHeldWatched);
  EXPECT_EQ(mirror_->unwatched_page_count(), 0);
  EXPECT_TRUE(mirror_->IsPageValid(kLast / kPage));
  EXPECT_TRUE(mirror_->IsPageGpuWritten(kLast / kPage));
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(kLast));
  for (uint32_t page : {0u, 1u, kLast / kPage - 1}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(mirror_->page_record(page).state, State::kWatched);
    EXPECT_FALSE(mirror_->IsPageValid(page));
  }
  // Guest memory is not copied over the resolve's bytes until the title writes there.
  mirror_->TakeCounters();
  Request(kLast, kPage);
  EXPECT_EQ(mirror_->TakeCounters().uploads, 0);
  GuestWrite(kLast, 1);
  Request(kLast, kPage);
  EXPECT_EQ(mirror_->TakeCounters().uploads, 1);

  mirror_->InvalidateRange(0x20000000, kPage);
  mirror_->InvalidateRange(kA, 0);
  EXPECT_EQ(State(kA), State::kWatched);
}

TEST_F(MirrorTest, WindowsFollowTheAverageFrameTime) {
  struct Case {
    const char* name;
    double step_ms;
    uint32_t rewrite_window, revert_window;
    double average_ms;
  };
  const Case cases[] = {
      {"120 frames per second", 8.333333, 32, 240, 8.333},
      {"30 frames per second", 33.0, 16, 120, 33.0},
      {"steps of 100 ms are ignored", 100.0, 16, 120, 16.667},
      {"steps of 0 are ignored", 0.0, 16, 120, 16.667},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeMirror();
    for (int i = 0; i < 1000; ++i) {
      now_ns_ += uint64_t(c.step_ms * 1e6);
      mirror_->EndFrame(now_ns_);
    }
    EXPECT_EQ(mirror_->rewrite_window(), c.rewrite_window);
    EXPECT_EQ(mirror_->revert_window(), c.revert_window);
    EXPECT_NEAR(mirror_->average_frame_ms(), c.average_ms, 0.01);
  }
}

TEST_F(MirrorTest, ACommitFailureWarnsOnceAndLeavesComparingByHash) {
  MakeMirror([](dzo::GuestMemory& m) { m.copy_faults_for_testing.commits_before_failure = 0; });
  ASSERT_TRUE(mirror_->has_copy());
  ASSERT_TRUE(mirror_->compare_with_copy());
  CapturedLog log;
  RewriteEveryFrame(kA, 8);
  RewriteEveryFrame(kB, 8);
  ASSERT_EQ(State(kA), State::kUnwatched);
  for (int i = 0; i < 3; ++i) {
    GuestWrite(kA, 0xABC0 + i);
    GuestWrite(kB, 0xDEF0 + i);
    Request(kA, kPage);
    Request(kB, kPage);
    EndFrame();
  }
  EXPECT_EQ(log.Count("could not commit memory for the unwatched pages' copy: they are compared "
                      "by hash from now on"),
            1u)
      << log.Text();
  EXPECT_FALSE(mirror_->has_copy());
  EXPECT_FALSE(mirror_->compare_with_copy());
  EXPECT_EQ(mirror_->committed_bytes(), 0u);
  EXPECT_NE(mirror_->page_hash(kA / kPage), 0u) << "sent by the hashed path";
  EXPECT_EQ(MirrorBytes(kA, kPage), GuestBytes(kA, kPage));
  EXPECT_EQ(MirrorBytes(kB, kPage), GuestBytes(kB, kPage));
  mirror_->TakeCounters();
  Request(kA, kPage);
  EXPECT_EQ(mirror_->TakeCounters().compared_bytes, kPage) << "compared by hash";
}

TEST_F(MirrorTest, WithoutTheCopysReservationUnwatchedPagesAreComparedByHash) {
  CapturedLog log;
  MakeMirror([](dzo::GuestMemory& m) { m.copy_faults_for_testing.fail_reserve = true; });
  EXPECT_TRUE(
      log.Has("could not reserve 512 MB for the unwatched pages' copy: they are compared "
              "by hash"))
      << log.Text();
  EXPECT_FALSE(mirror_->compare_with_copy());
  RewriteEveryFrame(kA, 10);
  EXPECT_EQ(State(kA), State::kUnwatched);
  EXPECT_EQ(MirrorBytes(kA, kPage), GuestBytes(kA, kPage));
  EXPECT_EQ(mirror_->committed_bytes(), 0u);
}

TEST_F(MirrorTest, UploadsAheadCompareAnUnwatchedPageOncePerBatch) {
  RewriteEveryFrame(kA, 8);
  mirror_->TakeCounters();
  const std::vector<rex::graphics::SharedMemory::Range> ranges = {{kA, 64}, {kA + 128, 64}};
  EXPECT_TRUE(mirror_->UploadAhead(ranges));
  EXPECT_TRUE(mirror_->upload_ahead());
  const uint32_t stamp = mirror_->check_stamp();
  Request(kA, kPage);  // a draw of the batch asks again
  Request(kA, kPage);
  EXPECT_EQ(mirror_->TakeCounters().compared_bytes, kPage);
  mirror_->EndUploadAhead();
  Request(kA, kPage);
  EXPECT_EQ(mirror_->TakeCounters().compared_bytes, kPage) << "outside a batch: every request";

  // An empty batch still raises the stamp and sets the mode.
  EXPECT_FALSE(mirror_->UploadAhead({}));
  EXPECT_EQ(mirror_->check_stamp(), stamp + 1);
  EXPECT_TRUE(mirror_->upload_ahead());
}

TEST_F(MirrorTest, TitleThreadsWritingDuringUploadsLeaveTheMirrorCurrent) {
  constexpr uint32_t kPages = 32;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> writes{0};
  std::thread writer([&] {
    uint32_t i = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      GuestWrite(kA + (i % (kPages * kPage / 4)) * 4, 0x5EED0000u + i);
      ++i;
      writes.store(i, std::memory_order_relaxed);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int frame = 0; frame < 40 || writes.load() < 1000; ++frame) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    Request(kA, kPages * kPage);
    EndFrame();
  }
  stop = true;
  writer.join();
  // Whatever raced, the first request after the writes end makes every page current.
  Request(kA, kPages * kPage);
  EXPECT_EQ(MirrorBytes(kA, kPages * kPage), GuestBytes(kA, kPages * kPage));
}

class MapAheadTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    map_ahead_on_.emplace("dudovu_z_orovorad_map_guest_memory", "true");
  }
  void TearDown() override {
    map_ahead_on_.reset();
    MirrorTest::TearDown();
  }
  std::optional<OptionValue> map_ahead_on_;
};

// Waits (generous deadline) for the thread to end.
void WaitForMapAhead(const dzo::GuestMemory& mirror) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!mirror.map_ahead_finished()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
}

TEST_F(MapAheadTest, CountsThePagesItCannotReadAndLogsTheResult) {
  CapturedLog log;
  Fill(0x00300000, 0x3000, 0x5A);  // touched pages, read ahead
  const uint8_t* hole = memory_->physical_membase() + 0x00300000;
  MakeMirror([hole](dzo::GuestMemory& m) {
    m.map_ahead_fault_for_testing = [hole](const void* address, size_t length) {
      const auto* begin = static_cast<const uint8_t*>(address);
      return begin < hole + 0x3000 && begin + length > hole + 0x1000;  // two 4 KiB pages
    };
  });
  EndFrame();
  WaitForMapAhead(*mirror_);
  EXPECT_EQ(mirror_->map_ahead_pages_without_access(), 2u);
  EXPECT_TRUE(log.Has("ms (2 pages without access) (D108)")) << log.Text();
  EXPECT_TRUE(log.Has("[dudovu_z_orovorad] guest memory mapped ahead in ")) << log.Text();
}

// Only what the title or the runtime touched is read: an untouched page would take memory of
// its own once read, and all of them a second 512 MiB.
TEST_F(MapAheadTest, ReadsOnlyTouchedPagesAndLeavesTheRestUntouched) {
  if (rex::memory::page_size() != 4096) GTEST_SKIP() << "the offsets assume 4 KiB pages";
  Fill(0x00200000, 0x2000, 0x11);  // two pages, physical view
  memory_->Store<uint32_t>(rex::memory::kPhysicalRangeA + 0x00600000, 7);  // one, a guest view
  // Every view of physical memory, as the mirror asks.
  uint8_t* const guest = memory_->virtual_membase();
  const uint8_t* const views[] = {memory_->physical_membase(), guest + rex::memory::kPhysicalRangeA,
                                  guest + rex::memory::kPhysicalRangeC,
                                  guest + rex::memory::kPhysicalRangeE};
  std::vector<uint8_t> touched;
  ASSERT_TRUE(larkmoor::os::FindTouchedPages(views, rex::memory::kPhysicalMemorySize, &touched));
  const size_t before = size_t(std::count(touched.begin(), touched.end(), 1));
  ASSERT_GE(before, 3u);
  MakeMirror();
  EndFrame();
  WaitForMapAhead(*mirror_);
  EXPECT_EQ(mirror_->map_ahead_bytes(), before * 4096);
  ASSERT_TRUE(larkmoor::os::FindTouchedPages(views, rex::memory::kPhysicalMemorySize, &touched));
  const size_t after = size_t(std::count(touched.begin(), touched.end(), 1));
#if defined(_WIN32)
  // Windows counts pages mapped into a view, and a read there may map its neighbours too.
  EXPECT_LT(after, before + 1024) << "the untouched pages stay without memory";
#else
  EXPECT_EQ(after, before) << "the untouched pages stay without memory";
#endif
}

// Nothing is read on the way to the first frame.
TEST_F(MapAheadTest, StartsReadingWhenTheFirstFrameHasEnded) {
  Fill(0x00200000, 0x1000, 0x22);
  std::atomic<uint32_t> reads{0};
  MakeMirror([&reads](dzo::GuestMemory& m) {
    m.map_ahead_fault_for_testing = [&reads](const void*, size_t) {
      ++reads;
      return false;
    };
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reads.load(), 0u);
  EXPECT_FALSE(mirror_->map_ahead_finished());
  EndFrame();
  WaitForMapAhead(*mirror_);
  EXPECT_GE(reads.load(), 1u);
}

// A mirror destroyed before the first frame has ended: its waiting thread stops without a read,
// and the destruction (which joins it) returns.
TEST_F(MapAheadTest, StopsBeforeTheFirstFrameWhenTheMirrorIsDestroyed) {
  Fill(0x00200000, 0x1000, 0x44);  // a touched page it would read
  auto reads = std::make_shared<std::atomic<uint32_t>>(0);
  MakeMirror([reads](dzo::GuestMemory& m) {
    m.map_ahead_fault_for_testing = [reads](const void*, size_t) {
      ++*reads;
      return false;
    };
  });
  ASSERT_FALSE(mirror_->map_ahead_finished());
  // Destroyed on a thread of its own, so that a thread that does not stop fails the test
  // instead of hanging it.
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  std::thread destroyer([mirror = std::move(mirror_), destroyed]() mutable {
    mirror.reset();
    *destroyed = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!*destroyed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!*destroyed) {
    destroyer.detach();
    FAIL() << "the mirror's destruction waits for its map-ahead thread";
  }
  destroyer.join();
  EXPECT_EQ(reads->load(), 0u) << "read after the stop";
}

TEST_F(MapAheadTest, StopsWhenTheMirrorIsDestroyed) {
  // Pages apart: one read each.
  for (uint32_t page = 0; page < 8; ++page) Fill(0x00200000 + page * 0x20000, 16, 0x33);
  std::atomic<uint32_t> reads{0};
  std::atomic<bool> third_read{false};
  dzo::GuestMemory* mirror = nullptr;
  MakeMirror([&](dzo::GuestMemory& m) {
    mirror = &m;
    m.map_ahead_fault_for_testing = [&](const void*, size_t) {
      if (reads.fetch_add(1) + 1 == 3) {
        third_read = true;
        // Held until the destructor asks the thread to stop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!mirror->map_ahead_stopping() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
      }
      return false;
    };
  });
  EndFrame();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!third_read) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  mirror_.reset();  // joins the thread
  EXPECT_EQ(reads.load(), 3u) << "no read after the stop";
}

}  // namespace
}  // namespace memory_test
