/*
 * Answers the two extension queries and the absent kit's calls with failure codes, and empties the
 * caller's list or output pointer so that no stale value outlives a failed call. CurrentKit
 * chooses at each call between the kit held in a process-wide atomic and a static absent kit. The
 * extension queries do not pass through that choice, so setting a test kit leaves them unchanged.
 */
#include "platform/vendor/ngx.h"

#include <atomic>

namespace larkmoor::vendor::ngx {

uint32_t VulkanGetFeatureInstanceExtensionRequirements(const FeatureDiscoveryInfo&,
                                                       std::vector<std::string>* extensions) {
  if (extensions) extensions->clear();
  return kResultNotInitialized;
}

uint32_t VulkanGetFeatureDeviceExtensionRequirements(void*, void*, const FeatureDiscoveryInfo&,
                                                     std::vector<std::string>* extensions) {
  if (extensions) extensions->clear();
  return kResultNotInitialized;
}

std::string ResultText(uint32_t result) {
  (void)result;  // the absent kit has no texts
  return "NVSDK_NGX_Result";
}

namespace {

// The kit of a machine without NGX: nothing initialises, nothing is handed out.
class AbsentKit final : public Kit {
 public:
  uint32_t InitWithProjectId(const char*, uint32_t, const char*, const wchar_t*, void*, void*,
                             void*, const FeatureCommonInfo*, uint32_t) override {
    // Shifted right by 20 bits, 0xBAD00001 gives 0xBAD, so Failed() is true for it.
    return kResultFeatureNotSupported;
  }
  uint32_t GetCapabilityParameters(Parameter** parameters) override {
    if (parameters) *parameters = nullptr;
    return kResultNotInitialized;
  }
  uint32_t AllocateParameters(Parameter** parameters) override {
    if (parameters) *parameters = nullptr;
    return kResultNotInitialized;
  }
  uint32_t DestroyParameters(Parameter*) override { return kResultNotInitialized; }
  uint32_t CreateFeature(void*, uint32_t, Parameter*, Handle** handle) override {
    if (handle) *handle = nullptr;
    return kResultNotInitialized;
  }
  uint32_t EvaluateFeature(void*, const Handle*, const Parameter*) override {
    return kResultNotInitialized;
  }
  uint32_t ReleaseFeature(Handle*) override { return kResultNotInitialized; }
  uint32_t Shutdown1(void*) override { return kResultNotInitialized; }
};

std::atomic<Kit*>& TestKit() {
  static std::atomic<Kit*> kit{nullptr};
  return kit;
}

}  // namespace

// The stored kit is not owned here: it must outlive its use, and a reference taken before
// SetKitForTesting still means the earlier kit.
Kit& CurrentKit() {
  static AbsentKit absent;
  Kit* kit = TestKit().load();
  return kit ? *kit : absent;
}

void SetKitForTesting(Kit* kit) { TestKit().store(kit); }

}  // namespace larkmoor::vendor::ngx
