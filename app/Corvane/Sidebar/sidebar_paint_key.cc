/*
 * Serialises the look of one sidebar item by writing fields in a fixed order through a KeyWriter,
 * whose buffer is copied out at the end. Each key begins with size, pixel ratio, palette, view
 * state and connection, and then a header, session or workspace branch adds its own fields.
 * Colours, marks and trailing text come from the SidebarRow helpers, so the key follows their
 * rules. Whatever an item newly draws must be added here as well, or a kept painting would be
 * reused after it changed.
 */
#include "app/Corvane/Sidebar/sidebar_paint_key.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Corvane/Sidebar/sidebar_row.h"
#include "app/Corvane/Sidebar/sidebar_summary.h"

namespace corvane::sidebar {

namespace {

// Appends fields with lengths before texts, so two keys are equal only
// when their fields are.
class KeyWriter {
 public:
  // Most keys fit: one allocation instead of a growth at every few fields.
  // Written into a plain string, whose appends are cheaper than
  // QByteArray's, and copied out once.
  KeyWriter() { bytes_.reserve(256); }

  // Every number, flag and enum takes eight bytes in the machine's own byte order, so keys are for
  // comparing in memory and not for storing or sending.
  void Int(int64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  // The length keeps neighbouring texts apart: "ab" then "c" writes 2ab1c, while "a" then "bc"
  // writes 1a2bc.
  void Text(std::string_view s) {
    Int(static_cast<int64_t>(s.size()));
    bytes_.append(s.data(), s.size());
  }
  // The length counts UTF-16 units, not bytes, so the append multiplies it by the size of a QChar.
  void Text(const QString& s) {
    Int(s.size());
    bytes_.append(reinterpret_cast<const char*>(s.constData()), static_cast<size_t>(s.size()) * sizeof(QChar));
  }
  // None writes a single 0 and an empty text writes 1 followed by length 0, so the two differ.
  void Maybe(const std::optional<std::string>& s) {
    Int(s.has_value());
    if (s) Text(*s);
  }
  void Dot(const corvane::state::DotStyle& style) {
    Int(style.filled);
    Int(static_cast<int>(style.color));
  }
  // The leading count marks where a list ends, which matters because three lists are written back
  // to back for a workspace row.
  void Marks(const std::vector<SidebarRow::Mark>& marks) {
    Int(static_cast<int64_t>(marks.size()));
    for (const SidebarRow::Mark& m : marks) {
      Text(m.text);
      Int(static_cast<int>(m.color));
      Int(m.gap);
    }
  }
  QByteArray Take() const { return QByteArray(bytes_.data(), static_cast<qsizetype>(bytes_.size())); }

 private:
  std::string bytes_;
};

}  // namespace

QByteArray SidebarPaintKey(const SidebarItemModel& model, const QStyleOptionViewItem& option, const QModelIndex& index,
                           double device_pixel_ratio, TimePoint now) {
  KeyWriter k;
  k.Int(option.rect.width());
  k.Int(option.rect.height());
  // Kept to thousandths, so 1.25 becomes 1250 and smaller differences do not change the key.
  k.Int(static_cast<int64_t>(device_pixel_ratio * 1000));
  k.Int(option.palette.cacheKey());
  k.Int(option.palette.currentColorGroup());
  // Only these state bits are kept; a change in another bit leaves the key as it was.
  const int kStates = QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus |
                      QStyle::State_Enabled | QStyle::State_Active;
  k.Int(static_cast<int>(option.state) & kStates);
  const bool connected = model.connected();
  k.Int(connected);

  if (const Section* section = model.SectionAt(index)) {
    // Dereferenced without a check, so the model has to hold a header for each index that
    // SectionAt answers.
    const SidebarItemModel::Header& header = *model.HeaderAt(index);
    k.Int('H');
    k.Int(static_cast<int>(section->kind.kind));
    k.Text(section->title);
    const Hoisted& h = section->hoisted;
    k.Int(h.waiting);
    k.Int(h.attention);
    k.Int(h.pinned);
    k.Int(static_cast<int>(h.severity));
    k.Int(static_cast<int>(h.status));
    k.Int(section->collapsed);
    k.Int(header.rows);
    k.Int(header.first);
    k.Int(header.known);
    k.Maybe(header.reviews);
    k.Int(header.summary.has_value());
    if (header.summary) {
      k.Text(header.summary->text);
      k.Int(header.summary->active);
      k.Int(static_cast<int>(header.summary->severity));
      k.Int(static_cast<int>(header.summary->status));
    }
    return k.Take();
  }
  const Row* row = model.RowAt(index);
  // An index that is neither a header nor a row gets a key of the shared leading fields only.
  if (row == nullptr) return k.Take();
  k.Text(index.data(Qt::DisplayRole).toString());
  k.Int(static_cast<int>(row->severity));
  k.Int(static_cast<int>(row->status));
  if (model.IsSession(index)) {
    k.Int('S');
    // The note stands in for the session's exit code and end reason, so a change in them matters
    // only when it changes the wording.
    k.Maybe(row->session ? SessionNote(*row->session) : std::nullopt);
    return k.Take();
  }
  k.Int('W');
  k.Int(!row->children.empty());
  // Only whether sessions are folded is written here; their number enters through the detail text
  // below.
  k.Int(row->folded_sessions == 0);
  k.Int(static_cast<int>(SidebarRow::BranchColor(row->pr)));
  const std::optional<MarkColor> ci = row->pr ? SidebarRow::CiColor(row->pr->ci) : std::nullopt;
  // A missing CI colour still writes a field, so the ones after it keep their positions.
  k.Int(ci ? static_cast<int>(*ci) : -1);
  // The clock reaches the key only through the trailing element, so time passing changes the key
  // just when that element changes.
  const SidebarRow::Trailing t = SidebarRow::TrailingOf(*row, model.SlotOf(row->id), model.show_slots(), connected, now);
  k.Int(static_cast<int>(t.kind));
  k.Text(t.text);
  k.Int(static_cast<int>(t.color));
  k.Int(t.dot.has_value());
  if (t.dot) {
    k.Dot(t.dot->style);
    k.Int(t.dot->halo);
  }
  k.Int(SidebarRow::HasDetail(*row));
  if (SidebarRow::HasDetail(*row)) {
    k.Text(SidebarRow::DetailText(*row));
    // Which of these shows depends on the width, already in the key.
    k.Marks(SidebarRow::Marks(*row, true, true));
    k.Marks(SidebarRow::Marks(*row, true, false));
    k.Marks(SidebarRow::Marks(*row, false, false));
  }
  return k.Take();
}

}  // namespace corvane::sidebar
