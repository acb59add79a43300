// The vendor layers as the renderer reaches them without the vendors' libraries: the device
// function resolver's core-name fallback, message texts, NGX's failing answers.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/fsr.h"
#include "platform/vendor/fidelityfx.h"
#include "platform/vendor/ngx.h"

namespace {

namespace ffx = larkmoor::vendor::ffx;
namespace ngx = larkmoor::vendor::ngx;

void Known() {}
void KnownExt() {}

// A loader that knows "vkCmdKnown" and "vkCmdKnownEXT" only.
ffx::VoidFunction CoreOnlyLoader(void*, const char* name) {
  if (std::strcmp(name, "vkCmdKnown") == 0) return &Known;
  if (std::strcmp(name, "vkCmdOtherEXT") == 0) return &KnownExt;
  return nullptr;
}

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_ = ffx::VulkanDeviceProcAddr();
    ffx::SetVulkanDeviceProcAddrForTesting(&CoreOnlyLoader);
  }
  void TearDown() override { ffx::SetVulkanDeviceProcAddrForTesting(kept_); }
  ffx::DeviceProcAddr kept_ = nullptr;
};

TEST_F(Resolver, FallsBackToTheCoreNameOfKhrAndExtFunctions) {
  struct Case {
    const char* name;
    ffx::VoidFunction expected;
  };
  const Case cases[] = {
      {"vkCmdKnown", &Known},        // found as asked
      {"vkCmdKnownKHR", &Known},     // found without KHR
      {"vkCmdKnownEXT", &Known},     // found without EXT
      {"vkCmdOtherEXT", &KnownExt},  // the loader's own answer comes first
      {"vkCmdKnownNV", nullptr},     // another suffix is not cut
      {"vkCmdMissingKHR", nullptr},  // neither name known
      {"KHR", nullptr},              // nothing left once cut
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dudovu_z_orovorad::Fsr::DeviceProcAddr(nullptr, c.name), c.expected) << c.name;
    EXPECT_EQ(ffx::DeviceProcAddrOrCore(nullptr, c.name), c.expected) << c.name;
  }
}

TEST(FidelityFx, MessagesBecomeNarrowTextWithQuestionMarks) {
  EXPECT_EQ(ffx::NarrowMessage(L"plain text"), "plain text");
  EXPECT_EQ(ffx::NarrowMessage(L"caf\u00e9 \u4e2d"), "caf? ?");
  EXPECT_EQ(ffx::NarrowMessage(nullptr), "");
}

TEST(FidelityFx, TheExecutableFolderKeepsItsSeparator) {
  const std::string folder = ffx::ExecutableFolder().string();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\') << folder;
}

TEST(FidelityFx, TheUpscaleDispatchHasTheRuntimesSize) {
  // The one description whose size the renderer relies on (432 bytes on 64-bit targets).
  EXPECT_EQ(sizeof(ffx::UpscaleDispatch), 432u);
}

TEST(Ngx, TheAbsentKitAnswersFailuresAndHandsOutNothing) {
  ngx::Kit& kit = ngx::CurrentKit();
  ngx::Parameter* parameters = reinterpret_cast<ngx::Parameter*>(1);
  ngx::Handle* handle = reinterpret_cast<ngx::Handle*>(1);
  const uint32_t results[] = {
      kit.InitWithProjectId(ngx::kProjectId, ngx::kEngineTypeCustom, "0", L".", nullptr, nullptr,
                            nullptr, nullptr, ngx::kApiVersion),
      kit.GetCapabilityParameters(&parameters),
      kit.AllocateParameters(&parameters),
      kit.CreateFeature(nullptr, ngx::kFeatureFrameGeneration, nullptr, &handle),
      kit.EvaluateFeature(nullptr, nullptr, nullptr),
      kit.ReleaseFeature(nullptr),
      kit.Shutdown1(nullptr),
  };
  for (uint32_t r : results) EXPECT_EQ(r >> 20, 0xBADu) << std::hex << r;
  EXPECT_EQ(parameters, nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ngx::ResultText(results[0]), "NVSDK_NGX_Result");
  std::vector<std::string> extensions = {"left over"};
  EXPECT_TRUE(ngx::Failed(ngx::VulkanGetFeatureInstanceExtensionRequirements({}, &extensions)));
  EXPECT_TRUE(extensions.empty());
}

}  // namespace
