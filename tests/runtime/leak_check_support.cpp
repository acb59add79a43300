// Leak checking under AddressSanitizer: the system libraries SDL loads (D-Bus, X11 and its
// XCB and input-method helpers) keep buffers until process exit, after the leak check ran.
// Those are the system's, not ours; every other leak still fails the test.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libX11.so\nleak:libxcb\nleak:libXi.so\nleak:libXext.so\n";
}
