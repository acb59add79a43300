#pragma once
// Whether the main program must compile its shader pipelines before the game starts: the stamp
// its preparation mode wrote against the files it names and the graphics drivers present now.
// Every reason for a run is written as one log line.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace launcher {

// Where the checks write their one log line (the launcher's run log in the program).
using PipelineLog = std::function<void(const std::string& line)>;

// `<user data root>/cache/dudovu_z_orovorad`.
std::filesystem::path PipelineCacheFolder(const std::filesystem::path& game_folder);
// `<game folder>/<TITLEID>.pipelines.list`.
std::filesystem::path PipelineListPath(const std::filesystem::path& game_folder);

// One GPU and its driver as the stamp records it: "%04x %04x %08x " of the vendor id, device id
// and driver version, then the 16 bytes of the pipeline cache UUID as "%02x" each.
std::string DriverIdentity(uint32_t vendor_id, uint32_t device_id, uint32_t driver_version,
                           const uint8_t (&pipeline_cache_uuid)[16]);

// Asks the Vulkan loader for the identity of every physical device, in its order, with the
// loader's implicit layers kept out (VK_LOADER_LAYERS_DISABLE set for the probe and then put
// back exactly as it was). Empty without a loader or a device.
std::vector<std::string> ReadDriverIdentities();

// The identities of this run, read once, the first time they are asked for.
const std::vector<std::string>& DriverIdentities();

// True when a preparation run is needed. `identities` stands in for DriverIdentities.
bool CheckPipelineStamp(const std::filesystem::path& game_folder, const PipelineLog& log);
bool CheckPipelineStamp(const std::filesystem::path& game_folder, const PipelineLog& log,
                        const std::function<const std::vector<std::string>&()>& identities);

}  // namespace launcher
