// Stands in for the launcher in the tests: starts the pipeline preparation of the game folder
// it is given, writes "fake_launcher_started.txt" there and waits until it is killed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "launcher/install/pipeline_preparation.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path game = argv[1];
  launcher::PipelinePreparation preparation;
  preparation.Start(game, {});
  std::ofstream(game / "fake_launcher_started.txt") << "started\n";
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
