/*
 * Decides from a stamp file, the files it names and the Vulkan devices present whether a
 * preparation run is needed. CheckPipelineStamp walks the stamp from the top and stops at the
 * first mismatch, so the order of its lines decides which reason is logged. Driver identities are
 * asked for only when a driver line is reached, so a missing or foreign stamp costs no Vulkan
 * probe. That probe's result is kept for the whole process, so a driver changed meanwhile is not
 * noticed. The stamp itself is only read here.
 */
#include "launcher/install/pipeline_check.h"

#include <vulkan/vulkan.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "launcher/install/path_text.h"
#include "launcher/install/user_data.h"
#include "platform/os/environment.h"
#include "platform/os/file_time.h"
#include "platform/os/process_image.h"
#include "platform/os/program_files.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr char kStampFirstLine[] = "dudovu_z_orovorad prepared 1";

bool Present(const fs::path& path) {
  std::error_code error;
  // A path that cannot be examined counts as absent; the error_code overload keeps exists from
  // throwing.
  return fs::exists(path, error) && !error;
}

// "size time" of a file as the stamp records it; empty when either cannot be read.
std::string PresentKey(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  int64_t time = 0;
  // The empty key can never equal a recorded one, which holds at least the blank between size and
  // time, so a file that has vanished counts as changed.
  if (error || !larkmoor::os::LastWriteFileTime(path, time)) return {};
  return std::to_string(size) + " " + std::to_string(time);
}

// Splits off the first blank-separated word; `rest` is what follows the blanks after it.
std::string FirstWord(const std::string& line, std::string& rest) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  size_t start = 0;
  while (start < line.size() && blank(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !blank(line[end])) ++end;
  size_t next = end;
  while (next < line.size() && blank(line[next])) ++next;
  // Blanks further on stay as they are, so a file name with spaces survives: "file 20 77 my list"
  // gives "file" and "20 77 my list". At the end of the line this is substr(size()), which is
  // empty and does not throw.
  rest = line.substr(next);
  return line.substr(start, end - start);
}

void Emit(const PipelineLog& log, const std::string& line) {
  // An empty std::function would throw when called, and PipelineLog may be empty.
  if (log) log(line);
}

}  // namespace

fs::path PipelineCacheFolder(const fs::path& game_folder) {
  return UserDataRoot(game_folder) / "cache" / "dudovu_z_orovorad";
}

fs::path PipelineListPath(const fs::path& game_folder) {
  return game_folder / (TitleIdText() + ".pipelines.list");
}

std::string DriverIdentity(uint32_t vendor_id, uint32_t device_id, uint32_t driver_version,
                           const uint8_t (&uuid)[16]) {
  char text[64];
  // CheckPipelineStamp compares the whole text, so widths, letter case and blanks must stay as
  // they are or every existing stamp stops matching. Ids 0x12 and 0x3456 with version 7 give "0012
  // 3456 00000007 " before the UUID digits.
  std::snprintf(text, sizeof(text), "%04x %04x %08x ", vendor_id, device_id, driver_version);
  std::string identity = text;
  for (const uint8_t byte : uuid) {
    std::snprintf(text, sizeof(text), "%02x", byte);
    identity += text;
  }
  return identity;
}

std::vector<std::string> ReadDriverIdentities() {
  std::vector<std::string> identities;
  // The loader stays loaded for the rest of the run once it was found.
  static const std::unique_ptr<larkmoor::os::DynamicLibrary> loader =
      larkmoor::os::DynamicLibrary::Open(larkmoor::os::VulkanLoaderFileName());
  if (!loader) return identities;
  const auto create = reinterpret_cast<PFN_vkCreateInstance>(loader->Symbol("vkCreateInstance"));
  const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(loader->Symbol("vkDestroyInstance"));
  const auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      loader->Symbol("vkEnumeratePhysicalDevices"));
  const auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      loader->Symbol("vkGetPhysicalDeviceProperties"));
  // All four are needed before an instance is made: without the destroy function it could not be
  // released again.
  if (!create || !destroy || !enumerate || !properties) return identities;

  // The old value comes back whatever its length; children start under the same lock, so none
  // sees the probe's value.
  const larkmoor::os::ScopedEnvironmentValue no_layers("VK_LOADER_LAYERS_DISABLE",
                                                       std::string("~implicit~"));
  VkApplicationInfo application{};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  application.pApplicationName = "launcher";
  application.applicationVersion = 1;
  application.pEngineName = "launcher";
  application.engineVersion = 1;
  application.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &application;
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) != VK_SUCCESS || instance == VK_NULL_HANDLE) {
    return identities;
  }
  uint32_t count = 0;
  // Vulkan errors are negative, while VK_INCOMPLETE is positive and still delivers devices, so the
  // test is not for VK_SUCCESS.
  if (enumerate(instance, &count, nullptr) >= 0 && count > 0) {
    std::vector<VkPhysicalDevice> devices(count);
    if (enumerate(instance, &count, devices.data()) >= 0) {
      // The second call may fill in fewer devices than the first one counted; the null handles
      // left at the end must not be queried.
      devices.resize(count);
      for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props{};
        properties(device, &props);
        identities.push_back(DriverIdentity(props.vendorID, props.deviceID, props.driverVersion,
                                            props.pipelineCacheUUID));
      }
    }
  }
  // The device handles end with the instance; only the identity texts outlive it.
  destroy(instance, nullptr);
  return identities;
}

