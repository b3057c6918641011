/*
 * Asks the X server about another process's window and acts on it as a separate client. A search
 * walks the window tree below the root, and a window counts only if its process id, title and
 * viewable state all fit; waiting repeats that search until it succeeds or the time is up. The id
 * found is what the close, hide and focus calls take. Those calls need an open display, so a
 * caller checks connected() first, while waiting without one returns nothing at once.
 */
#include "tests/ui/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>
#include <vector>

namespace vandu::ui::testing {

namespace {

std::optional<long> cardinal_property(Display* display, Window window, const char* name) {
  // True means look up and do not create: a name that no client has interned gives None, so no
  // window can carry the property.
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) {
    return std::nullopt;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    // Xlib hands out format 32 items as C longs, which are 8 bytes where long has 64 bits, so the
    // cast has to be to long.
    value = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return value;
}

std::optional<std::string> window_title(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) {
    return std::nullopt;
  }
  std::string title(name);
  XFree(name);
  return title;
}

// Depth first, each window ahead of its children; the parent passed in is not added itself.
void collect_windows(Display* display, Window parent, std::vector<Window>& into) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
    return;
  }
  for (unsigned int i = 0; i < count; ++i) {
    into.push_back(children[i]);
    collect_windows(display, children[i], into);
  }
  if (children != nullptr) {
    XFree(children);
  }
}

}  // namespace

X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) {}

X11Probe::~X11Probe() {
  if (display_ != nullptr) {
    XCloseDisplay(display_);
  }
}

std::optional<WindowFacts> X11Probe::find_window(pid_t pid, const std::string& title) {
  std::vector<Window> windows;
  collect_windows(display_, DefaultRootWindow(display_), windows);
  for (Window window : windows) {
    // A missing property or title is an empty optional, which differs from any value, so such
    // windows are skipped too.
    if (cardinal_property(display_, window, "_NET_WM_PID") != pid ||
        window_title(display_, window) != title) {
      continue;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    WindowFacts facts;
    facts.id = window;
    facts.width = attributes.width;
    facts.height = attributes.height;
    XSizeHints hints;
    long supplied = 0;
    // Without PMinSize the hints state no minimum, and both optionals stay empty.
    if (XGetWMNormalHints(display_, window, &hints, &supplied) != 0 &&
        (hints.flags & PMinSize) != 0) {
      facts.min_width = hints.min_width;
      facts.min_height = hints.min_height;
    }
    return facts;
  }
  return std::nullopt;
}

std::optional<WindowFacts> X11Probe::wait_for_window(pid_t pid, const std::string& title,
                                                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (display_ != nullptr) {
    XSync(display_, False);
    if (auto facts = find_window(pid, title)) {
      return facts;
    }
    // Checked after a search, so even a limit of zero gets one look.
    if (std::chrono::steady_clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

void X11Probe::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void X11Probe::hide_and_unfocus(unsigned long window) {
  XUnmapWindow(display_, window);
  XSetInputFocus(display_, None, RevertToNone, CurrentTime);
  // Waits until the server has handled both requests, so that a following query sees their effect.
  XSync(display_, False);
}

bool X11Probe::shown_and_focused(unsigned long window) {
  XSync(display_, False);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return false;
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus == window;
}

}  // namespace vandu::ui::testing
