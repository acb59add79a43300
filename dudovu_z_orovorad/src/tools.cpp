/*
 * Runs the two one-shot tool modes: making a pipeline list from stored pipelines, and compiling
 * pipelines ahead of play. RunTool picks the mode from the options and, like the functions under
 * it, returns true for failure. Preparation merges the records rebuilt from the list into the
 * pipeline storage, reads the whole storage back, and loads its shaders into a ShaderCache.
 * MakePrepareJobs turns the records into jobs and CompileJobs polls them until all are done. The
 * driver cache is written next and the stamp last, while a one-line progress file tells the
 * launcher how far the run is.
 */
#include "dudovu_z_orovorad/src/tools.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/renderer_options.h"
#include "dudovu_z_orovorad/src/shaders.h"
#include "dudovu_z_orovorad/src/storage.h"
#include "dudovu_z_orovorad/src/stored_pipelines.h"
#include "platform/gfx/core.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_io.h"
#include "platform/os/file_time.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/logging.h"

// The three tool options: one-shot, read once when the program asks for a tool mode.
namespace {

// A function-local static is made on the first call, so the text exists for the registrars below
// and for other readers whatever order static initialisers run in.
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

// The setter and getter capture the accessor function rather than the string, so both reach the
// same static text. The setter takes any text; the default is empty, which ToolModeRequested reads
// as not asked for.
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

// Eight upper-case hex digits padded with zeros, so title 0x1234 becomes "00001234". The list
// beside the executable and the files in the cache folder are named by this text, so changing it
// would orphan the existing ones.
std::string TitleText(uint32_t title_id) { return fmt::format("{:08X}", title_id); }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of non-ASCII UTF-8 text can be where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Shaders are looked up by hash, so they must be in the cache before this is called. A record
// whose shader is not found is dropped without being counted; one whose depth format is unknown is
// counted as damaged. The jobs hold plain pointers to the cache's shaders, so the cache must
// outlive them.
PrepareJobs MakePrepareJobs(ShaderCache& shaders,
                            const std::vector<TranslationRecord>& translations,
                            const std::vector<PipelineRecord>& pipelines, bool supports_d24s8) {
  PrepareJobs jobs;
  // The same translation may come from a translation record and from several pipelines. Keying on
  // shader and modification makes it one job, so the total counts it once.
  std::set<std::pair<rex::graphics::SpirvShader*, uint64_t>> seen;
  const auto add_translation = [&](rex::graphics::SpirvShader* shader, uint64_t modification) {
    if (seen.insert({shader, modification}).second) {
      jobs.translations.push_back({shader, modification, false});
    }
  };
  for (const TranslationRecord& t : translations) {
    if (rex::graphics::SpirvShader* shader = shaders.Find(t.stage, t.hash)) {
      add_translation(shader, t.modification);
    }
  }
  for (const PipelineRecord& record : pipelines) {
    rex::graphics::SpirvShader* vertex = shaders.Find(kStageVertex, record.vertex_hash());
    rex::graphics::SpirvShader* pixel =
        record.pixel_hash() != 0 ? shaders.Find(kStagePixel, record.pixel_hash()) : nullptr;
    // A pixel hash of 0 means the pipeline has no pixel shader and is kept. Any other hash must be
    // found, or the pipeline would be built without the pixel shader it was recorded with.
    if (!vertex || (record.pixel_hash() != 0 && !pixel)) continue;
    PrepareJobs::Pipeline job;
    job.key = PipelineKey::FromRecord(record);
    // The stored depth format is resolved according to whether this device has D24S8, and the
    // result replaces the one in the key. This comes before the translations are added, so a
    // damaged record leaves no shader work behind.
    const std::optional<uint16_t> depth_format =
        StoredDepthFormat(job.key.depth_format, supports_d24s8);
    if (!depth_format) {
      ++jobs.damaged;
      continue;
    }
    job.key.depth_format = *depth_format;
    add_translation(vertex, record.vertex_modification());
    if (pixel) add_translation(pixel, record.pixel_modification());
    job.vertex = vertex;
    job.vertex_modification = record.vertex_modification();
    job.pixel = pixel;
    job.pixel_modification = record.pixel_modification();
    jobs.pipelines.push_back(job);
  }
  return jobs;
}

// Goes over all unfinished jobs in passes until each is done, sleeping between passes instead of
// blocking on a single job. The jobs are taken by value because the loop records their state in
// them. With no jobs it returns right after the first progress report.
CompileResult CompileJobs(ShaderCache& shaders, PipelineCache& pipelines, PrepareJobs jobs,
                          const PrepareProgress& progress,
                          const std::function<void()>& between_passes) {
  CompileResult result;
  result.total = jobs.translations.size() + jobs.pipelines.size();
  progress.Write("compiling", 0, result.total);
  auto last_report = std::chrono::steady_clock::now();
  // The one place where a job ends: the flag keeps later passes from counting it again, and since
  // the loop runs until done equals total, every path that gives a job up has to come through
  // here.
  const auto finish = [&](bool& done, bool failed) {
    done = true;
    ++result.done;
    if (failed) ++result.failed;
  };
  while (result.done < result.total) {
    for (PrepareJobs::Translation& job : jobs.translations) {
      if (job.done) continue;
      bool pending = false;
      // Only the pending flag matters here. A translation that ends without a shader still counts
      // as done and not as failed; the failure is counted by each pipeline that needs it, further
      // down.
      shaders.GetTranslation(job.shader, job.modification, &pending);
      if (!pending) finish(job.done, false);
    }
    for (PrepareJobs::Pipeline& job : jobs.pipelines) {
      if (job.done) continue;
      // The entry is asked for once, as soon as both shaders are there; later passes skip this
      // block and only poll its state.
      if (!job.entry_asked) {
        bool vertex_pending = false, pixel_pending = false;
        // Both stages are asked for before either pending flag is tested, so the pixel shader need
        // not wait for the vertex shader to finish.
        gfx::Shader* vs =
            shaders.GetTranslation(job.vertex, job.vertex_modification, &vertex_pending);
        gfx::Shader* ps =
            job.pixel ? shaders.GetTranslation(job.pixel, job.pixel_modification, &pixel_pending)
                      : nullptr;
        if (vertex_pending || pixel_pending) continue;
        // Neither stage is pending any more, so a null shader means it could not be made. A null
        // pixel shader is an error only when the job has a pixel stage.
        if (!vs || (job.pixel && !ps)) {
          finish(job.done, true);
          continue;
        }
        job.key.SetShaders(vs, ps);
        job.entry = pipelines.Get(job.key, job.vertex, job.pixel, nullptr, false);
        job.entry_asked = true;
        if (!job.entry) {
          finish(job.done, true);
          continue;
        }
      }
      if (!job.entry || !job.entry->state) {
        finish(job.done, true);
        continue;
      }
      // A pipeline still compiling is left for the next pass; any settled status other than ready
      // counts as a failure.
      const gfx::PipelineStateStatus status = job.entry->state->GetStatus(false);
      if (status == gfx::PIPELINE_STATE_STATUS_COMPILING) continue;
      finish(job.done, status != gfx::PIPELINE_STATE_STATUS_READY);
    }
    const auto now = std::chrono::steady_clock::now();
    // Each report replaces a file, so they are kept at least 100 ms apart. The last count may go
    // unreported here; the caller's next state carries it.
    if (now - last_report > std::chrono::milliseconds(100)) {
      progress.Write("compiling", result.done, result.total);
      last_report = now;
    }
    // Without this test the finished run would sleep once more. The hook may be empty, as it is
    // when Prepare calls.
    if (result.done < result.total) {
      if (between_passes) between_passes();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return result;
}

namespace {

// Returns true on failure, false once the list is written.
bool MakeList(const Profile& profile, const std::filesystem::path& game_data_root) {
  const std::vector<std::filesystem::path> inputs =
      SplitListInputs(FLAGS_dudovu_z_orovorad_pipeline_list_inputs_storage_());
  const std::filesystem::path output =
      rex::to_path(FLAGS_dudovu_z_orovorad_make_pipeline_list_storage_());
  // Shaders can come from listed files or through an archive reader, so the profile fails only
  // when it offers neither. Checking this first spares a search of the game data that could lead
  // to nothing.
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

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Writes the bytes to the file, created or truncated; false when writing or closing failed.
bool WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Buffered bytes may reach the disk only at the close, so a full disk can show up as late as
  // this. The stream is therefore tested after closing, not after the write.
  out.close();
  return bool(out);
}

// The failure report of a preparation run: the error line and the "failed" state.
bool Fail(const PrepareProgress& progress, std::string_view reason) {
  rex::LogError(Core(), "[dudovu_z_orovorad] prepare_pipelines: {}", reason);
  progress.Write("failed", 0, 0, reason);
  // True is the tools' failure result, so a caller can end with "return Fail(...)".
  return true;
}

// Returns true when a step fails, and also when the run completes but some job failed; in the
// second case the cache and the stamp are still written and the state is "done" with the number of
// failures.
bool Prepare(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root) {
  const PrepareProgress progress{
      rex::to_path(FLAGS_dudovu_z_orovorad_prepare_pipelines_storage_())};
  // Replaces whatever an earlier run left in the progress file, so the launcher does not take an
  // old "done" for this run's.
  progress.Write("starting", 0, 0);
  if (profile.title_id == 0) return Fail(progress, "the profile names no title");
  if (!FLAGS_dudovu_z_orovorad_storage_().load()) {
    return Fail(progress, "DudovuZOrovorad is off: the Xenos path draws");
  }
  // The pipeline storage, the driver cache and the stamp all live under the cache root, so without
  // it nothing made here could be kept.
  if (cache_root.empty() || !FLAGS_dudovu_z_orovorad_pipeline_storage_storage_().load()) {
    return Fail(progress, "no pipeline storage");
  }
  if (!FLAGS_dudovu_z_orovorad_scale_in_constants_storage_().load()) {
    return Fail(progress, "dudovu_z_orovorad_scale_in_constants is off");
  }
  // The clock starts before the list is read, so both times in the closing log lines include
  // rebuilding the shaders and creating the device, not compilation alone.
  const auto start = std::chrono::steady_clock::now();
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
  // The list is optional. When it is missing, belongs to another title, or the game's shaders
  // cannot be found, the rebuilt vectors stay empty and the run goes on with the stored pipelines
  // alone.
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
  // The += appends to the last path component without a separator, so title 0x1234 gives
  // "00001234.pipelines". The driver cache and the stamp are named from the same base.
  std::filesystem::path storage_path = base;
  storage_path += ".pipelines";
  {
    // The inner block ends the writer's life before ReadAll opens the same file. Its vectors serve
    // only the Open call; the complete set, earlier and rebuilt records together, is read back
    // below.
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

  // The two kinds of work share one budget: on 16 hardware threads the shader cache gets 2 for
  // translation and the device gets the other 14.
  const PrepareThreads threads = SplitPrepareThreads(std::thread::hardware_concurrency());
  Device device;
  // Calling rfind with position 0 is a prefix test, so every antialiasing value that begins with
  // "fsr" sets this argument.
  if (!device.Create(nullptr, FLAGS_dudovu_z_orovorad_antialiasing_storage_().rfind("fsr", 0) == 0,
                     threads.total - threads.translation)) {
    return Fail(progress, "no Vulkan device");
  }
  gfx::RenderDevice& render_device = *device.render_device;
  auto shader_cache = std::make_unique<ShaderCache>();
  const float scale[2] = {1.0f, 1.0f};
  shader_cache->Initialize(&render_device, scale, true, threads.translation);
  auto pipeline_cache = std::make_unique<PipelineCache>();
  pipeline_cache->Initialize(&render_device, PipelineCache::Buffers(), device.pipeline_library,
                             SharedMemoryBlockCount(shader_cache->features()));

  std::filesystem::path cache_path = base;
  cache_path += ".vkcache";
  std::error_code error;
  // The old file is looked at only for its size in the log. The cache description below gets a
  // name but no earlier data, so the new cache starts empty and replaces the old file at the end.
  if (std::filesystem::is_regular_file(cache_path, error)) {
    rex::LogInfo(Core(),
                 "[dudovu_z_orovorad] prepare_pipelines: the pipeline cache of {} KB made again",
                 std::filesystem::file_size(cache_path, error) / 1024);
  }
  gfx::PipelineStateCacheDesc cache_desc;
  cache_desc.name = "DudovuZOrovorad pipeline cache";
  std::shared_ptr<gfx::PipelineStateCache> state_cache =
      render_device.CreatePipelineStateCache(cache_desc);
  pipeline_cache->set_state_cache(state_cache.get());

  // This has to come before MakePrepareJobs, which finds shaders by hash and drops the records
  // whose shaders are absent.
  for (const ShaderRecord& shader : shaders) {
    shader_cache->GetByUcode(shader.stage, shader.microcode.data(),
                             static_cast<uint32_t>(shader.microcode.size()));
  }
  const PrepareJobs jobs =
      MakePrepareJobs(*shader_cache, translations, pipelines, SupportsD24S8(render_device));
  if (jobs.damaged != 0) {
    rex::LogWarn(Core(),
                 "[dudovu_z_orovorad] prepare_pipelines: {} pipeline records with an unknown "
                 "depth format skipped (damaged)",
                 jobs.damaged);
  }
  const CompileResult result = CompileJobs(*shader_cache, *pipeline_cache, jobs, progress);
  const double compile_ms = MillisecondsSince(start);
  // A pipeline linked from parts can be ready while its whole version is still compiling on these
  // threads. Draining them first lets the cache data taken below include that work, and gives the
  // second time its meaning.
  render_device.core()->compile_threads->Drain();
  const double whole_ms = MillisecondsSince(start);
  const PipelineLibraryCounts library = device.PipelineLibraryStats();
  device.context->Flush();
  render_device.IdleGPU();
  progress.Write("saving", result.done, result.total);

  // The driver cache: a complete temporary file moved over the old one, or nothing. A blob that
  // could not be written fails the run, so that the launcher does not take the pipelines for
  // prepared; the earlier stamp stays.
  uint64_t cache_kb = 0;
  std::vector<uint8_t> blob;
  if (state_cache && state_cache->GetData(&blob)) {
    std::filesystem::path temporary = cache_path;
    temporary += ".tmp";
    if (!WriteAll(temporary, blob) || !larkmoor::os::MoveReplacing(temporary, cache_path)) {
      return Fail(progress, "cannot write the pipeline cache");
    }
    cache_kb = blob.size() / 1024;
  }
  std::filesystem::path stamp_path = base;
  stamp_path += ".prepared";
  // Written only after the driver cache is in place. The other way round, a run that broke off in
  // between would leave a stamp vouching for pipelines that were never saved.
  const std::string stamp =
      PreparationStamp(rex::filesystem::GetExecutablePath(), list_path, device.DriverIdentity());
  // Through a temporary file and a rename, like every other file here: a write that fails
  // midway leaves the earlier stamp whole, never a short one the launcher would misread.
  std::filesystem::path stamp_temporary = stamp_path;
  stamp_temporary += ".tmp";
  if (!larkmoor::os::ReplaceFileDurably(stamp_temporary, stamp_path, stamp)) {
    return Fail(progress, "cannot write the preparation stamp");
  }
  // Jobs that failed still count as done, but the run says how many: the launcher logs the
  // detail, and the exit code tells a run that lost pipelines from a clean one.
  progress.Write("done", result.done, result.total,
                 result.failed ? fmt::format("{} failed", result.failed) : std::string());
  rex::LogInfo(Core(),
               "[dudovu_z_orovorad] prepare_pipelines: {} translations and {} pipelines made in "
               "{:.0f} ms ({} failed) with {} threads; pipeline cache {} KB; {} pipelines with the "
               "resource signature, {} with their own layout (D131)",
               jobs.translations.size(), jobs.pipelines.size(), compile_ms, result.failed,
               threads.total, cache_kb, pipeline_cache->on_signature_count(),
               pipeline_cache->own_layout_count());
  if (device.pipeline_library) {
    rex::LogInfo(Core(),
                 "[dudovu_z_orovorad] prepare_pipelines: linked from parts (D132): {} parts made, "
                 "{} reused, {} pipelines linked, {} made whole for want of parts; every whole "
                 "pipeline compiled after {:.0f} ms",
                 library.parts_made, library.parts_reused, library.pipelines_linked,
                 library.pipelines_made_whole, whole_ms);
  }
  // The caches are released while the device, a local of this function, still exists. The order is
  // the same as on an early return, where locals are destroyed in reverse order of declaration.
  state_cache.reset();
  pipeline_cache.reset();
  shader_cache.reset();
  return result.failed != 0;
}

}  // namespace

// The list inputs alone do not ask for a tool mode; they only matter together with
// make_pipeline_list.
bool ToolModeRequested() {
  return !FLAGS_dudovu_z_orovorad_prepare_pipelines_storage_().empty() ||
         !FLAGS_dudovu_z_orovorad_make_pipeline_list_storage_().empty();
}

// Meant to be called once ToolModeRequested has returned true. When both options are set, only the
// list is made and nothing is prepared.
bool RunTool(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root) {
  if (!FLAGS_dudovu_z_orovorad_make_pipeline_list_storage_().empty()) {
    return MakeList(profile, game_data_root);
  }
  return Prepare(profile, game_data_root, cache_root);
}

// Writes one line, "state done total" with an optional detail, such as "compiling 12 340" or "done
// 340 340 2 failed". The detail comes last because it may contain spaces. An empty path turns
// reporting off.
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
  // The launcher opens the file for each read; while it holds it, Windows (and Wine) refuse to
  // replace it. The replace waits a few seconds for such a reader, so no report is lost (the
  // last one, "done", least of all). A report that still cannot be made leaves nothing behind.
  if (!larkmoor::os::ReplaceFileWhole(temporary, path, line)) {
    // The error_code overload does not throw, so a temporary file that was never made, or cannot
    // be removed, does not end the run.
    std::error_code error;
    std::filesystem::remove(temporary, error);
  }
}

// Gives "size time", or an empty text when either cannot be read; PreparationStamp then leaves the
// file's line out.
std::string FileStamp(const std::filesystem::path& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  int64_t time = 0;
  if (error || !larkmoor::os::LastWriteFileTime(path, time)) return {};
  return fmt::format("{} {}", size, time);
}

// The text changes when a listed file's size, write time or name changes, or when the driver does.
// Only file names are recorded, not folders, so moving the program does not by itself alter the
// stamp.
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
  // A folder that cannot be listed, or an error midway, ends the loop without throwing; the stamp
  // then holds only the files seen so far.
  for (std::filesystem::directory_iterator it(executable.parent_path(), error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = Lower(rex::path_to_utf8(it->path().filename()));
    // The length test comes first so that prefix and suffix cannot overlap in a short name and the
    // subtraction for the suffix cannot wrap below zero. Both sides are lower case, so the match
    // ignores case.
    if (name.size() < prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    // The line is built from the path itself, so the name keeps its own case; the lowered copy
    // serves only the match.
    file_line(it->path());
  }
  file_line(pipeline_list);
  stamp += "driver ";
  stamp += driver_identity;
  stamp += '\n';
  return stamp;
}

// Translation gets 2 to 4 threads and the rest go to pipelines: 8 hardware threads split as 2 of
// 8, 24 as 24 / 6 = 4, and 64 as 4. The standard library may report 0 when the number is unknown;
// that gives a total of 4 with 2 for translation, so at least 2 are left for pipelines.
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

// Empty pieces are skipped, so "a||b|" yields a and b, and an empty text yields an empty list,
// which MakeList rejects.
std::vector<std::filesystem::path> SplitListInputs(std::string_view text) {
  std::vector<std::filesystem::path> inputs;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further bar, find returns npos and the minimum turns it into the end of the text.
    // The last piece is then taken, and start moves one past the size, which ends the loop.
    const size_t bar = std::min(text.find('|', start), text.size());
    if (bar > start) inputs.push_back(rex::to_path(text.substr(start, bar - start)));
    start = bar + 1;
  }
  return inputs;
}

}  // namespace dudovu_z_orovorad
