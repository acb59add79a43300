// The pipeline tool modes run as the built LarkmoorRecomp in a temp program folder of the
// test's own: the make-list mode from storages and the title's shader file, and the prepare
// mode's progress file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/storage.h"
#include "platform/os/child_process.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"
#include "tests/renderer_pipelines/shader_programs.h"

namespace dudovu_z_orovorad {
namespace {

namespace fs = std::filesystem;
using pipelines_test::Bytes;
using pipelines_test::FromHex;
using pipelines_test::ReadBytes;
using pipelines_test::TestFolder;
using pipelines_test::WriteBytes;

// Runs the built program as a child process and judges it from outside, by its exit code, its log
// text and the files it leaves. A test first puts the game's shader file, storages or a list in
// place, then calls Run, which adds the folder arguments, waits for the end and gathers the text
// that Logged searches. The helpers below build shader words in guest byte order and hash them, so
// that shader file, storages and lists name the same shader by the same hash. Inputs must be
// flushed to disk before Run, since the child sees nothing but files and arguments.
constexpr uint32_t kTitle = 0x5A3C17E2;  // the sample title's profile
constexpr const char* kShaderFile = "DATA/COMPRESSED/FXFILES/MaterialLibrary.bin.xen";

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// googletest makes a new fixture for each test, so no test sees another's cache or storage. Within
// one test the folders stay between runs, and what one run leaves is there for the next.
class ToolModes : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the copy, the program's folder and its working folder are the same place. Logs and
    // lists looked up beside either one stay inside the test's folder, and the build folder is not
    // touched.
    program_ = folder_ / fs::path(LARKMOOR_PROGRAM_PATH).filename();
    fs::copy_file(LARKMOOR_PROGRAM_PATH, program_);
    game_ = folder_ / "game";
    cache_ = folder_ / "cache";
    fs::create_directories(game_ / "DATA" / "COMPRESSED" / "FXFILES");
    fs::create_directories(cache_);
  }

  // Runs the program with no display; its exit code, -1 when it did not end.
  int Run(std::vector<std::string> arguments) {
    // The list was passed by value, so callers can use their own again without these two arguments
    // piling up.
    arguments.push_back("--game_data_root=" + game_.string());
    arguments.push_back("--cache_root=" + cache_.string());
    larkmoor::os::ChildProcessOptions options;
    options.working_folder = folder_.path();
    options.output_file = folder_ / "output.txt";
    options.environment = {{"SDL_AUDIO_DRIVER", "dummy"},
                           {"TOVRENZ_RECOMPS_DIR", (folder_ / "store").string()}};
#if defined(_WIN32)
    options.environment.emplace_back("REX_SHOW_MESSAGE_BOXES", "false");
#else
    options.environment.emplace_back("DISPLAY", "");
    options.environment.emplace_back("WAYLAND_DISPLAY", "");
#endif
    std::string error;
    auto child = larkmoor::os::ChildProcess::Start(program_, arguments, options, &error);
    EXPECT_TRUE(child) << error;
    // EXPECT_TRUE records the failure but does not stop, so the return is needed before child is
    // used.
    if (!child) return -1;
    uint32_t exit_code = 0;
    // After three minutes the program is ended by force. The second Wait has no limit, so the
    // process is gone before the test goes on and nothing still writes into the folder. Both early
    // returns leave output_ as it was.
    if (!child->Wait(std::chrono::minutes(3), &exit_code)) {
      child->Terminate(1);
      child->Wait(std::nullopt);
      ADD_FAILURE() << "the program did not end";
      return -1;
    }
    // Console output and log file are joined because a message may be in either. The text is
    // replaced at each run, and failed checks print it.
    output_ = Text(ReadBytes(folder_ / "output.txt")) +
              Text(ReadBytes(folder_ / "logs" / "larkmoor.log"));
    return static_cast<int>(exit_code);
  }

  // Looks for a part of the text, so a test can leave out what changes from run to run, such as
  // the milliseconds.
  bool Logged(const std::string& text) const { return output_.find(text) != std::string::npos; }

  TestFolder folder_;
  fs::path program_, game_, cache_;
  std::string output_;
};

