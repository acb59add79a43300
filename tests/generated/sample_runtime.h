#pragma once
// The sample title on the runtime, as the tests of its guest code start it.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/runtime/runtime.h"

namespace sample_test {

// A runtime over the sample's assets with its image loaded and the user data in `user` (made
// empty first, unless `keep` asks to keep what an earlier run left there); null, with a test
// failure, when either step fails.
std::unique_ptr<rex::Runtime> LoadSample(const std::filesystem::path& user, bool keep = false);

// Runs the sample's entry point to its end and returns the result it stores: 0 when every check
// held, else a bit per failed check (all ones when the thread could not run).
uint32_t RunSample(rex::Runtime& runtime);

}  // namespace sample_test
