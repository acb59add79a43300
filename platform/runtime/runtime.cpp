/*
 * Brings up and tears down what a title runs on, loads its image and prepares its first thread.
 * Setup creates guest memory first, then the function table, kernel state and dispatcher that use
 * it, publishes the table and kernel state as globals, and last starts input, audio and graphics.
 * The calls must come in the order Setup, LoadXexImage, PrepareModuleLaunch: loading is refused
 * before Setup, and the launch needs the header that loading stored. Host code enters guest
 * functions through the dispatcher, which gives each host thread its own context and stack.
 */
#include "platform/runtime/runtime.h"

#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/runtime/achievements.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/flags.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/xthread.h"

namespace rex {
namespace {

using system::X_STATUS_INVALID_IMAGE_FORMAT;
using system::X_STATUS_NO_MEMORY;
using system::X_STATUS_OBJECT_NAME_NOT_FOUND;
using system::X_STATUS_SUCCESS;
using system::X_STATUS_UNSUCCESSFUL;

constexpr uint64_t kMaxXexFileSize = 512ull << 20;
constexpr uint32_t kHostCallStackSize = 64 * 1024;

// Runs guest functions on host threads: each calling thread gets a context and a guest stack
// of its own on its first call.
class Dispatcher final : public runtime::FunctionDispatcher {
 public:
  explicit Dispatcher(memory::Memory* memory) : memory_(memory) {}
  // The stacks lie in guest memory, so the dispatcher must go while memory_ still exists.
  ~Dispatcher() override {
    std::lock_guard lock(mutex_);
    for (auto& context : contexts_) memory_->SystemHeapFree(context.stack);
  }

  // Arguments go to r3 up to r10, so the first eight are passed and later ones are dropped. The
  // result is whatever the function leaves in r3; 0 also comes back when no guest stack could be
  // allocated. Registers not set here keep what this thread's previous call left in them.
  uint64_t Call(uint32_t guest_address, std::initializer_list<uint64_t> args) override {
    PPCContext* ctx = ThreadContext();
    if (!ctx) return 0;
    runtime::FunctionTable* table = runtime::ActiveFunctionTable();
    PPCFunc* function = table ? table->Lookup(guest_address) : nullptr;
    if (!function) {
      ctx->indirect_target = guest_address;
      function = runtime::ResolveIndirectFunction(*ctx, guest_address);
    }
    int n = 3;
    for (uint64_t arg : args) {
      if (n > 10) break;
      ctx->gpr(n++).u64 = arg;
    }
    ctx->lr = 0;
    function(*ctx, memory_->virtual_membase());
    return ctx->r3.u64;
  }

 private:
  struct HostContext {
    std::thread::id thread;
    std::unique_ptr<PPCContext> context;
    uint32_t stack;
  };

  // The lock covers only the lookup and creation, so guest code runs outside it and may call back
  // into the dispatcher. Contexts are held by pointer because push_back can move the entries while
  // other threads are using their PPCContext.
  PPCContext* ThreadContext() {
    std::lock_guard lock(mutex_);
    const auto id = std::this_thread::get_id();
    for (auto& context : contexts_) {
      if (context.thread == id) return context.context.get();
    }
    const uint32_t stack = memory_->SystemHeapAlloc(kHostCallStackSize, 0x1000);
    if (!stack) return nullptr;
    auto context = std::make_unique<PPCContext>();
    // The guest stack grows down, so r1 starts 0x100 bytes below its end: a stack at 0x40010000
    // gives r1 = 0x4001FF00.
    context->r1.u64 = stack + kHostCallStackSize - 0x100;
    context->msr = 0x9030;
    contexts_.push_back(HostContext{id, std::move(context), stack});
    return contexts_.back().context.get();
  }

  memory::Memory* memory_;
  std::mutex mutex_;
  std::vector<HostContext> contexts_;
};

// Opening at the end makes tellg the file size, which is checked before the buffer is allocated;
// exactly 512 MiB still passes. A short read counts as failure.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxXexFileSize) return false;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), size);
  return static_cast<std::streamoff>(in.gcount()) == size;
}

}  // namespace

Runtime::Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
                 std::filesystem::path update_data_root, std::filesystem::path cache_root,
                 std::filesystem::path metadata_root)
    : game_data_root_(std::move(game_data_root)),
      user_data_root_(std::move(user_data_root)),
      update_data_root_(std::move(update_data_root)),
      cache_root_(std::move(cache_root)),
      metadata_root_(std::move(metadata_root)) {}

