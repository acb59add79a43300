#include "sdk/src/graphics/flags.h"

#include "platform/runtime/cvar.h"

// The runtime registers these options in one source file; naming one storage keeps that
// registration linked into every program that reads them through here.
REXCVAR_DECLARE_STRING(dump_shaders);

namespace rex::graphics::flags_internal {
namespace {

thread_local uint64_t registry_queries = 0;

void CountQuery() {
  [[maybe_unused]] static auto* const registration = &FLAGS_dump_shaders_storage_;
  ++registry_queries;
}

}  // namespace

void QueryInto(std::string_view name, bool& value) {
  CountQuery();
  value = rex::cvar::Query<bool>(name);
}

void QueryInto(std::string_view name, int32_t& value) {
  CountQuery();
  value = rex::cvar::Query<int32_t>(name);
}

void QueryInto(std::string_view name, std::string& value) {
  CountQuery();
  value = rex::cvar::Query<std::string>(name);
}

uint64_t ThisThreadRegistryQueries() { return registry_queries; }

}  // namespace rex::graphics::flags_internal
