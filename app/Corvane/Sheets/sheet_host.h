// SheetHost: shows one sheet at a time on the main window, as a
// window-modal dialog, and reports when it has gone. Every sheet of the
// main window goes through it; the window decides what to do with a sheet
// asked for while another is up, the host only refuses.
//
//   SheetHost host(main_window);
//   host.Present([] { /* gone */ }, [&](SheetHost::Close close) {
//     auto* sheet = new NewWorkspaceSheet(model);
//     QObject::connect(sheet, &NewWorkspaceSheet::Cancelled, close);
//     return sheet;
//   });
//
// A sheet ends only through the close action handed to its builder (the
// dialog's own Escape and close button use it too). A close action ends
// its own sheet once and does nothing for any later one; the host is free
// again before when_closed runs, so when_closed may present the next sheet
// at once. The dialog takes the size its content asks for and follows it.
//
// Main thread only. The host does not own the window; close actions kept
// past the host's life do nothing.
#ifndef CORVANE_SHEETS_SHEET_HOST_H_
#define CORVANE_SHEETS_SHEET_HOST_H_

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace corvane::sheets {

class SheetHost : public QObject {
 public:
  using Close = std::function<void()>;
  // Makes the sheet's content; the dialog takes ownership of it.
  using Builder = std::function<QWidget*(Close close)>;

  explicit SheetHost(QWidget* window, QObject* parent = nullptr) : QObject(parent), window_(window) {}

  // Shows the builder's content as a sheet and returns true; false, without
  // calling the builder, while a sheet is up or once the window is gone
  // (when_closed never runs then). when_closed (may be null) runs after
  // the sheet has ended.
  bool Present(std::function<void()> when_closed, const Builder& build);

  // The dialog up now, none when the host is free.
  QDialog* sheet() const { return sheet_; }
  bool busy() const { return sheet_ != nullptr; }

 private:
  QPointer<QWidget> window_;
  QPointer<QDialog> sheet_;
};

}  // namespace corvane::sheets

#endif  // CORVANE_SHEETS_SHEET_HOST_H_
