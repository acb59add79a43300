#include "platform/vendor/ngx.h"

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

}  // namespace larkmoor::vendor::ngx
