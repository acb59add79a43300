#pragma once
// The renderer's two one-shot tool modes, run instead of the game: making a pipeline list from
// pipeline storages (`dudovu_z_orovorad_make_pipeline_list`) and preparing the pipelines ahead
// of play (`dudovu_z_orovorad_prepare_pipelines`, started by the launcher).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/storage.h"

namespace rex::graphics {
class SpirvShader;
}

namespace dudovu_z_orovorad {

struct Profile;
class ShaderCache;

// True when a tool option selects a tool mode.
bool ToolModeRequested();
// Runs the selected tool (the make-list mode wins when both are given); true when it failed,
// also when a preparation run finished but some of its translations or pipelines failed.
bool RunTool(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root);

// The progress file the launcher reads: one line "state done total[ detail]\n", rewritten
// whole through ".tmp" and a move. Nothing is written without a path; failures are ignored.
struct PrepareProgress {
  std::filesystem::path path;
  void Write(std::string_view state, uint64_t done, uint64_t total,
             std::string_view detail = {}) const;
};

// "size time" of a file (links followed), the time in Windows file-time units; empty when
// either cannot be read.
std::string FileStamp(const std::filesystem::path& path);

// The preparation stamp: its first line, a "file" line for the program and each runtime
// library beside it, one for the pipeline list when it is there, and the driver line.
std::string PreparationStamp(const std::filesystem::path& executable,
                             const std::filesystem::path& pipeline_list,
                             std::string_view driver_identity);

// The threads of a preparation run on a machine with `hardware` threads: `total` in all, of
// which `translation` translate shaders and the rest compile pipelines.
struct PrepareThreads {
  uint32_t total;
  uint32_t translation;
  bool operator==(const PrepareThreads&) const = default;
};
PrepareThreads SplitPrepareThreads(uint32_t hardware);

// The pieces of `dudovu_z_orovorad_pipeline_list_inputs`: split at '|', empty pieces skipped.
std::vector<std::filesystem::path> SplitListInputs(std::string_view text);

// The work of a preparation run: each translation once, and each stored pipeline whose shaders
// the shader cache knows (its depth format read for this device).
struct PrepareJobs {
  struct Translation {
    rex::graphics::SpirvShader* shader = nullptr;
    uint64_t modification = 0;
    bool done = false;
  };
  struct Pipeline {
    rex::graphics::SpirvShader* vertex = nullptr;
    uint64_t vertex_modification = 0;
    rex::graphics::SpirvShader* pixel = nullptr;  // null: none
    uint64_t pixel_modification = 0;
    PipelineKey key;  // host shader slots filled when the pipeline is asked for
    PipelineCache::Pipeline* entry = nullptr;
    bool entry_asked = false;
    bool done = false;
  };
  std::vector<Translation> translations;
  std::vector<Pipeline> pipelines;
  // Pipeline records left out for a depth format no draw uses.
  uint32_t damaged = 0;
};
PrepareJobs MakePrepareJobs(ShaderCache& shaders,
                            const std::vector<TranslationRecord>& translations,
                            const std::vector<PipelineRecord>& pipelines, bool supports_d24s8);

struct CompileResult {
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t failed = 0;
};
// Polls every open job until all are done, reporting "compiling" first and then at most every
// 100 ms; `between_passes` runs before each 2 ms pause.
CompileResult CompileJobs(ShaderCache& shaders, PipelineCache& pipelines, PrepareJobs jobs,
                          const PrepareProgress& progress,
                          const std::function<void()>& between_passes = {});

}  // namespace dudovu_z_orovorad
