// The small pieces of the pull-request list: the status chip, the icon
// button of a row's hover platter and the segment picker above the list.
//
//   auto* ci = new Chip("CI", "checkmark", "CI passing", Tint::kGreen);
//   auto* open = new RowIconButton("arrow.up.right.square", "Open on GitHub");
//   auto* picker = new PullRequestSegments(model);   // "To review 3" …
//
// Main thread only.
#ifndef CORVANE_WINDOW_PULL_REQUEST_PARTS_H_
#define CORVANE_WINDOW_PULL_REQUEST_PARTS_H_

#include <QColor>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <optional>
#include <string>

#include "app/Corvane/Window/inspector_texts.h"
#include "app/Corvane/Window/pull_requests_model.h"

namespace corvane::window {

// The colour of a tint on a widget's palette.
QColor PullRequestTint(Tint tint, const QWidget* on);
// A font of the design's size (against a body text of 13).
QFont PullRequestFont(double size, QFont::Weight weight = QFont::Normal, bool mono = false);

class Chip : public QWidget {
  Q_OBJECT

 public:
  // spoken replaces text for assistive technologies.
  Chip(std::string text, std::optional<std::string> symbol, std::optional<std::string> spoken, Tint tint,
       QWidget* parent = nullptr);

  const std::string& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string text_;
  std::optional<std::string> symbol_;
  Tint tint_;
};

// 26 by 22, the symbol in the secondary colour (primary while hovered or
// pressed, faded when disabled) on a faint rounded ground while hovered.
class RowIconButton : public QToolButton {
  Q_OBJECT

 public:
  RowIconButton(std::string symbol, const std::string& label, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(26, 22); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::string symbol_;
  bool hovering_ = false;
};

class PullRequestSegments : public QWidget {
  Q_OBJECT

 public:
  // model must outlive the picker.
  explicit PullRequestSegments(PullRequestsModel* model, QWidget* parent = nullptr);

  // "To review", "Mine", "All open".
  static std::string Title(PullRequestsModel::Segment segment);
  // "To review 3": the segment's total in the answer, 0 without one.
  static std::string Label(PullRequestsModel::Segment segment,
                           const std::optional<corvane::v1::ListPullRequestsResponse>& response);
  QPushButton* button(PullRequestsModel::Segment segment) const { return buttons_[static_cast<int>(segment)]; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Sync();

  PullRequestsModel* model_;
  QPushButton* buttons_[3] = {};
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_PULL_REQUEST_PARTS_H_
