// The launcher's embedded resources: the seven fonts (201 to 207) and the stage picture
// (213). The Windows program carries them as RT_RCDATA resources (launcher.rc); on Linux the
// build links the same files in and this table names them.
#include "launcher/app/ui_text.h"

#include "platform/os/program_resource.h"

#if !defined(_WIN32)
extern "C" {
#define LAUNCHER_RESOURCE(id)                          \
  extern const unsigned char launcher_resource_##id[]; \
  extern const unsigned char launcher_resource_##id##_end[];
LAUNCHER_RESOURCE(201)
LAUNCHER_RESOURCE(202)
LAUNCHER_RESOURCE(203)
LAUNCHER_RESOURCE(204)
LAUNCHER_RESOURCE(205)
LAUNCHER_RESOURCE(206)
LAUNCHER_RESOURCE(207)
LAUNCHER_RESOURCE(213)
#undef LAUNCHER_RESOURCE
}
#endif

namespace launcher::ui {

ResourceData LoadResourceData(uint16_t id) {
#if defined(_WIN32)
  const larkmoor::os::MappedBytes found = larkmoor::os::FindProgramResource(id);
  return {found.data, found.size};
#else
  struct Entry {
    uint16_t id;
    const unsigned char* begin;
    const unsigned char* end;
  };
#define LAUNCHER_RESOURCE(id) \
  { id, launcher_resource_##id, launcher_resource_##id##_end }
  static const Entry kTable[] = {LAUNCHER_RESOURCE(201), LAUNCHER_RESOURCE(202),
                                 LAUNCHER_RESOURCE(203), LAUNCHER_RESOURCE(204),
                                 LAUNCHER_RESOURCE(205), LAUNCHER_RESOURCE(206),
                                 LAUNCHER_RESOURCE(207), LAUNCHER_RESOURCE(213)};
#undef LAUNCHER_RESOURCE
  for (const Entry& entry : kTable) {
    if (entry.id == id && entry.end > entry.begin) {
      return {entry.begin, static_cast<size_t>(entry.end - entry.begin)};
    }
  }
  return {};
#endif
}

}  // namespace launcher::ui