// Guest threads are stopped first, for they run on the memory and kernel state freed at the end.
// Audio and graphics were handed the dispatcher or kernel state in Setup, so they go before these.
Runtime::~Runtime() {
  bool threads_stopped = true;
  if (kernel_state_) {
    if (kernel_state_->running_thread_count() > 0) {
      threads_stopped = kernel_state_->TerminateTitle(std::chrono::milliseconds(2000));
    }
  }
  if (graphics_system_) graphics_system_->Shutdown();
  if (audio_system_) audio_system_->Shutdown();
  graphics_system_.reset();
  audio_system_.reset();
  input_system_.reset();
  dispatcher_.reset();
  // The globals are cleared only when they point to this runtime: one whose Setup was refused
  // because another was running must not unhook that other one.
  if (system::kernel_state() == kernel_state_.get()) system::set_kernel_state(nullptr);
  if (runtime::ActiveFunctionTable() == &function_table_) runtime::SetActiveFunctionTable(nullptr);
  if (!threads_stopped) {
    // A guest thread that never reaches a kernel call cannot be stopped; it keeps running on
    // guest memory, so the memory and the kernel are left to the process's end.
    LogError(CoreLogCategory(), "[runtime] Guest threads still run; guest memory is kept");
    (void)kernel_state_.release();
    (void)memory_.release();
    return;
  }
  kernel_state_.reset();
  memory_.reset();
}

uint32_t Runtime::Setup(const PPCImageInfo& image, RuntimeConfig config) {
  return SetupWith(&image, std::move(config));
}

uint32_t Runtime::Setup(RuntimeConfig config) { return SetupWith(nullptr, std::move(config)); }

// A null image means a runtime without generated code: no function table is made active, and
// LoadXexImage skips its check against the image range.
uint32_t Runtime::SetupWith(const PPCImageInfo* image, RuntimeConfig config) {
  if (setup_) {
    LogError(CoreLogCategory(), "[runtime] Setup was already done");
    return X_STATUS_UNSUCCESSFUL;
  }
  if (system::kernel_state()) {
    LogError(CoreLogCategory(), "[runtime] Another runtime is running");
    return X_STATUS_UNSUCCESSFUL;
  }
  memory_ = memory::Memory::Create();
  if (!memory_) return X_STATUS_NO_MEMORY;
  if (image) {
    if (!function_table_.Initialize(*memory_, *image)) {
      memory_.reset();
      return X_STATUS_INVALID_IMAGE_FORMAT;
    }
    image_ = *image;
    has_image_ = true;
  }
  tool_mode_ = config.tool_mode;
  gpu_plugin_name_ = config.gpu_plugin_name;
  kernel_state_ = std::make_unique<system::KernelState>(this, memory_.get(), user_data_root_);
  // The player profile chosen at start-up takes the title's saves, settings and unlocks.
  if (!FLAGS_profile_root_storage_().empty()) {
    kernel_state_->set_profile_root(to_path(FLAGS_profile_root_storage_()));
    LogInfo(CoreLogCategory(), "[runtime] Profile data: {}", FLAGS_profile_root_storage_());
  }
  dispatcher_ = std::make_unique<Dispatcher>(memory_.get());
  if (has_image_) runtime::SetActiveFunctionTable(&function_table_);
  // The globals are in place before the subsystem factories run, so code called from there can
  // already find the kernel state and the guest functions.
  system::set_kernel_state(kernel_state_.get());
  setup_ = true;

  if (config.input_system_factory) {
    input_system_ = config.input_system_factory(config.tool_mode);
  }
  if (config.audio_system_factory) {
    audio_system_ = config.audio_system_factory(dispatcher_.get());
    if (audio_system_) {
      uint32_t status = audio_system_->Setup(kernel_state_.get());
      if (system::XFailed(status)) {
        LogError(CoreLogCategory(), "[runtime] Audio system setup failed: {:08X}", status);
        return status;
      }
    }
  }
  graphics_system_ = std::move(config.graphics_system);
  if (graphics_system_) {
    uint32_t status = graphics_system_->Setup(dispatcher_.get(), kernel_state_.get());
    if (system::XFailed(status)) {
      LogError(CoreLogCategory(), "[runtime] Graphics system setup failed: {:08X}", status);
      return status;
    }
  }
  if (config.kernel_initializer) config.kernel_initializer(this, kernel_state_.get());
  return X_STATUS_SUCCESS;
}