void PutBig(Bytes& out, uint32_t value) {
  // The shifts go 24, 16, 8, 0, highest byte first: 0x102A0001 is put out as 10 2A 00 01.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// Guest-memory words of big-endian values, and their hash as the shader cache keys them.
std::vector<uint32_t> Words(const std::vector<uint32_t>& values) {
  Bytes bytes;
  for (uint32_t v : values) PutBig(bytes, v);
  std::vector<uint32_t> words(values.size());
  // The big-endian bytes are copied unchanged into the words, so on a little-endian host the value
  // 0x11 becomes the word 0x11000000. Hashing the plain values instead would give a hash that no
  // shader in the game's files has.
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}
uint64_t Hash(const std::vector<uint32_t>& words) {
  // The length is in bytes, four for each word; three words hash 12 bytes.
  return XXH3_64bits(words.data(), 4 * words.size());
}

TEST_F(ToolModes, MakeListFromTwoStoragesAndTheShaderFile) {
  const std::vector<uint32_t> pixel = {0x11, 0x22, 0x33};
  const std::vector<uint32_t> vertex = {0, 0, 0, 0x44};  // no exec clause: matched as it is
  // The first container starts at byte 8. It takes three head words and three values, 24 bytes, so
  // the second starts at byte 32; the reader has to find both without being told where they are.
  Bytes shader_file(8, 0);  // containers at aligned offsets after some other bytes
  for (const auto& [magic, values] :
       {std::pair{0x102A0000u, pixel}, std::pair{0x102A0001u, vertex}}) {
    PutBig(shader_file, magic);
    PutBig(shader_file, 12);
    PutBig(shader_file, uint32_t(4 * values.size()));
    for (uint32_t v : values) PutBig(shader_file, v);
  }
  WriteBytes(game_ / kShaderFile, shader_file);

  const auto pixel_words = Words(pixel);
  const auto vertex_words = Words(vertex);
  // These two words go into a storage but not into the shader file, so they are the third shader,
  // the one the log counts as not in the game's files.
  const auto missing_words = Words({7, 7});
  PipelineRecord pipeline;
  pipeline.set_vertex(Hash(vertex_words), 0x5);
  pipeline.set_pixel(Hash(pixel_words), 0x6);
  pipeline.bytes[80] = 0x99;
  // The pipeline is in b while its pixel shader is in a alone, so the list comes out right only
  // when both storages are joined.
  for (const auto& [name, first] :
       {std::pair{"a.pipelines", true}, std::pair{"b.pipelines", false}}) {
    PipelineStorage storage;
    std::vector<ShaderRecord> s;
    std::vector<TranslationRecord> t;
    std::vector<PipelineRecord> p;
    ASSERT_TRUE(storage.Open(folder_ / name, s, t, p));
    if (first) {
      storage.AddShader(1, Hash(pixel_words), pixel_words.data(), 3);
      storage.AddShader(1, Hash(missing_words), missing_words.data(), 2);
      storage.AddTranslation(1, Hash(pixel_words), 0x6);
    } else {
      storage.AddShader(0, Hash(vertex_words), vertex_words.data(), 4);
      storage.AddTranslation(0, Hash(vertex_words), 0x5);
      storage.AddPipeline(pipeline);
    }
    // The program reads these files in a process of its own, so the queued records have to be on
    // disk before Run.
    storage.Flush();
  }
  const fs::path list = folder_ / "out.list";
  // The inputs have an empty item between the two names and another at the end, "a||b|". Empty
  // items are passed over, as the log still counts 2 storages.
  ASSERT_EQ(Run({"--dudovu_z_orovorad_make_pipeline_list=" + list.string(),
                 "--dudovu_z_orovorad_pipeline_list_inputs=" + (folder_ / "a.pipelines").string() +
                     "||" + (folder_ / "b.pipelines").string() + "|",
                 // The make-list mode wins over the prepare mode.
                 "--dudovu_z_orovorad_prepare_pipelines=" + (folder_ / "progress").string()}),
            0)
      << output_;
  // A missing progress file shows that the prepare mode did not start at all.
  EXPECT_FALSE(fs::exists(folder_ / "progress"));
  EXPECT_TRUE(Logged("make_pipeline_list: " + list.string() +
                     " from 2 storages: 2 of 3 shaders (1 pixel, 1 vertex of which 0 with their "
                     "exports linked to a pixel shader; 1 not in the game's files, 0 of them"))
      << output_;

  Bytes expected = FromHex("58 4E 50 4C 02 00 00 00 02 00 00 00 60 00 00 00 E2 17 3C 5A");
  // Twenty header bytes are given above, the last four being kTitle with its low byte first; zeros
  // fill the header up to 32.
  expected.resize(32, 0);
  const auto put64 = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) expected.push_back(uint8_t(v >> (8 * i)));
  };
  // S records: stage, dword count, hash, source key (the hash), no patches.
  for (const auto& [stage, words] :
       {std::pair{uint8_t(1), pixel_words}, std::pair{uint8_t(0), vertex_words}}) {
    // The word count is put as one byte and three zeros, a 32-bit number for counts below 256. No
    // shader words follow: the list carries hashes, and the words have to come from the game's
    // files when it is used. Each record takes 6 + 8 + 8 + 2 = 24 bytes.
    expected.insert(expected.end(), {'S', stage, uint8_t(words.size()), 0, 0, 0});
    put64(Hash(words));
    put64(Hash(words));
    expected.insert(expected.end(), {0, 0});
  }
  expected.insert(expected.end(), {'T', 1});
  put64(Hash(pixel_words));
  put64(0x6);
  expected.insert(expected.end(), {'T', 0});
  put64(Hash(vertex_words));
  put64(0x5);
  expected.push_back('P');
  expected.insert(expected.end(), pipeline.bytes.begin(), pipeline.bytes.end());
  // The whole file is compared, so the order counts as well: shaders first, then translations,
  // then pipelines, and within a kind the records of a before those of b.
  EXPECT_EQ(ReadBytes(list), expected);
}

