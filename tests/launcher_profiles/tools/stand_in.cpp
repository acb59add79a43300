// A small program the tests start in place of real ones. Named like the main program it hangs
// (a run that never ends); under any other name it writes "started.txt" into its working folder
// with its argument count and ends.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string self = argc > 0 ? argv[0] : "";
  if (self.find("LarkmoorRecomp") != std::string::npos) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (std::FILE* marker = std::fopen("started.txt", "wb")) {
    std::fprintf(marker, "arguments %d\n", argc - 1);
    std::fclose(marker);
  }
  return 0;
}
