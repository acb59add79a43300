/*
 * Runs translated compute modules against one raw buffer that stands for guest memory. The
 * constructor makes the device, context, buffer and block views; a failed device or buffer leaves
 * ok() false, and callers must check that before anything else. Tests then put data in with Write
 * or Fill, dispatch with Run and copy results out with Read, and the buffer keeps its contents
 * between runs. Error messages from the device gather in errors_ for the runner's whole life, and
 * Run turns them into test failures.
 */
#include "tests/shader/exec_harness.h"

#include <gtest/gtest.h>

namespace shader_test {

ExportRunner::ExportRunner(uint32_t blocks) {
  gfx::EngineCreateInfo info;
  info.validate_spirv = true;
  // The callback captures `this`, so the runner must stay at one address while its device is in
  // use. Messages below error severity are dropped.
  info.message_callback = [this](gfx::DebugMessageSeverity severity, const char* message,
                                 const char*, const char*, int) {
    if (severity >= gfx::DEBUG_MESSAGE_SEVERITY_ERROR) errors_.push_back(message);
  };
  if (!gfx::CreateDeviceAndContext(info, &device_, &context_)) {
    ADD_FAILURE() << "no device";
    device_.reset();
    return;
  }
  constexpr uint64_t kBlock = 128ull << 20;
  // `blocks` has to be 1 or 4: any other count gets a buffer of one block, which has no room for a
  // second view.
  memory_bytes_ = blocks == 4 ? 4 * kBlock : kBlock;
  gfx::BufferDesc desc;
  desc.name = "guest memory";
  desc.size = memory_bytes_;
  desc.bind_flags = gfx::BIND_UNORDERED_ACCESS;
  desc.mode = gfx::BUFFER_MODE_RAW;
  memory_ = device_->CreateBuffer(desc);
  if (!memory_) {
    ADD_FAILURE() << "no guest memory buffer";
    return;
  }
  for (uint32_t i = 0; i < blocks; ++i) {
    gfx::BufferViewDesc view;
    view.view_type = gfx::BUFFER_VIEW_UNORDERED_ACCESS;
    view.byte_offset = i * kBlock;
    view.byte_width = kBlock;
    views_.push_back(memory_->CreateView(view));
    if (!views_.back()) ADD_FAILURE() << "no view of block " << i;
  }
}

ExportRunner::~ExportRunner() {
  // The GPU has to be done with the buffer and views before the members release them. The context
  // is null when device creation failed.
  if (context_) context_->WaitForIdle();
}

void ExportRunner::Write(uint32_t dword, const std::vector<uint32_t>& words) {
  context_->UpdateBuffer(memory_.get(), uint64_t(dword) * 4, words.size() * 4, words.data(),
                         gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

void ExportRunner::Fill(uint32_t dword, uint32_t count, uint32_t value) {
  Write(dword, std::vector<uint32_t>(count, value));
}

std::vector<uint32_t> ExportRunner::Read(uint32_t dword, uint32_t count) {
  gfx::BufferDesc desc;
  desc.name = "guest memory readback";
  desc.size = uint64_t(count) * 4;
  desc.usage = gfx::USAGE_STAGING;
  desc.cpu_access = gfx::CPU_ACCESS_READ;
  auto staging = device_->CreateBuffer(desc);
  if (!staging) return {};
  context_->CopyBuffer(memory_.get(), uint64_t(dword) * 4,
                       gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging.get(), 0, desc.size,
                       gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // The copy is only queued until this wait returns, so mapping earlier could show old data. The
  // words are copied out before the unmap ends the pointer's validity.
  context_->WaitForIdle();
  const auto* data =
      static_cast<const uint32_t*>(context_->MapBuffer(staging.get(), gfx::MAP_READ, 0));
  std::vector<uint32_t> words(data, data + count);
  context_->UnmapBuffer(staging.get(), gfx::MAP_READ);
  return words;
}

std::shared_ptr<gfx::Buffer> ExportRunner::UniformBuffer(const char* name, const void* data,
                                                         size_t size) {
  gfx::BufferDesc desc;
  desc.name = name;
  // Rounds up to a multiple of 16, so the 504-byte system block becomes 512. The initial data must
  // cover the rounded size, hence the zero-filled copy, of which just `size` bytes come from the
  // caller.
  desc.size = (size + 15) & ~size_t(15);
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  desc.usage = gfx::USAGE_IMMUTABLE;
  std::vector<uint8_t> bytes(desc.size);
  std::memcpy(bytes.data(), data, size);
  gfx::BufferData init{bytes.data(), bytes.size()};
  return device_->CreateBuffer(desc, &init);
}

bool ExportRunner::Run(const std::vector<uint32_t>& module, const ConstantBlocks& constants) {
  gfx::ShaderCreateInfo shader_info;
  shader_info.name = "translated export shader";
  shader_info.type = gfx::SHADER_TYPE_COMPUTE;
  shader_info.spirv = module;
  auto shader = device_->CreateShader(shader_info);
  if (!shader) {
    ADD_FAILURE() << "shader not created";
    return false;
  }
  gfx::PipelineStateCreateInfo info;
  info.name = "translated export pipeline";
  info.type = gfx::PIPELINE_TYPE_COMPUTE;
  info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  info.cs = shader.get();
  auto pipeline = device_->CreatePipelineState(info);
  if (!pipeline || pipeline->GetStatus(true) != gfx::PIPELINE_STATE_STATUS_READY) {
    ADD_FAILURE() << "pipeline not created";
    for (const std::string& e : errors_) ADD_FAILURE() << e;
    return false;
  }
  auto binding = pipeline->CreateShaderResourceBinding(true);
  const gfx::ShaderType cs = gfx::SHADER_TYPE_COMPUTE;

  auto system = UniformBuffer("system constants", constants.system.bytes.data(),
                              constants.system.bytes.size());
  auto bool_loop = UniformBuffer("bool and loop constants", constants.bool_loop.data(),
                                 constants.bool_loop.size() * 4);
  auto fetch = UniformBuffer("fetch constants", constants.fetch.data(), constants.fetch.size() * 4);
  std::shared_ptr<gfx::Buffer> floats;
  // An empty vector would ask for a buffer of zero bytes, so none is made and the variable is left
  // unset.
  if (!constants.float_constants.empty()) {
    floats = UniformBuffer("float constants", constants.float_constants.data(),
                           constants.float_constants.size() * 16);
  }
  // Returns whether the shader has the variable. A module may do without the bool/loop and fetch
  // blocks, so their results are ignored, while the system constants, and the floats if given,
  // must be there.
  auto set = [&](const char* name, gfx::DeviceObject* object) {
    gfx::ShaderResourceVariable* variable = binding->GetVariableByName(cs, name);
    if (variable) variable->Set(object);
    return variable != nullptr;
  };
  EXPECT_TRUE(set("XeSystemConstants", system.get()));
  set("XeBoolLoopConstants", bool_loop.get());
  set("XeFetchConstants", fetch.get());
  if (floats) {
    EXPECT_TRUE(set("XeFloatConstants", floats.get()));
  }
  gfx::ShaderResourceVariable* memory = binding->GetVariableByName(cs, "XeSharedMemory");
  if (!memory) {
    ADD_FAILURE() << "no shared memory variable";
    return false;
  }
  std::vector<gfx::DeviceObject*> views;
  for (const auto& view : views_) views.push_back(view.get());
  // The view count must match the module's declaration, one block or an array of four; callers
  // arrange this through storage_buffer_limit at translation.
  if (views.size() == 1) {
    memory->Set(views[0]);
  } else {
    memory->SetArray(views.data(), 0, uint32_t(views.size()));
  }
  context_->SetPipelineState(pipeline.get());
  context_->CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->DispatchCompute({constants.invocations, 1, 1});
  context_->WaitForIdle();
  // errors_ is not cleared between runs, so an error from an earlier run is reported again and
  // makes this one return false too.
  for (const std::string& e : errors_) ADD_FAILURE() << e;
  return errors_.empty();
}

}  // namespace shader_test
