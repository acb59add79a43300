#include "dudovu_z_orovorad/src/tools.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "dudovu_z_orovorad/src/renderer_options.h"
#include "dudovu_z_orovorad/src/storage.h"
#include "platform/os/file_io.h"
#include "platform/os/file_time.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/logging.h"

// The three tool options: one-shot, read once when the program asks for a tool mode.
namespace {

std::string& FLAGS_dudovu_z_orovorad_prepare_pipelines_storage_() {
  static std::string value;
  return value;
}
std::string& FLAGS_dudovu_z_orovorad_make_pipeline_list_storage_() {
  static std::string value;
  return value;
}
std::string& FLAGS_dudovu_z_orovorad_pipeline_list_inputs_storage_() {
  static std::string value;
  return value;
}

rex::cvar::FlagRegistrar ToolOption(const char* name, const char* help, std::string& (*storage)()) {
  return rex::cvar::FlagRegistrar(rex::cvar::MakeFlagEntry(
                                      name, rex::cvar::kTypeString, "DudovuZOrovorad", help,
                                      [storage](std::string_view text) {
                                        storage().assign(text);
                                        return true;
                                      },
                                      [storage] { return storage(); }, ""))
      .lifecycle(rex::cvar::Lifecycle::kStartup);
}

rex::cvar::FlagRegistrar g_prepare_pipelines = ToolOption(
    "dudovu_z_orovorad_prepare_pipelines",
    "Tool mode (D129): compile the pipeline list beside the executable and the stored pipelines "
    "for this GPU and driver, write the progress to this file, and quit without starting the "
    "game (the launcher's \"Compiling shaders\")",
    FLAGS_dudovu_z_orovorad_prepare_pipelines_storage_);
rex::cvar::FlagRegistrar g_make_pipeline_list = ToolOption(
    "dudovu_z_orovorad_make_pipeline_list",
    "Tool mode (D129): write a pipeline list to this file from the stored pipelines named by "
    "dudovu_z_orovorad_pipeline_list_inputs, and quit without starting the game",
    FLAGS_dudovu_z_orovorad_make_pipeline_list_storage_);
rex::cvar::FlagRegistrar g_pipeline_list_inputs = ToolOption(
    "dudovu_z_orovorad_pipeline_list_inputs",
    "The stored pipelines (<TITLEID>.pipelines files) a pipeline list is made from, separated by "
    "'|' (D129)",
    FLAGS_dudovu_z_orovorad_pipeline_list_inputs_storage_);

}  // namespace

