// Compiled into every test program of a sanitizer build: the sanitizers' default options name
// the suppression files beside this one, which list only the system's libraries (Mesa's
// software Vulkan driver and LLVM, the Vulkan loader, the X11 client), never this project's
// code.

#include <dlfcn.h>

extern "C" const char* __lsan_default_options() {
  return "suppressions=" LARKMOOR_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

extern "C" const char* __tsan_default_options() {
  return "suppressions=" LARKMOOR_SANITIZER_DIR "/tsan.supp:halt_on_error=1";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }

namespace {

// The Vulkan loader unloads the software driver when its last instance goes, before the leak
// check at exit, which then cannot name the driver's frames for its suppression. A reference
// that is never dropped keeps the driver mapped to the end.
struct KeepSoftwareDriverLoaded {
  KeepSoftwareDriverLoaded() { dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE); }
} keep_software_driver_loaded;

}  // namespace