// Turns game:\media\a.bin into media/a.bin under the game data root. Prefixes match in lower case
// only and at most one is removed; a path with neither is taken as relative to the root. An empty
// result means the path was refused.
std::filesystem::path Runtime::ResolveGuestPath(std::string_view guest_path) const {
  std::string_view relative = guest_path;
  for (std::string_view prefix : {std::string_view("game:\\"), std::string_view("d:\\")}) {
    if (relative.size() >= prefix.size() && relative.substr(0, prefix.size()) == prefix) {
      relative.remove_prefix(prefix.size());
      break;
    }
  }
  std::string text(relative);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Only paths inside the game data root are resolved; ".." never climbs out.
  std::filesystem::path path = std::filesystem::path(text).lexically_normal();
  // Normalising has already folded inner steps: a/../b became b and is accepted, while a/../../b
  // became ../b and is refused.
  if (path.is_absolute() || (!path.empty() && *path.begin() == "..")) return {};
  return game_data_root_ / path;
}

uint32_t Runtime::LoadXexImage(std::string_view guest_path) {
  if (!setup_) {
    LogError(CoreLogCategory(), "[runtime] LoadXexImage before Setup");
    return X_STATUS_UNSUCCESSFUL;
  }
  const std::filesystem::path path = ResolveGuestPath(guest_path);
  std::vector<uint8_t> file;
  if (path.empty() || !ReadWholeFile(path, file)) {
    LogError(CoreLogCategory(), "[runtime] {} cannot be read ({})", guest_path, path.string());
    return X_STATUS_OBJECT_NAME_NOT_FOUND;
  }
  XexHeader header;
  const char* error = "";
  uint32_t status = ParseXexHeader(file, header, &error);
  // The sums are 64-bit because base plus size can pass 32 bits: 0xFFFF0000 + 0x20000 would wrap
  // to 0x10000 and seem to fit. An image that ends exactly at the end of the range passes.
  if (status == X_STATUS_SUCCESS && has_image_ &&
      (header.image_base < image_.image_base ||
       uint64_t{header.image_base} + header.image_size >
           uint64_t{image_.image_base} + image_.image_size)) {
    error = "the image does not lie inside the generated code's image range";
    status = X_STATUS_INVALID_IMAGE_FORMAT;
  }
  if (status == X_STATUS_SUCCESS &&
      uint64_t{header.image_base} + header.image_size > memory::kPhysicalRangeA) {
    error = "the image reaches into the physical memory ranges";
    status = X_STATUS_INVALID_IMAGE_FORMAT;
  }
  if (status == X_STATUS_SUCCESS) status = LoadXexImageData(file, header, *memory_, &error);
  if (status != X_STATUS_SUCCESS) {
    LogError(CoreLogCategory(), "[runtime] {}: {} ({:08X})", path.string(), error, status);
    return status;
  }
  // The header and title id are recorded only once the image data is in memory, so a failed load
  // leaves the earlier values.
  xex_ = header;
  kernel_state_->set_title_id(header.title_id);
  LogInfo(CoreLogCategory(),
          "[runtime] Loaded {} for title {:08X}: image {:08X}+{:X}, entry {:08X}", path.string(),
          header.title_id, header.image_base, header.image_size, header.entry_point);

  // For default.xex this looks for default.achievements.toml beside it. The file is optional: the
  // load still succeeds when it is absent or is not accepted.
  std::filesystem::path achievements = path;
  achievements.replace_extension(".achievements.toml");
  std::error_code exists_error;
  if (std::filesystem::is_regular_file(achievements, exists_error)) {
    system::AchievementManager* manager = kernel_state_->achievement_manager();
    if (manager->LoadTitleData(header.title_id, achievements)) {
      manager->WriteAchievementList(user_data_root_);
    }
  }
  return X_STATUS_SUCCESS;
}

// The thread is created suspended, so the caller has to resume it before guest code runs. A stack
// size of 0 in the header selects the default.
system::object_ref<system::XThread> Runtime::PrepareModuleLaunch() {
  if (!xex_) {
    LogError(CoreLogCategory(), "[runtime] No image is loaded to launch");
    return nullptr;
  }
  system::XThread::CreationParams params;
  params.start_address = xex_->entry_point;
  params.stack_size =
      xex_->default_stack_size ? xex_->default_stack_size : system::XThread::kDefaultStackSize;
  params.creation_flags = system::XThread::kCreateSuspended;
  params.name = "Main XThread";
  auto thread = system::XThread::Create(kernel_state_.get(), params);
  if (thread) {
    const uint32_t handle = kernel_state_->object_table()->AddHandle(thread.get());
    (void)handle;
  }
  return thread;
}

}  // namespace rex
