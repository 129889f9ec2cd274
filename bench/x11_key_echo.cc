// The X side of bench/page_bench.sh: types into another program's window
// the way a keyboard does (XTest) and times each key to the drawing of its
// echo in that window (XDamage), for a terminal showing `cat` with echo
// off and its cursor hidden: the echo is the only drawing a key causes
// there.
//
//   x11_key_echo TITLE N              N keys into the top-level window
//                                     named TITLE; any drawing in it is
//                                     the echo
//   x11_key_echo TITLE S X,Y,W,H B    keys for S seconds; the echo is a
//                                     drawing that changes the pixels of
//                                     the window's area X,Y,W,H (the pane
//                                     that runs `cat`), whatever else
//                                     draws beside it; figures for every
//                                     block of B seconds as well
//
// Waits for the window to be mapped and, without an area, to settle (no
// drawing for 1 s), then sends one key at a time, 25 ms after the last
// one's echo. Prints p50, p99 and the longest in ms, and with an area how
// often the rest of the window was drawn (a burst of drawing 2 ms apart
// or closer counts once); exit status 1 when the window never comes or an
// echo does not come within 5 s of its key.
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
#include <map>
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

// A damage object on w and on every window under it, each with where its
// window lies in top (raw rectangles come in the damaged window's own
// coordinates).
void Watch(Display* dpy, Window top, Window w, int mode, std::map<Damage, XPoint>* damages) {
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(dpy, w, top, 0, 0, &x, &y, &child);
  (*damages)[XDamageCreate(dpy, w, mode)] = XPoint{static_cast<short>(x), static_cast<short>(y)};
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) Watch(dpy, top, children[i], mode, damages);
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double p50, p99, max;
};

Figures Of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
  return {at(0.5), at(0.99), ms.back()};
}

XRectangle Intersect(const XRectangle& a, const XRectangle& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return XRectangle{0, 0, 0, 0};
  return XRectangle{static_cast<short>(x0), static_cast<short>(y0), static_cast<unsigned short>(x1 - x0),
                    static_cast<unsigned short>(y1 - y0)};
}

// The pixels of an area of a window, to tell a change.
class Pixels {
 public:
  Pixels(Display* dpy, Window w, XRectangle area) : dpy_(dpy), w_(w), area_(area) {}
  ~Pixels() {
    if (shot_) XDestroyImage(shot_);
  }
  void Take() {
    if (shot_) XDestroyImage(shot_);
    shot_ = XGetImage(dpy_, w_, area_.x, area_.y, area_.width, area_.height, AllPlanes, ZPixmap);
    if (!shot_) Die("could not read the window's pixels");
  }
  // Whether part (within the area) differs from the last Take.
  bool Changed(const XRectangle& part) {
    XImage* now = XGetImage(dpy_, w_, part.x, part.y, part.width, part.height, AllPlanes, ZPixmap);
    if (!now) return false;
    bool changed = false;
    for (int y = 0; y < part.height && !changed; ++y) {
      for (int x = 0; x < part.width && !changed; ++x) {
        changed = XGetPixel(now, x, y) != XGetPixel(shot_, part.x - area_.x + x, part.y - area_.y + y);
      }
    }
    XDestroyImage(now);
    return changed;
  }

