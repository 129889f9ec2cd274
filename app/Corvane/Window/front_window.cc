#include "app/Corvane/Window/front_window.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace corvane::window {

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// On X11, a window left on another desktop is moved to the one the user
// is on (EWMH _NET_WM_DESKTOP), where the command was given; elsewhere
// the window manager decides.
void BringToCurrentDesktop(QWidget* window) {
  // Only Qt's xcb platform: the offscreen one answers as X11 without a
  // connection.
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->windowHandle()) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c == nullptr) return;
  const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t current_atom = Atom(c, "_NET_CURRENT_DESKTOP");
  const xcb_atom_t desktop_atom = Atom(c, "_NET_WM_DESKTOP");
  if (screen == nullptr || current_atom == XCB_ATOM_NONE || desktop_atom == XCB_ATOM_NONE) return;
  auto read = [c](xcb_window_t w, xcb_atom_t atom) -> std::optional<uint32_t> {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, XCB_ATOM_CARDINAL, 0, 1), nullptr), &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
  };
  const std::optional<uint32_t> current = read(screen->root, current_atom);
  const std::optional<uint32_t> on = read(id, desktop_atom);
  // 0xFFFFFFFF: on every desktop.
  if (!current || !on || *on == *current || *on == 0xFFFFFFFF) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = desktop_atom;
  message.data.data32[0] = *current;
  message.data.data32[1] = 1;  // from an application
  xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
}

// A window placed before the window manager framed it was centred
// without its frame: once the frame is known (its first exposure), it is
// placed again, unless it has been moved meanwhile.
class CentreWhenFramed : public QObject {
 public:
  CentreWhenFramed(QWidget* window, QPoint placed) : window_(window), placed_(placed) {
    window_->winId();
    window_->windowHandle()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Expose || !window_->isVisible()) return false;
    QWindow* handle = window_->windowHandle();
    if (watched != handle || handle->frameMargins().isNull()) return false;
    handle->removeEventFilter(this);
    if (window_->geometry().topLeft() == placed_) CentreOnScreen(window_);
    deleteLater();
    return false;
  }

 private:
  QWidget* window_;
  QPoint placed_;
};

}  // namespace

void CentreOnScreen(QWidget* window) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QMargins margins = window->windowHandle() != nullptr ? window->windowHandle()->frameMargins() : QMargins();
  QRect frame(QPoint(0, 0), window->size().grownBy(margins));
  frame.moveCenter(screen->availableGeometry().center());
  // The client's own place: Qt's guess of a frame it does not know yet
  // puts a frame-inclusive position a title bar off.
  const QRect client(frame.topLeft() + QPoint(margins.left(), margins.top()), window->size());
  window->setGeometry(client);
  // Where the platform put it, to tell a later move by the user.
  if (margins.isNull() && window->isWindow()) (new CentreWhenFramed(window, window->geometry().topLeft()))->setParent(window);
}

void ShowInFront(QWidget* window) {
  // show() alone leaves an iconic window iconic.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  if (window->isVisible()) BringToCurrentDesktop(window);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace corvane::window
