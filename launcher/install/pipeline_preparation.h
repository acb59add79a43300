#pragma once
// The run of the main program's pipeline preparation mode before play, on a worker thread: it
// follows the progress file the program replaces at each report and ends the program when the
// player skips, the launcher closes or the run takes too long.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/install/pipeline_check.h"

namespace launcher {

struct PipelinePreparationStatus {
  enum State : int { Idle = 0, Running = 1, Compiled = 2, Failed = 3, Skipped = 4 };
  int state = Idle;
  uint64_t done = 0;   // units of work done, as the progress file last said
  uint64_t total = 0;  // 0 until the program has counted the work
  std::string text;    // at the end: the last detail, or why the program could not start
};

// The waits of a run; tests shorten them.
struct PipelinePreparationTiming {
  std::chrono::milliseconds deadline{std::chrono::seconds(900)};
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds kill_wait{5000};
};

class PipelinePreparation {
 public:
  explicit PipelinePreparation(PipelineLog log = {}, PipelinePreparationTiming timing = {});
  ~PipelinePreparation();  // asks the run to stop and joins: the program is ended
  PipelinePreparation(const PipelinePreparation&) = delete;
  PipelinePreparation& operator=(const PipelinePreparation&) = delete;

  // Joins an earlier worker, then runs the program with `arguments` (the options the game will
  // get) and the progress file's option, each passed as one argument.
  void Start(const std::filesystem::path& game_folder, std::vector<std::string> arguments);
  void RequestStop();
  PipelinePreparationStatus Progress() const;
  // An ended run's status goes back to Idle; a running one stays.
  void ClearFinished();

 private:
  friend void RunPipelinePreparation(PipelinePreparation& preparation,
                                     std::filesystem::path game_folder,
                                     std::vector<std::string> arguments);

  std::thread worker_;
  mutable std::mutex lock_;
  PipelinePreparationStatus status_;
  bool stop_ = false;
  const PipelineLog log_;
  const PipelinePreparationTiming timing_;
};

// The progress file of a run: `<pipeline cache folder>/<TITLEID>.prepare_progress`.
std::filesystem::path PipelineProgressPath(const std::filesystem::path& game_folder);

// The worker's body.
void RunPipelinePreparation(PipelinePreparation& preparation, std::filesystem::path game_folder,
                            std::vector<std::string> arguments);

}  // namespace launcher