 private:
  Display* dpy_;
  Window w_;
  XRectangle area_;
  XImage* shot_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: x11_key_echo TITLE N | TITLE SECONDS X,Y,W,H BLOCK_SECONDS\n");
    return 2;
  }
  const char* title = argv[1];
  const bool timed = argc == 5;
  int keys = timed ? 0 : std::max(1, std::atoi(argv[2]));
  double seconds = timed ? std::atof(argv[2]) : 0;
  double block_seconds = timed ? std::max(0.5, std::atof(argv[4])) : 0;
  XRectangle area{0, 0, 0, 0};
  if (timed) {
    int x, y, w, h;
    if (std::sscanf(argv[3], "%d,%d,%d,%d", &x, &y, &w, &h) != 4 || w <= 0 || h <= 0) Die("bad area");
    area = XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                      static_cast<unsigned short>(h)};
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) Die("no display");
  int damage_event, damage_error, xtest_event, xtest_error, major, minor;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) Die("no DAMAGE extension");
  if (!XTestQueryExtension(dpy, &xtest_event, &xtest_error, &major, &minor)) Die("no XTEST extension");
  const int damage_notify = damage_event + XDamageNotify;

  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  Window win = Find(dpy, title);
  XEvent event;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!win) {
    if (Clock::now() > deadline) Die("the window never came");
    if (Next(dpy, &event, 1000) && event.type == MapNotify && Named(dpy, event.xmap.window, title))
      win = event.xmap.window;
  }
  std::map<Damage, XPoint> damages;
  Watch(dpy, win, win, timed ? XDamageReportRawRectangles : XDamageReportNonEmpty, &damages);
  // Settled: a second without drawing (beside a busy pane, the area is
  // what counts).
  deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (Clock::now() > deadline) Die("the window never stopped drawing");
    if (timed) {
      Pixels pixels(dpy, win, area);
      pixels.Take();
      auto second = Clock::now() + std::chrono::seconds(1);
      while (Clock::now() < second) Next(dpy, &event, 10);
      if (!pixels.Changed(area)) break;
      continue;
    }
    if (!Next(dpy, &event, 1000)) break;
    if (event.type == damage_notify) XDamageSubtract(dpy, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
  }
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);

  Pixels pixels(dpy, win, area);
  // Drawing outside the area, for how often the rest is redrawn.
  std::vector<Clock::time_point> others;
  Clock::time_point last_other;
  auto other = [&](Clock::time_point at) {
    if (others.empty() || at - last_other > std::chrono::milliseconds(2)) others.push_back(at);
    last_other = at;
  };
  // Whether a damage event shows the echo.
  auto echo = [&](const XEvent& e) {
    if (e.type != damage_notify) return false;
    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
    if (!timed) return true;
    XPoint at = damages[d.damage];
    XRectangle drawn{static_cast<short>(d.area.x + at.x), static_cast<short>(d.area.y + at.y), d.area.width,
                     d.area.height};
    XRectangle part = Intersect(drawn, area);
    if (part.width == 0) {
      other(Clock::now());
      return false;
    }
    return pixels.Changed(part);
  };

  std::vector<double> ms;
  std::vector<Clock::time_point> when;
  auto start = Clock::now();
  for (int k = 0; timed ? Ms(Clock::now() - start) < seconds * 1000 : k < keys; ++k) {
    if (!timed) {
      for (const auto& [d, at] : damages) XDamageSubtract(dpy, d, None, None);
    }
    XSync(dpy, False);
    if (timed) pixels.Take();
    while (XPending(dpy)) {
      XNextEvent(dpy, &event);
      if (event.type == damage_notify) other(Clock::now());
    }
    std::string letter(1, static_cast<char>('a' + k % 26));
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(letter.c_str()));
    auto sent = Clock::now();
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    // 5 s from the key, not from the last event: a busy neighbour's
    // drawing never falls silent.
    auto deadline = sent + std::chrono::seconds(5);
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || !Next(dpy, &event, left)) Die("an echo never came");
      auto at = Clock::now();
      if (echo(event)) {
        ms.push_back(Ms(at - sent));
        when.push_back(sent);
        break;
      }
    }
    // The echo's other drawing, if any, lands in the gap.
    auto gap = Clock::now() + std::chrono::milliseconds(25);
    while (Clock::now() < gap) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(gap - Clock::now()).count());
      if (Next(dpy, &event, std::max(left, 1))) echo(event);
    }
  }
  auto end = Clock::now();
  Figures all = Of(ms);
  if (!timed) {
    std::printf("%s key-to-screen over %zu keys: p50 %.2f ms, p99 %.2f ms\n", title, ms.size(), all.p50, all.p99);
    XCloseDisplay(dpy);
    return 0;
  }
  auto rate = [&](Clock::time_point from, Clock::time_point to) {
    size_t n = static_cast<size_t>(std::count_if(others.begin(), others.end(), [&](auto t) { return t >= from && t < to; }));
    return static_cast<double>(n) * 1000 / std::max(1.0, Ms(to - from));
  };
  std::printf("%s key-to-screen over %zu keys in %.0f s: p50 %.2f ms, p99 %.2f ms, max %.2f ms; rest redrawn %.0f/s\n",
              title, ms.size(), Ms(end - start) / 1000, all.p50, all.p99, all.max, rate(start, end));
  std::printf("  blocks of %.0f s:", block_seconds);
  auto block = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(block_seconds));
  double worst_p50 = 0, worst_p99 = 0;
  for (auto from = start; from < end; from += block) {
    std::vector<double> in;
    for (size_t i = 0; i < ms.size(); ++i) {
      if (when[i] >= from && when[i] < from + block) in.push_back(ms[i]);
    }
    // A short last block has too few keys for a p99.
    if (in.size() < 20) continue;
    Figures f = Of(in);
    worst_p50 = std::max(worst_p50, f.p50);
    worst_p99 = std::max(worst_p99, f.p99);
    std::printf(" %.2f/%.2f/%.0f", f.p50, f.p99, rate(from, std::min(end, from + block)));
  }
  std::printf(" (p50/p99 ms/redraws per s)\n  worst block: p50 %.2f ms, p99 %.2f ms\n", worst_p50, worst_p99);
  XCloseDisplay(dpy);
  return 0;
}
