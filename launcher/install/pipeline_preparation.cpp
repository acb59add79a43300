#include "launcher/install/pipeline_preparation.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "launcher/install/path_text.h"
#include "launcher/install/user_data.h"
#include "platform/os/child_process.h"
#include "platform/os/file_io.h"
#include "platform/os/program_files.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// A progress line is short; a longer file is read this far.
constexpr size_t kProgressBytes = 4096;

// The last report of the progress file: "word done total[ detail]".
struct Report {
  std::string word;
  std::string detail;
};

// Reads the progress file into `report`, `done` and `total`; false (nothing changed) when it
// is missing or does not parse.
bool ReadProgress(const fs::path& path, Report& report, uint64_t& done, uint64_t& total) {
  // Read shared for deleting too: the program replaces the file while the launcher reads it,
  // and on Windows an open without that share would make its replacing move fail.
  std::string text;
  if (!larkmoor::os::ReadSharedFile(path, kProgressBytes, text)) return false;
  const size_t end = text.find('\n');
  if (end == std::string::npos) return false;  // not a whole line
  std::string line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream fields(line);
  std::string word;
  uint64_t read_done = 0;
  uint64_t read_total = 0;
  if (!(fields >> word >> read_done >> read_total)) return false;
  std::string detail;
  std::getline(fields >> std::ws, detail);
  report.word = std::move(word);
  if (!detail.empty()) report.detail = std::move(detail);
  done = read_done;
  total = read_total;
  return true;
}

// The count of jobs a run that reached its end reports as failed: its "done" line's detail is
// "<count> failed". 0 when the detail says nothing of the kind.
uint64_t FailedCount(const std::string& detail) {
  std::istringstream fields(detail);
  uint64_t failed = 0;
  std::string word;
  std::string rest;
  if (!(fields >> failed >> word) || word != "failed" || (fields >> rest)) return 0;
  return failed;
}

std::string CommandLineText(const fs::path& program, const std::vector<std::string>& arguments) {
  std::string text = larkmoor::os::QuoteWindowsArgument(PathToUtf8(program));
  for (const std::string& argument : arguments) {
    text += ' ';
    text += larkmoor::os::QuoteWindowsArgument(argument);
  }
  return text;
}

}  // namespace

PipelinePreparation::PipelinePreparation(PipelineLog log, PipelinePreparationTiming timing)
    : log_(std::move(log)), timing_(timing) {}

PipelinePreparation::~PipelinePreparation() {
  RequestStop();
  if (worker_.joinable()) worker_.join();
}

void PipelinePreparation::Start(const fs::path& game_folder, std::vector<std::string> arguments) {
  if (worker_.joinable()) worker_.join();
  {
    const std::lock_guard<std::mutex> lock(lock_);
    status_ = PipelinePreparationStatus{};
    status_.state = PipelinePreparationStatus::Running;
    stop_ = false;
  }
  try {
    worker_ = std::thread(RunPipelinePreparation, std::ref(*this), game_folder, arguments);
  } catch (const std::exception& e) {
    // No thread: the run ends at once, and the game starts after it as after any run.
    const std::lock_guard<std::mutex> lock(lock_);
    status_.state = PipelinePreparationStatus::Failed;
    status_.text = e.what();
  }
}

void PipelinePreparation::RequestStop() {
  const std::lock_guard<std::mutex> lock(lock_);
  stop_ = true;
}

PipelinePreparationStatus PipelinePreparation::Progress() const {
  const std::lock_guard<std::mutex> lock(lock_);
  return status_;
}

void PipelinePreparation::ClearFinished() {
  const std::lock_guard<std::mutex> lock(lock_);
  if (status_.state != PipelinePreparationStatus::Running) status_ = PipelinePreparationStatus{};
}

fs::path PipelineProgressPath(const fs::path& game_folder) {
  return PipelineCacheFolder(game_folder) / (TitleIdText() + ".prepare_progress");
}

void RunPipelinePreparation(PipelinePreparation& preparation, fs::path game_folder,
                            std::vector<std::string> arguments) {
  const PipelinePreparationTiming& timing = preparation.timing_;
  const fs::path program = game_folder / larkmoor::os::GameProgramFileName();
  const fs::path progress = PipelineProgressPath(game_folder);
  std::error_code error;
  fs::create_directories(progress.parent_path(), error);
  fs::remove(progress, error);

  arguments.push_back("--dudovu_z_orovorad_prepare_pipelines=" + PathToUtf8(progress));
  if (preparation.log_) {
    preparation.log_("pipelines: compiling them first: " + CommandLineText(program, arguments));
  }
  const auto start = std::chrono::steady_clock::now();

  // Started suspended and tied to the launcher: the run ends with the launcher, even when the
  // launcher is killed.
  larkmoor::os::ChildProcessOptions options;
  options.working_folder = game_folder;
  options.suspended = true;
  options.tied_to_launcher = true;
  std::string start_error;
  std::unique_ptr<larkmoor::os::ChildProcess> child =
      larkmoor::os::ChildProcess::Start(program, arguments, options, &start_error);
  if (child && !child->Resume()) {
    child->Terminate(1);
    child->Wait(timing.kill_wait);
    child.reset();
    start_error = "the program did not start";
  }

  Report report;
  uint64_t total = 0;
  uint64_t failed = 0;  // jobs a finished run reported as failed
  int outcome = PipelinePreparationStatus::Failed;
  if (!child) {
    report.detail = "CreateProcess " + start_error;
  } else {
    const auto deadline = start + timing.deadline;
    bool skipped = false;
    for (;;) {
      const bool exited = child->Wait(timing.poll);
      uint64_t done = 0;
      if (ReadProgress(progress, report, done, total)) {
        const std::lock_guard<std::mutex> lock(preparation.lock_);
        preparation.status_.done = done;
        preparation.status_.total = total;
      }
      if (exited) break;
      bool stop = false;
      {
        const std::lock_guard<std::mutex> lock(preparation.lock_);
        stop = preparation.stop_;
      }
      if (stop || std::chrono::steady_clock::now() > deadline) {
        skipped = stop;
        child->Terminate(1);
        child->Wait(timing.kill_wait);
        break;
      }
    }
    child.reset();
    if (skipped) {
      outcome = PipelinePreparationStatus::Skipped;
    } else if (report.word == "done") {
      // A run that lost pipelines still ends with "done", but says how many failed: not all of
      // them were compiled.
      failed = FailedCount(report.detail);
      outcome = failed ? PipelinePreparationStatus::Failed : PipelinePreparationStatus::Compiled;
    }
  }

  fs::remove(progress, error);
  if (preparation.log_) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[96];
    if (failed) {
      std::snprintf(text, sizeof(text), "%llu of %llu failed after %.1f s",
                    static_cast<unsigned long long>(failed), static_cast<unsigned long long>(total),
                    seconds);
      preparation.log_(std::string("pipelines: ") + text);
    } else {
      const char* word = outcome == PipelinePreparationStatus::Compiled  ? "compiled"
                         : outcome == PipelinePreparationStatus::Skipped ? "skipped by the player"
                                                                         : "failed";
      std::snprintf(text, sizeof(text), " after %.1f s", seconds);
      preparation.log_(std::string("pipelines: ") + word + text +
                       (report.detail.empty() ? std::string() : ": " + report.detail));
    }
  }
  const std::lock_guard<std::mutex> lock(preparation.lock_);
  preparation.status_.state = outcome;
  preparation.status_.text = report.detail;
}

}  // namespace launcher