// Each run gets one step further than the one before: no inputs, then no shader in the game's
// folder, then a shader but no storage.
TEST_F(ToolModes, MakeListFailuresWriteNoList) {
  const fs::path list = folder_ / "out.list";
  EXPECT_EQ(Run({"--dudovu_z_orovorad_make_pipeline_list=" + list.string()}), 1);
  EXPECT_TRUE(
      Logged("make_pipeline_list: no inputs, or the profile names no title, no shader "
             "files and no archive reader"))
      << output_;
  const std::string inputs =
      "--dudovu_z_orovorad_pipeline_list_inputs=" + (folder_ / "absent.pipelines").string();
  // The storage is missing here too, yet the message is about shaders, so the game's files are
  // looked at before the inputs.
  EXPECT_EQ(Run({"--dudovu_z_orovorad_make_pipeline_list=" + list.string(), inputs}), 1);
  EXPECT_TRUE(Logged("make_pipeline_list: no shader found in the game's files")) << output_;
  Bytes shader_file;
  // The smallest container that helps: one word of shader, 4 bytes. It takes the next run past the
  // shader check to the missing storage.
  for (uint32_t v : {0x102A0000u, 12u, 4u, 1u}) PutBig(shader_file, v);
  WriteBytes(game_ / kShaderFile, shader_file);
  EXPECT_EQ(Run({"--dudovu_z_orovorad_make_pipeline_list=" + list.string(), inputs}), 1);
  EXPECT_TRUE(Logged("pipeline list: " + (folder_ / "absent.pipelines").string() +
                     " is missing or of another version"))
      << output_;
  // Checked once after the three runs, as none of them may leave even a partial list.
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(ToolModes, PrepareReportsEachFailureInItsProgressFile) {
  const fs::path progress = folder_ / "run.progress";
  struct Row {
    std::vector<std::string> arguments;
    std::string line;
  };
  const std::vector<Row> rows = {
      {{"--dudovu_z_orovorad=false"}, "failed 0 0 DudovuZOrovorad is off: the Xenos path draws\n"},
      {{"--dudovu_z_orovorad=true", "--dudovu_z_orovorad_pipeline_storage=false"},
       "failed 0 0 no pipeline storage\n"},
      {{"--dudovu_z_orovorad=true", "--dudovu_z_orovorad_scale_in_constants=false"},
       "failed 0 0 dudovu_z_orovorad_scale_in_constants is off\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::vector<std::string> arguments = row.arguments;
    arguments.push_back("--dudovu_z_orovorad_prepare_pipelines=" + progress.string());
    EXPECT_EQ(Run(arguments), 1) << output_;
    // The rows share one progress file. Comparing its whole text shows that a run replaces the
    // line of the run before and does not append to it.
    EXPECT_EQ(Text(ReadBytes(progress)), row.line);
    // The log has the reason alone. "failed 0 0 " takes 11 characters and the line's end one more,
    // so "failed 0 0 no pipeline storage\n" with its 31 characters leaves the 19 of "no pipeline
    // storage".
    EXPECT_TRUE(Logged("[dudovu_z_orovorad] prepare_pipelines: " +
                       row.line.substr(11, row.line.size() - 12)))
        << output_;
  }
  // A file where the storage's folder should be.
  WriteBytes(cache_ / "dudovu_z_orovorad", Bytes{'x'});
  EXPECT_EQ(Run({"--dudovu_z_orovorad=true",
                 "--dudovu_z_orovorad_prepare_pipelines=" + progress.string()}),
            1);
  EXPECT_EQ(Text(ReadBytes(progress)), "failed 0 0 cannot write the pipeline storage\n");
}

// No argument names the list; the run finds it beside the program by the title's number. The cache
// starts empty, so the shader in the storage afterwards can come only from the list and the game's
// file.
TEST_F(ToolModes, PrepareAppendsTheListsRebuiltShadersToTheStorage) {
  const std::vector<uint32_t> pixel = {0x11, 0x22, 0x33};
  Bytes shader_file;
  for (uint32_t v : {0x102A0000u, 12u, 12u}) PutBig(shader_file, v);
  for (uint32_t v : pixel) PutBig(shader_file, v);
  WriteBytes(game_ / kShaderFile, shader_file);
  const auto words = Words(pixel);
  PipelineList list;
  list.title_id = kTitle;
  // In order: stage 1, 3 words, the hash, the source key, which is the same hash here, and no
  // patches.
  list.shaders = {{1, 3, Hash(words), Hash(words), {}}};
  list.translations = {{1, Hash(words), 0x6}};
  ASSERT_TRUE(PipelineList::Write(list, folder_ / "5A3C17E2.pipelines.list"));
  const fs::path progress = folder_ / "run.progress";
  EXPECT_EQ(Run({"--dudovu_z_orovorad=true",
                 "--dudovu_z_orovorad_prepare_pipelines=" + progress.string()}),
            0)
      << output_;
  EXPECT_TRUE(Logged("prepare_pipelines: list " + (folder_ / "5A3C17E2.pipelines.list").string() +
                     ": 1 of 1 shaders rebuilt from the game's files (0 not found, 0 with another "
                     "hash), 1 translations, 0 pipelines"))
      << output_;
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
  ASSERT_TRUE(PipelineStorage::ReadAll(cache_ / "dudovu_z_orovorad" / "5A3C17E2.pipelines", shaders,
                                       translations, pipelines));
  ASSERT_EQ(shaders.size(), 1u);
  // The list gave no more than the hash, so equal words show that they were taken from the game's
  // file and stored in guest byte order.
  EXPECT_EQ(shaders[0].microcode, words);
  EXPECT_EQ(translations, list.translations);
  // The rebuilt shader's translation is the run's one job, made or failed.
  EXPECT_EQ(Text(ReadBytes(progress)), "done 1 1\n") << output_;
  EXPECT_TRUE(fs::exists(cache_ / "dudovu_z_orovorad" / "5A3C17E2.prepared"));
}

// A storage of hand-assembled shaders, their translations and one pipeline on them.
void WriteStorage(const fs::path& path,
                  const std::vector<uint32_t>& ps = shader_programs::GuestPixelProgram()) {
  PipelineStorage storage;
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
  // In a helper a failed ASSERT leaves the helper alone; the calling test would go on and run the
  // program without these records.
  ASSERT_TRUE(storage.Open(path, shaders, translations, pipelines));
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
  storage.AddShader(0, Hash(vs), vs.data(), uint32_t(vs.size()));
  storage.AddShader(1, Hash(ps), ps.data(), uint32_t(ps.size()));
  // Just the vertex translation is stored. The pixel one is known from the pipeline record alone,
  // so the job count shows whether the run takes translations from pipelines too.
  storage.AddTranslation(0, Hash(vs), shader_programs::kVertexModification);
  PipelineKey key;
  key.color_formats[0] = 28;  // RGBA8 unorm
  key.depth_format = 45;      // D24 unorm S8 uint
  key.color_target_count = 1;
  key.sample_count = 1;
  key.topology = 1;
  key.cull_mode = 1;
  key.depth_clip = 1;
  key.depth_enable = 1;
  key.depth_function = 8;
  key.blend[0].write_mask = 15;
  PipelineRecord record;
  record.set_vertex(Hash(vs), shader_programs::kVertexModification);
  record.set_pixel(Hash(ps), shader_programs::kPixelModification);
  key.ToRecord(record);
  storage.AddPipeline(record);
  // A pipeline whose vertex shader is not stored adds no job.
  PipelineRecord orphan = record;
  // Copied after the key was written, so it differs from the first record in its vertex shader
  // alone. That is enough to make it a pipeline of its own and not a repeat that AddPipeline would
  // skip.
  orphan.set_vertex(0x1234, 0);
  storage.AddPipeline(orphan);
  storage.Flush();
}

TEST_F(ToolModes, PrepareCompilesTheStoredPipelines) {
  const fs::path base = cache_ / "dudovu_z_orovorad" / "5A3C17E2";
  // The += joins the ending to the name without a separator, and it works on a temporary copy.
  // Applied to base itself it would change the name for the lines after it.
  WriteStorage(fs::path(base) += ".pipelines");
  const fs::path progress = folder_ / "run.progress";
  ASSERT_EQ(Run({"--dudovu_z_orovorad=true",
                 "--dudovu_z_orovorad_prepare_pipelines=" + progress.string()}),
            0)
      << output_;
  // Two translations (the pipeline's vertex one counted once) and one pipeline.
  EXPECT_EQ(Text(ReadBytes(progress)), "done 3 3\n");
  EXPECT_TRUE(Logged("prepare_pipelines: 2 translations and 1 pipelines made in")) << output_;
  EXPECT_TRUE(Logged("ms (0 failed) with ")) << output_;
  EXPECT_TRUE(fs::exists(fs::path(base) += ".vkcache"));
  const std::string stamp = Text(ReadBytes(fs::path(base) += ".prepared"));
  // With 0 as its last argument rfind looks at the very start and nowhere else, so this asks
  // whether the stamp begins with the text.
  EXPECT_EQ(stamp.rfind("dudovu_z_orovorad prepared 1\nfile ", 0), 0u) << stamp;
  EXPECT_NE(stamp.find(" " + program_.filename().string() + "\n"), std::string::npos) << stamp;
  // The stamp has plain line feeds on Windows too, which a file written in text mode there would
  // not have.
  EXPECT_EQ(stamp.find('\r'), std::string::npos);
  const size_t driver = stamp.rfind("driver ");
  ASSERT_NE(driver, std::string::npos);
  // "vvvv dddd vvvvvvvv " and the 32 digits of the pipeline cache's UUID, then the line's end.
  EXPECT_EQ(stamp.size() - driver, 7 + 52 + 1u) << stamp;
  EXPECT_EQ(stamp.back(), '\n');
}

// Nothing to do is a success, not a failure: neither the missing list nor the missing storage
// stops the run, and it creates the cache folder, the driver cache and the stamp itself.
TEST_F(ToolModes, PrepareWithAnEmptyStorageIsStillPrepared) {
  const fs::path progress = folder_ / "run.progress";
  ASSERT_EQ(Run({"--dudovu_z_orovorad=true",
                 "--dudovu_z_orovorad_prepare_pipelines=" + progress.string()}),
            0)
      << output_;
  EXPECT_EQ(Text(ReadBytes(progress)), "done 0 0\n");
  EXPECT_TRUE(Logged("no pipeline list (" + (folder_ / "5A3C17E2.pipelines.list").string() +
                     ": missing); the stored pipelines only"))
      << output_;
  EXPECT_TRUE(fs::exists(cache_ / "dudovu_z_orovorad" / "5A3C17E2.vkcache"));
  EXPECT_TRUE(fs::exists(cache_ / "dudovu_z_orovorad" / "5A3C17E2.prepared"));
}

TEST_F(ToolModes, PrepareThatCannotWriteTheDriverCacheFailsAndKeepsTheOldStamp) {
  const fs::path base = cache_ / "dudovu_z_orovorad" / "5A3C17E2";
  WriteStorage(fs::path(base) += ".pipelines");
  WriteBytes(fs::path(base) += ".prepared", Bytes{'o', 'l', 'd'});
  // Two bytes are too short for a Vulkan pipeline cache, yet the run still gets as far as saving
  // its own, where it fails.
  WriteBytes(fs::path(base) += ".vkcache", Bytes{'v', 'k'});
  // A folder where the temporary file should be written.
  fs::create_directories(fs::path(base) += ".vkcache.tmp");
  const fs::path progress = folder_ / "run.progress";
  EXPECT_EQ(Run({"--dudovu_z_orovorad=true",
                 "--dudovu_z_orovorad_prepare_pipelines=" + progress.string()}),
            1);
  // The line says 0 0 although the storage held jobs: a failure replaces the counts with its
  // reason.
  EXPECT_EQ(Text(ReadBytes(progress)), "failed 0 0 cannot write the pipeline cache\n");
  // The stamp marks a finished preparation, so it may change only after the driver cache is saved.
  // Written earlier, it would vouch for a cache that is not there.
  EXPECT_EQ(Text(ReadBytes(fs::path(base) += ".prepared")), "old");
  EXPECT_EQ(Text(ReadBytes(fs::path(base) += ".vkcache")), "vk");
}

TEST_F(ToolModes, PrepareThatLosesAPipelineSaysSoInItsProgressAndExitCode) {
  const fs::path base = cache_ / "dudovu_z_orovorad" / "5A3C17E2";
  WriteStorage(fs::path(base) += ".pipelines",
               shader_programs::GuestPixelProgramThatCannotTranslate());
  const fs::path progress = folder_ / "run.progress";
  // The exit code is 1 although the cache and the stamp are written, so a caller that wants to
  // know whether anything was lost has to look at the code or the progress line, not at the stamp.
  EXPECT_EQ(Run({"--dudovu_z_orovorad=true",
                 "--dudovu_z_orovorad_prepare_pipelines=" + progress.string()}),
            1)
      << output_;
  // Every job is done, the pipeline on the failed translation counted as failed; the run still
  // leaves its driver cache and stamp.
  EXPECT_EQ(Text(ReadBytes(progress)), "done 3 3 1 failed\n");
  EXPECT_TRUE(Logged("ms (1 failed) with ")) << output_;
  EXPECT_TRUE(fs::exists(fs::path(base) += ".prepared"));
}

// The stamp is written to a temporary file of its own, so a failed write leaves the old one whole.
// The run still counts as failed, even with its pipelines made.
TEST_F(ToolModes, PrepareThatCannotWriteTheStampFailsAndKeepsTheOldStamp) {
  const fs::path base = cache_ / "dudovu_z_orovorad" / "5A3C17E2";
  WriteStorage(fs::path(base) += ".pipelines");
  WriteBytes(fs::path(base) += ".prepared", Bytes{'o', 'l', 'd'});
  // A folder where the stamp's temporary file should be written.
  fs::create_directories(fs::path(base) += ".prepared.tmp");
  const fs::path progress = folder_ / "run.progress";
  EXPECT_EQ(Run({"--dudovu_z_orovorad=true",
                 "--dudovu_z_orovorad_prepare_pipelines=" + progress.string()}),
            1);
  EXPECT_EQ(Text(ReadBytes(progress)), "failed 0 0 cannot write the preparation stamp\n");
  EXPECT_EQ(Text(ReadBytes(fs::path(base) += ".prepared")), "old");
}

}  // namespace
}  // namespace dudovu_z_orovorad