namespace dudovu_z_orovorad {

namespace {

rex::LogCategoryId Core() { return rex::CoreLogCategory(); }

std::string TitleText(uint32_t title_id) { return fmt::format("{:08X}", title_id); }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool MakeList(const Profile& profile, const std::filesystem::path& game_data_root) {
  const std::vector<std::filesystem::path> inputs =
      SplitListInputs(FLAGS_dudovu_z_orovorad_pipeline_list_inputs_storage_());
  const std::filesystem::path output =
      rex::to_path(FLAGS_dudovu_z_orovorad_make_pipeline_list_storage_());
  if (inputs.empty() || profile.title_id == 0 ||
      (profile.shader_file_count == 0 && profile.read_archives == nullptr)) {
    rex::LogError(Core(),
                  "[dudovu_z_orovorad] make_pipeline_list: no inputs, or the profile names no "
                  "title, no shader files and no archive reader");
    return true;
  }
  GameShaders game_shaders;
  if (!game_shaders.Load(game_data_root, profile)) {
    rex::LogError(Core(),
                  "[dudovu_z_orovorad] make_pipeline_list: no shader found in the game's "
                  "files");
    return true;
  }
  PipelineList list;
  MakeListStats stats;
  if (!MakePipelineList(game_shaders, profile.title_id, inputs, list, stats)) return true;
  const std::string output_text = rex::path_to_utf8(output);
  if (!PipelineList::Write(list, output)) {
    rex::LogError(Core(), "[dudovu_z_orovorad] make_pipeline_list: cannot write {}", output_text);
    return true;
  }
  rex::LogInfo(Core(),
               "[dudovu_z_orovorad] make_pipeline_list: {} from {} storages: {} of {} shaders ({} "
               "pixel, {} vertex of which {} with their exports linked to a pixel shader; {} not "
               "in the game's files, {} of them vertex shaders patched beyond their vertex layout "
               "and exports), {} translations and {} pipelines ({} and {} left out with their "
               "shaders)",
               output_text, stats.storages, list.shaders.size(), stats.shaders, stats.pixel_found,
               stats.vertex_found, stats.vertex_export_linked, stats.not_found, stats.beyond_layout,
               stats.translations, stats.pipelines, stats.translations_left_out,
               stats.pipelines_left_out);
  return false;
}

// The failure report of a preparation run: the error line and the "failed" state.
bool Fail(const PrepareProgress& progress, std::string_view reason) {
  rex::LogError(Core(), "[dudovu_z_orovorad] prepare_pipelines: {}", reason);
  progress.Write("failed", 0, 0, reason);
  return true;
}

bool Prepare(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root) {
  const PrepareProgress progress{
      rex::to_path(FLAGS_dudovu_z_orovorad_prepare_pipelines_storage_())};
  progress.Write("starting", 0, 0);
  if (profile.title_id == 0) return Fail(progress, "the profile names no title");
  if (!FLAGS_dudovu_z_orovorad_storage_().load()) {
    return Fail(progress, "DudovuZOrovorad is off: the Xenos path draws");
  }
  if (cache_root.empty() || !FLAGS_dudovu_z_orovorad_pipeline_storage_storage_().load()) {
    return Fail(progress, "no pipeline storage");
  }
  const std::string title = TitleText(profile.title_id);

  // The shipped list's shaders, rebuilt from the game's own files.
  std::vector<ShaderRecord> rebuilt_shaders;
  std::vector<TranslationRecord> rebuilt_translations;
  std::vector<PipelineRecord> rebuilt_pipelines;
  const std::filesystem::path list_path =
      rex::filesystem::GetExecutableFolder() / (title + ".pipelines.list");
  const std::string list_text = rex::path_to_utf8(list_path);
  PipelineList list;
  std::string reason;
  if (!PipelineList::Read(list, list_path, reason)) {
    rex::LogInfo(Core(),
                 "[dudovu_z_orovorad] prepare_pipelines: no pipeline list ({}: {}); the stored "
                 "pipelines only",
                 list_text, reason);
  } else if (list.title_id != profile.title_id) {
    rex::LogWarn(Core(),
                 "[dudovu_z_orovorad] prepare_pipelines: {} is another title's ({:08X}); "
                 "not used",
                 list_text, list.title_id);
  } else {
    GameShaders game_shaders;
    if (!game_shaders.Load(game_data_root, profile)) {
      rex::LogWarn(Core(),
                   "[dudovu_z_orovorad] prepare_pipelines: no shader found in the game's files");
    } else {
      RebuildStats stats;
      PipelineList::Rebuild(list, game_shaders, rebuilt_shaders, rebuilt_translations,
                            rebuilt_pipelines, stats);
      rex::LogInfo(Core(),
                   "[dudovu_z_orovorad] prepare_pipelines: list {}: {} of {} shaders rebuilt from "
                   "the game's files ({} not found, {} with another hash), {} translations, {} "
                   "pipelines",
                   list_text, stats.rebuilt, list.shaders.size(), stats.not_found, stats.other_hash,
                   stats.translations, stats.pipelines);
    }
  }

  // The storage keeps what was rebuilt, even when a later step fails.
  std::filesystem::path base = cache_root / "dudovu_z_orovorad" / title;
  std::filesystem::path storage_path = base;
  storage_path += ".pipelines";
  {
    PipelineStorage storage;
    std::vector<ShaderRecord> shaders;
    std::vector<TranslationRecord> translations;
    std::vector<PipelineRecord> pipelines;
    if (!storage.Open(storage_path, shaders, translations, pipelines)) {
      return Fail(progress, "cannot write the pipeline storage");
    }
    for (const ShaderRecord& shader : rebuilt_shaders) {
      storage.AddShader(shader.stage, shader.hash, shader.microcode.data(),
                        static_cast<uint32_t>(shader.microcode.size()));
    }
    for (const TranslationRecord& t : rebuilt_translations) {
      storage.AddTranslation(t.stage, t.hash, t.modification);
    }
    for (const PipelineRecord& p : rebuilt_pipelines) storage.AddPipeline(p);
    storage.Flush();
  }
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
  if (!PipelineStorage::ReadAll(storage_path, shaders, translations, pipelines)) {
    return Fail(progress, "cannot read the pipeline storage");
  }

  const PrepareThreads threads = SplitPrepareThreads(std::thread::hardware_concurrency());
  Device device;
  if (!device.Create(nullptr, false, threads.total - threads.translation)) {
    return Fail(progress, "no Vulkan device");
  }
  // Translating and compiling the stored pipelines needs the shader cache and the pipeline
  // cache, which this program does not have yet: the run must not look prepared.
  return Fail(progress, "translating and compiling pipelines is not in this build");
}

}  // namespace

bool ToolModeRequested() {
  return !FLAGS_dudovu_z_orovorad_prepare_pipelines_storage_().empty() ||
         !FLAGS_dudovu_z_orovorad_make_pipeline_list_storage_().empty();
}

bool RunTool(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root) {
  if (!FLAGS_dudovu_z_orovorad_make_pipeline_list_storage_().empty()) {
    return MakeList(profile, game_data_root);
  }
  return Prepare(profile, game_data_root, cache_root);
}

void PrepareProgress::Write(std::string_view state, uint64_t done, uint64_t total,
                            std::string_view detail) const {
  if (path.empty()) return;
  std::string line = fmt::format("{} {} {}", state, done, total);
  if (!detail.empty()) {
    line += ' ';
    line += detail;
  }
  line += '\n';
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(line.data(), std::streamsize(line.size()));
    out.close();
    if (!out) return;
  }
  larkmoor::os::MoveReplacing(temporary, path);
}

