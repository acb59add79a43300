// The kernel exports through which a title writes its saved games: XamContentCreate mounts a
// content item as a guest device ("save:"), NtCreateFile and NtWriteFile write a file on it,
// NtClose stores the file, XamContentClose unmounts the device. A file is kept in memory while
// open and stored whole through "<file>.tmp" and a rename when its last handle closes, so no
// reader ever sees half a save.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/runtime/content.h"
#include "platform/runtime/exports.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/xobject.h"

namespace {

using namespace rex::system;

// Win32 errors the Xam content calls answer.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorAlreadyExists = 183;

// XCONTENT_DATA: device id, content type, display name (128 UTF-16 units), file name (42).
constexpr uint32_t kContentTypeOffset = 4;
constexpr uint32_t kContentFileNameOffset = 264;
constexpr uint32_t kContentFileNameSize = 42;

// A file a title opened on a content device.
class XFile final : public XObject {
 public:
  XFile(KernelState* kernel_state, std::filesystem::path path, std::string bytes)
      : XObject(kernel_state, XObjectType::kFile),
        path_(std::move(path)),
        bytes_(std::move(bytes)) {}
  ~XFile() override {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    std::filesystem::path temporary = path_;
    temporary += ".tmp";
    if (!larkmoor::os::ReplaceFileDurably(temporary, path_, bytes_)) {
      rex::LogError(rex::CoreLogCategory(), "[content] Could not write {}",
                    rex::path_to_utf8(path_));
    }
  }
  const char* type_name() const override { return "XFile"; }

  void Write(uint64_t offset, const uint8_t* data, uint32_t length) {
    if (bytes_.size() < offset + length) bytes_.resize(offset + length, '\0');
    std::memcpy(bytes_.data() + offset, data, length);
    position_ = offset + length;
  }
  uint64_t position() const { return position_; }

 private:
  std::filesystem::path path_;
  std::string bytes_;
  uint64_t position_ = 0;
};

std::string GuestText(const rex::memory::Memory& memory, uint32_t address, size_t limit) {
  std::string text;
  if (!address) return text;
  const char* host = memory.TranslateVirtual<const char*>(address);
  while (text.size() < limit && host[text.size()] != '\0') text.push_back(host[text.size()]);
  return text;
}

void StoreStatus(const rex::memory::Memory& memory, uint32_t io_status_block, uint32_t status,
                 uint32_t information) {
  if (!io_status_block) return;
  memory.Store<uint32_t>(io_status_block, status);
  memory.Store<uint32_t>(io_status_block + 4, information);
}

}  // namespace

// XamContentCreate(user_index, root_name, content_data, flags, disposition_out,
//                  license_mask_out, overlapped): opens (or creates) a content item of the
// running title and mounts its folder as the device `root_name`. Flags: the creation
// disposition (1 create new, 2 create always, 3 open existing, 4 open always, 5 truncate
// existing). Answers at once, also when an overlapped block is given.
REX_EXPORT(XamContentCreate) {
  (void)base;
  KernelState* kernel = kernel_state();
  const rex::memory::Memory& memory = *kernel->memory();
  const std::string root_name = GuestText(memory, ctx.r4.u32, 64);
  const uint32_t content_data = ctx.r5.u32;
  const uint32_t disposition = ctx.r6.u32 & 0xF;
  const uint32_t disposition_out = ctx.r7.u32;
  const uint32_t license_out = ctx.r8.u32;
  if (root_name.empty() || !content_data || disposition < 1 || disposition > 5) {
    ctx.r3.u64 = kErrorInvalidParameter;
    return;
  }
  const uint32_t content_type = memory.Load<uint32_t>(content_data + kContentTypeOffset);
  const std::string file_name =
      GuestText(memory, content_data + kContentFileNameOffset, kContentFileNameSize);
  auto* content = kernel->content_manager();
  const auto folder = content->ItemFolder(kernel->title_id(), content_type, file_name);
  if (!folder) {
    rex::LogWarn(rex::CoreLogCategory(), "[content] Refused the content name '{}'", file_name);
    ctx.r3.u64 = kErrorInvalidParameter;
    return;
  }
  std::error_code error;
  const bool exists = std::filesystem::is_directory(*folder, error);
  if ((disposition == 1 && exists) || ((disposition == 3 || disposition == 5) && !exists)) {
    ctx.r3.u64 = exists ? kErrorAlreadyExists : kErrorFileNotFound;
    return;
  }
  if (disposition == 2 || disposition == 5) {
    std::filesystem::remove_all(*folder, error);
  }
  std::filesystem::create_directories(*folder, error);
  if (!std::filesystem::is_directory(*folder, error)) {
    rex::LogError(rex::CoreLogCategory(), "[content] Could not create {}",
                  rex::path_to_utf8(*folder));
    ctx.r3.u64 = kErrorAccessDenied;
    return;
  }
  content->Mount(root_name, *folder);
  if (disposition_out) memory.Store<uint32_t>(disposition_out, exists ? 2u : 1u);
  if (license_out) memory.Store<uint32_t>(license_out, 0u);
  ctx.r3.u64 = kErrorSuccess;
}

