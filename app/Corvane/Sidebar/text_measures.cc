#include "app/Corvane/Sidebar/text_measures.h"

#include <memory>
#include <vector>

namespace corvane::sidebar {

TextMeasures::TextMeasures(const QFont& font) : font_(font), metrics_(font) {}

std::shared_ptr<TextMeasures> TextMeasures::Of(const QFont& font) {
  // Few fonts: the list's and the handful derived from it.
  static std::vector<std::shared_ptr<TextMeasures>> kept;
  for (const auto& m : kept) {
    if (m->font_ == font) return m;
  }
  if (kept.size() >= 16) kept.clear();
  kept.push_back(std::make_shared<TextMeasures>(font));
  return kept.back();
}

int TextMeasures::Advance(const QString& text) {
  if (auto it = advances_.constFind(text); it != advances_.constEnd()) return *it;
  if (advances_.size() >= kMaxKept) advances_.clear();
  const int w = metrics_.horizontalAdvance(text);
  advances_.insert(text, w);
  return w;
}

QString TextMeasures::Elided(const QString& text, int width) {
  const QPair<QString, int> key(text, width);
  if (auto it = elided_.constFind(key); it != elided_.constEnd()) return *it;
  if (elided_.size() >= kMaxKept) elided_.clear();
  QString shown = metrics_.elidedText(text, Qt::ElideRight, width);
  elided_.insert(key, shown);
  return shown;
}

}  // namespace corvane::sidebar