std::string FileStamp(const std::filesystem::path& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  int64_t time = 0;
  if (error || !larkmoor::os::LastWriteFileTime(path, time)) return {};
  return fmt::format("{} {}", size, time);
}

std::string PreparationStamp(const std::filesystem::path& executable,
                             const std::filesystem::path& pipeline_list,
                             std::string_view driver_identity) {
  std::string stamp = "dudovu_z_orovorad prepared 1\n";
  const auto file_line = [&](const std::filesystem::path& path) {
    const std::string key = FileStamp(path);
    if (!key.empty()) stamp += "file " + key + " " + rex::path_to_utf8(path.filename()) + "\n";
  };
  file_line(executable);
  // The runtime's libraries beside the program, named as the GPU plug-in's are: "rex….dll" on
  // Windows, "librex….so" elsewhere.
  const std::string plugin =
      Lower(rex::path_to_utf8(rex::system::GpuPluginLibraryPath("name").filename()));
  const size_t at = plugin.find("gpu-name");
  const std::string prefix = plugin.substr(0, at);
  const std::string suffix = plugin.substr(at + 8);
  std::error_code error;
  for (std::filesystem::directory_iterator it(executable.parent_path(), error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = Lower(rex::path_to_utf8(it->path().filename()));
    if (name.size() < prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    file_line(it->path());
  }
  file_line(pipeline_list);
  stamp += "driver ";
  stamp += driver_identity;
  stamp += '\n';
  return stamp;
}

PrepareThreads SplitPrepareThreads(uint32_t hardware) {
  const uint32_t total = std::max<uint32_t>(hardware, 4);
  uint32_t translation = 4;
  if (hardware < 12) {
    translation = 2;
  } else if (hardware < 30) {
    translation = total / 6;
  }
  return {total, translation};
}

std::vector<std::filesystem::path> SplitListInputs(std::string_view text) {
  std::vector<std::filesystem::path> inputs;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t bar = std::min(text.find('|', start), text.size());
    if (bar > start) inputs.push_back(rex::to_path(text.substr(start, bar - start)));
    start = bar + 1;
  }
  return inputs;
}

}  // namespace dudovu_z_orovorad
