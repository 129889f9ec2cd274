// The X side of bench/page_bench.sh: types into another program's window
// the way a keyboard does (XTest) and times each key to the first drawing
// in that window that follows it (XDamage), for a terminal showing `cat`
// with echo off: the echo is the only drawing a key causes.
//
//   x11_key_echo TITLE N     the top-level window named TITLE, N keys
//
// Waits for the window to be mapped and to settle (no drawing for 1 s),
// then sends one key at a time, 25 ms after the last one's echo. Prints
// p50 and p99 in ms; exit status 1 when the window or an echo never comes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "x11_key_echo: %s\n", what);
  std::exit(1);
}

bool Named(Display* dpy, Window w, const char* title) {
  char* name = nullptr;
  bool match = XFetchName(dpy, w, &name) && name && std::strcmp(name, title) == 0;
  if (name) XFree(name);
  return match;
}

// The mapped child of the root named title, or 0.
Window Find(Display* dpy, const char* title) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && Named(dpy, children[i], title))
        found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

// A damage object on w and on every window under it.
void Watch(Display* dpy, Window w, std::vector<Damage>* damages) {
  damages->push_back(XDamageCreate(dpy, w, XDamageReportNonEmpty));
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) Watch(dpy, children[i], damages);
  }
  if (children) XFree(children);
}

// The next event, or false after timeout_ms without one.
bool Next(Display* dpy, XEvent* event, int timeout_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!XPending(dpy)) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, left);
  }
  XNextEvent(dpy, event);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11_key_echo TITLE N\n");
    return 2;
  }
  const char* title = argv[1];
  int keys = std::max(1, std::atoi(argv[2]));
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) Die("no display");
  int damage_event, damage_error, xtest_event, xtest_error, major, minor;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) Die("no DAMAGE extension");
  if (!XTestQueryExtension(dpy, &xtest_event, &xtest_error, &major, &minor)) Die("no XTEST extension");

  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  Window win = Find(dpy, title);
  XEvent event;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!win) {
    if (Clock::now() > deadline) Die("the window never came");
    if (Next(dpy, &event, 1000) && event.type == MapNotify && Named(dpy, event.xmap.window, title))
      win = event.xmap.window;
  }
  std::vector<Damage> damages;
  Watch(dpy, win, &damages);
  // Settled: a second without drawing.
  deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (Clock::now() > deadline) Die("the window never stopped drawing");
    if (!Next(dpy, &event, 1000)) break;
    if (event.type == damage_event + XDamageNotify) XDamageSubtract(dpy, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
  }
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);

  std::vector<double> ms;
  for (int k = 0; k < keys; ++k) {
    for (Damage d : damages) XDamageSubtract(dpy, d, None, None);
    XSync(dpy, False);
    while (XPending(dpy)) XNextEvent(dpy, &event);
    std::string letter(1, static_cast<char>('a' + k % 26));
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(letter.c_str()));
    auto sent = Clock::now();
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    for (;;) {
      if (!Next(dpy, &event, 5000)) Die("an echo never came");
      if (event.type == damage_event + XDamageNotify) break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    // The echo's other drawing, if any, lands in the gap.
    auto gap = Clock::now() + std::chrono::milliseconds(25);
    while (Clock::now() < gap) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(gap - Clock::now()).count());
      if (Next(dpy, &event, std::max(left, 1)) && event.type == damage_event + XDamageNotify) continue;
    }
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  std::printf("%s key-to-screen over %d keys: p50 %.2f ms, p99 %.2f ms\n", title, keys, at(0.5), at(0.99));
  XCloseDisplay(dpy);
  return 0;
}
