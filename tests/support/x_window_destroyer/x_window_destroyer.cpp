// Another X client that takes a window away: it looks on the screen of $DISPLAY for the mapped
// windows whose name (WM_NAME) is the first argument (also the unmapped ones, hidden by their
// program, with the second argument "--hidden-too"), destroys each with XDestroyWindow and
// prints their ids. It looks again for up to 20 s while there is none. Exit code 0 when one was
// destroyed, 1 when none was found, 2 without a screen or a name.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// A window may go while the tree is walked; its errors are no reason to stop.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

bool HasName(Display* display, Window window, const std::string& name) {
  XTextProperty text{};
  if (!XGetWMName(display, window, &text) || !text.value) return false;
  const bool same = text.format == 8 &&
                    std::string(reinterpret_cast<const char*>(text.value), text.nitems) == name;
  XFree(text.value);
  return same;
}

void Find(Display* display, Window window, const std::string& name, bool hidden_too,
          std::vector<Window>& found) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) &&
      (attributes.map_state == IsViewable || hidden_too) && HasName(display, window, name)) {
    found.push_back(window);
    return;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) Find(display, children[i], name, hidden_too, found);
  if (children) XFree(children);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <window name> [--hidden-too]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X screen\n");
    return 2;
  }
  XSetErrorHandler(&IgnoreError);
  const std::string name = argv[1];
  const bool hidden_too = argc > 2 && std::string(argv[2]) == "--hidden-too";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<Window> found;
  for (;;) {
    Find(display, DefaultRootWindow(display), name, hidden_too, found);
    if (!found.empty() || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (Window window : found) {
    XDestroyWindow(display, window);
    std::printf("0x%lx\n", window);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return found.empty() ? 1 : 0;
}