const std::vector<std::string>& DriverIdentities() {
  // Initialisation of a local static is thread-safe and happens once. An empty result is kept as
  // well, so a failed probe is not repeated.
  static const std::vector<std::string> identities = ReadDriverIdentities();
  return identities;
}

bool CheckPipelineStamp(const fs::path& game_folder, const PipelineLog& log) {
  // Hands over the function, not its result, which leaves the probe until a driver line needs it.
  return CheckPipelineStamp(game_folder, log, DriverIdentities);
}

bool CheckPipelineStamp(const fs::path& game_folder, const PipelineLog& log,
                        const std::function<const std::vector<std::string>&()>& identities) {
  const fs::path list = PipelineListPath(game_folder);
  const fs::path cache = PipelineCacheFolder(game_folder);
  const std::string title = TitleIdText();
  const bool list_present = Present(list);
  const bool storage_present = Present(cache / (title + ".pipelines"));
  // With neither a list nor a storage file no run is asked for, whether or not a stamp exists.
  if (!list_present && !storage_present) return false;

  std::ifstream stamp(cache / (title + ".prepared"));
  if (!stamp.is_open()) {
    Emit(log, "pipelines: no preparation stamp yet");
    return true;
  }
  auto next_line = [&](std::string& line) {
    if (!std::getline(stamp, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // as a text-mode read gives it
    return true;
  };
  std::string line;
  // An empty stamp fails at the read and ends here too.
  if (!next_line(line) || line != kStampFirstLine) {
    Emit(log, "pipelines: a stamp of another version");
    return true;
  }
  const std::string list_name = PathToUtf8(list.filename());
  bool driver_matched = false;
  bool list_seen = false;
  while (next_line(line)) {
    std::string rest;
    const std::string word = FirstWord(line, rest);
    if (word == "driver") {
      // The first driver line must equal the identity of one present device, whichever it is;
      // after a match further driver lines are not compared.
      if (!driver_matched) {
        for (const std::string& identity : identities()) {
          if (identity == rest) driver_matched = true;
        }
      }
      if (!driver_matched) {
        Emit(log,
             "pipelines: the graphics driver changed since the last preparation (" + rest + ")");
        return true;
      }
    } else if (word == "file") {
      // The name comes last because it may hold blanks: "file 2048 77 a b.bin" gives the size
      // 2048, the time 77 and the name "a b.bin", taken relative to the game folder.
      std::string after_size;
      const std::string size = FirstWord(rest, after_size);
      std::string name;
      const std::string time = FirstWord(after_size, name);
      const std::string recorded = size + " " + time;
      if (PresentKey(game_folder / PathFromUtf8(name)) != recorded) {
        Emit(log, "pipelines: " + name + " changed since the last preparation");
        return true;
      }
      if (name == list_name) list_seen = true;
    }
  }
  // A list that was added later is named nowhere in the stamp, so the loop cannot notice it. The
  // opposite case, a recorded list that is gone, already failed there through its empty key.
  if (list_present && !list_seen) {
    Emit(log, "pipelines: a pipeline list the last preparation did not have");
    return true;
  }
  // Still unmatched here means that the stamp held no driver line at all, which also calls for a
  // run.
  return !driver_matched;
}

}  // namespace launcher