// XamContentClose(root_name, overlapped)
REX_EXPORT(XamContentClose) {
  (void)base;
  KernelState* kernel = kernel_state();
  const std::string root_name = GuestText(*kernel->memory(), ctx.r3.u32, 64);
  ctx.r3.u64 = kernel->content_manager()->Unmount(root_name) ? kErrorSuccess : kErrorFileNotFound;
}

// NtCreateFile(handle_out, desired_access, object_attributes, io_status_block,
//              allocation_size, file_attributes, share_access, creation_disposition,
//              create_options): a file on a mounted content device. Dispositions: 0 supersede,
//              1 open, 2 create, 3 open if, 4 overwrite, 5 overwrite if.
REX_EXPORT(NtCreateFile) {
  (void)base;
  KernelState* kernel = kernel_state();
  const rex::memory::Memory& memory = *kernel->memory();
  const uint32_t handle_out = ctx.r3.u32;
  const uint32_t attributes = ctx.r5.u32;
  const uint32_t io_status = ctx.r6.u32;
  const uint32_t disposition = ctx.r10.u32;
  if (!handle_out || !attributes || disposition > 5) {
    ctx.r3.u64 = X_STATUS_INVALID_PARAMETER;
    return;
  }
  // OBJECT_ATTRIBUTES {root directory, ANSI_STRING* name, attributes};
  // ANSI_STRING {length, maximum length, buffer}.
  const uint32_t name = memory.Load<uint32_t>(attributes + 4);
  if (!name) {
    ctx.r3.u64 = X_STATUS_INVALID_PARAMETER;
    return;
  }
  const uint16_t length = memory.Load<uint16_t>(name);
  const uint32_t buffer = memory.Load<uint32_t>(name + 4);
  std::string guest_path;
  if (buffer) guest_path.assign(memory.TranslateVirtual<const char*>(buffer), length);
  const auto path = kernel->content_manager()->ResolvePath(guest_path);
  if (!path) {
    ctx.r3.u64 = X_STATUS_OBJECT_NAME_NOT_FOUND;
    StoreStatus(memory, io_status, X_STATUS_OBJECT_NAME_NOT_FOUND, 0);
    return;
  }
  std::error_code error;
  const bool exists = std::filesystem::is_regular_file(*path, error);
  if ((disposition == 2 && exists) || ((disposition == 1 || disposition == 4) && !exists)) {
    const uint32_t status =
        exists ? X_STATUS_OBJECT_NAME_COLLISION : X_STATUS_OBJECT_NAME_NOT_FOUND;
    ctx.r3.u64 = status;
    StoreStatus(memory, io_status, status, 0);
    return;
  }
  std::string bytes;
  const bool keep = exists && (disposition == 1 || disposition == 3);
  if (keep) {
    std::ifstream in(*path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  object_ref<XFile> file(new XFile(kernel, *path, std::move(bytes)));
  const uint32_t handle = kernel->object_table()->AddHandle(file.get());
  if (!handle) {
    ctx.r3.u64 = X_STATUS_NO_MEMORY;
    return;
  }
  memory.Store<uint32_t>(handle_out, handle);
  // FILE_OPENED 1, FILE_CREATED 2, FILE_OVERWRITTEN 3
  StoreStatus(memory, io_status, X_STATUS_SUCCESS, keep ? 1u : exists ? 3u : 2u);
  ctx.r3.u64 = X_STATUS_SUCCESS;
}

// NtWriteFile(handle, event, apc_routine, apc_context, io_status_block, buffer, length,
//             byte_offset): writes at the offset (null: the file's position), synchronously.
REX_EXPORT(NtWriteFile) {
  (void)base;
  KernelState* kernel = kernel_state();
  const rex::memory::Memory& memory = *kernel->memory();
  auto file = kernel->object_table()->LookupObject<XFile>(ctx.r3.u32, XObjectType::kFile);
  const uint32_t io_status = ctx.r7.u32;
  if (!file) {
    ctx.r3.u64 = X_STATUS_INVALID_HANDLE;
    return;
  }
  const uint32_t length = ctx.r9.u32;
  const uint64_t offset = ctx.r10.u32 ? memory.Load<uint64_t>(ctx.r10.u32) : file->position();
  if (length && !ctx.r8.u32) {
    ctx.r3.u64 = X_STATUS_INVALID_PARAMETER;
    return;
  }
  if (length) file->Write(offset, memory.TranslateVirtual<const uint8_t*>(ctx.r8.u32), length);
  StoreStatus(memory, io_status, X_STATUS_SUCCESS, length);
  ctx.r3.u64 = X_STATUS_SUCCESS;
}
