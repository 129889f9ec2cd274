// first_frame: milliseconds from starting a program to the first thing it
// draws in its first top-level window, under an X server without a window
// manager (Xvfb). It takes the window manager's place (SubstructureRedirect
// on the root), so it meets each top-level window in its MapRequest,
// before anything of it is on screen; it watches that window and every
// window inside it (xterm draws in a child) with the Damage extension and
// then maps it. The first damage after a first Expose is the program's own
// drawing: the server's background fill comes before the Expose.
//
//   DISPLAY=:99 first_frame program args...     prints: <ms>
//
// The program then gets SIGTERM and is waited for (SIGKILL after 10 s).
// Exit status 1 when it shows no window or draws nothing within 60 s.
#include <X11/Xlib.h>
#include <X11/extensions/damagewire.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

// libXdamage's calls; its header is not installed with the runtime, and
// these have not changed since the extension's first version.
extern "C" {
typedef XID Damage;
Bool XDamageQueryExtension(Display* dpy, int* event_base, int* error_base);
Damage XDamageCreate(Display* dpy, Drawable drawable, int level);
}

namespace {

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Damage and Expose of w and of every window inside it, now and later.
void Watch(Display* dpy, Window w) {
  XSelectInput(dpy, w, ExposureMask | SubstructureNotifyMask);
  XDamageCreate(dpy, w, XDamageReportRawRectangles);
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy, w, &root_return, &parent, &children, &n) == 0) return;
  for (unsigned i = 0; i < n; ++i) Watch(dpy, children[i]);
  if (children != nullptr) XFree(children);
}

bool redirect_refused = false;
int RefuseHandler(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) redirect_refused = true;
  return 0;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: first_frame program args...\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "first_frame: no X display\n");
    return 1;
  }
  int damage_event = 0;
  int damage_error = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::fprintf(stderr, "first_frame: the X server has no Damage extension\n");
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  XSetErrorHandler(RefuseHandler);
  XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(dpy, False);
  if (redirect_refused) {
    std::fprintf(stderr, "first_frame: another window manager runs on this display\n");
    return 1;
  }

  double start = NowMs();
  pid_t pid = fork();
  if (pid == 0) {
    close(ConnectionNumber(dpy));
    execvp(argv[1], argv + 1);
    _exit(127);
  }

  Window target = 0;
  bool exposed = false;
  double frame = -1;
  while (frame < 0 && NowMs() - start < 60000) {
    if (XPending(dpy) == 0) {
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, 1000);
      if (XPending(dpy) == 0) continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapRequest) {
      Window w = ev.xmaprequest.window;
      if (target == 0) {
        target = w;
        Watch(dpy, w);
      }
      XMapWindow(dpy, w);
    } else if (ev.type == CreateNotify && target != 0 && ev.xcreatewindow.parent != root) {
      Watch(dpy, ev.xcreatewindow.window);
    } else if (ev.type == ConfigureRequest) {
      XConfigureRequestEvent& r = ev.xconfigurerequest;
      XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
      XConfigureWindow(dpy, r.window, static_cast<unsigned>(r.value_mask), &changes);
    } else if (ev.type == Expose) {
      exposed = true;
    } else if (ev.type == damage_event + XDamageNotify && exposed) {
      frame = NowMs() - start;
    }
    XFlush(dpy);
  }
  Stop(pid);
  XCloseDisplay(dpy);
  if (frame < 0) {
    std::fprintf(stderr, "first_frame: %s drew nothing within 60 s\n", argv[1]);
    return 1;
  }
  std::printf("%.1f\n", frame);
  return 0;
}
