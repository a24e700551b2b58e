#include "ui/list_box.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include <functional>
#include "ui/ansi_text.h"

namespace varnel::posix::ui {

// The items' texts as the program gave them; Qt asks only for the rows it shows.
class ListBoxModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount({})) return {};
    return AnsiToQString(items_[static_cast<std::size_t>(index.row())]);
  }

  const std::string& Item(int row) const { return items_[static_cast<std::size_t>(row)]; }
  int count() const { return static_cast<int>(items_.size()); }

  void Insert(int row, std::string_view text) {
    beginInsertRows({}, row, row);
    items_.insert(items_.begin() + row, std::string(text));
    endInsertRows();
  }
  void Remove(int row) {
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
  }
  void Clear() {
    beginResetModel();
    items_.clear();
    endResetModel();
  }

 private:
  std::deque<std::string> items_;
};

namespace {

std::string_view TextParameter(LPARAM lParam) {
  return lParam != 0 ? std::string_view(reinterpret_cast<const char*>(lParam)) : std::string_view();
}

// Draws a row's text with its tabs at the list's tab stops (LBS_USETABSTOPS),
// as columns; the row is as wide as its widest text so far, for the
// horizontal scroll bar.
class TabStopDelegate : public QStyledItemDelegate {
 public:
  // `toPixels` turns dialog units into pixels with the dialog's font; it is
  // asked once the control is in its dialog.
  TabStopDelegate(bool expandTabs, std::function<int(int)> toPixels, QObject* parent)
      : QStyledItemDelegate(parent), expandTabs_(expandTabs), toPixels_(std::move(toPixels)) {}

  void SetStops(std::vector<int> units) {
    units_ = std::move(units);
    stops_.clear();
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    painter->save();
    painter->setPen(item.palette.color(QPalette::Normal, (item.state & QStyle::State_Selected)
                                                             ? QPalette::HighlightedText
                                                             : QPalette::Text));
    const QFontMetrics metrics(item.font);
    const QRect& row = item.rect;
    const QPoint topLeft(row.left() + kMargin, row.top() + (row.height() - metrics.height()) / 2);
    const ShapedRow& shaped = Shaped(text, item.font);
    int x = 0;
    for (std::size_t i = 0; i < shaped.columns.size(); ++i) {
      painter->drawStaticText(topLeft + QPoint(x, 0), shaped.columns[i]);
      x = NextStop(x + shaped.widths[i], metrics);
    }
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(widest_, QFontMetrics(option.font).height() + 2);
  }

  // Widens the rows for a text that is wider than any before. Only a text
  // longer than any before is measured: measuring every row added would cost
  // more than drawing the few on screen.
  void Measure(std::string_view text, const QFont& font) {
    if (static_cast<qsizetype>(text.size()) <= longest_) return;
    longest_ = static_cast<qsizetype>(text.size());
    const QFontMetrics metrics(font);
    int x = 0;
    int end = 0;
    for (const QString& column : Columns(AnsiToQString(text))) {
      end = x + metrics.horizontalAdvance(column);
      x = NextStop(end, metrics);
    }
    widest_ = std::max(widest_, end + 2 * kMargin);
  }

 private:
  static constexpr int kMargin = 2;

  // A row's columns laid out once: a stream scrolls the same rows up the
  // view many times, and laying text out costs far more than drawing it.
  struct ShapedRow {
    std::vector<QStaticText> columns;
    std::vector<int> widths;
  };
  static constexpr qsizetype kShapedRowsKept = 512;

  const ShapedRow& Shaped(const QString& text, const QFont& font) const {
    if (font != shapedFont_ || shaped_.size() >= kShapedRowsKept) {
      shaped_.clear();
      shapedFont_ = font;
    }
    if (auto found = shaped_.constFind(text); found != shaped_.constEnd()) return *found;
    ShapedRow row;
    for (const QString& column : Columns(text)) {
      QStaticText& laidOut = row.columns.emplace_back(column);
      laidOut.setTextFormat(Qt::PlainText);
      laidOut.prepare(QTransform(), font);
      row.widths.push_back(static_cast<int>(std::ceil(laidOut.size().width())));
    }
    return *shaped_.insert(text, std::move(row));
  }

  QStringList Columns(const QString& text) const {
    return expandTabs_ ? text.split(QLatin1Char('\t')) : QStringList{text};
  }

  // The first stop beyond `x`; past the last stop, columns follow at a space.
  int NextStop(int x, const QFontMetrics& metrics) const {
    if (stops_.empty())
      for (int unit : units_) stops_.push_back(toPixels_(unit));
    for (int stop : stops_)
      if (stop > x) return stop;
    return x + metrics.horizontalAdvance(QLatin1Char(' '));
  }

  bool expandTabs_;
  std::function<int(int)> toPixels_;
  std::vector<int> units_;
  mutable std::vector<int> stops_;  // in pixels, from units_ when first needed
  int widest_ = 0;
  qsizetype longest_ = 0;
  mutable QHash<QString, ShapedRow> shaped_;  // the rows drawn lately, by text
  mutable QFont shapedFont_;
};

TabStopDelegate* DelegateOf(const QListView* view) {
  return static_cast<TabStopDelegate*>(view->itemDelegate());
}

constexpr qint64 kRedrawIntervalMs = 100;

// Windows' default: a stop every 32 dialog units.
constexpr int kDefaultTabStop = 32;
constexpr int kDefaultStopCount = 64;

}  // namespace

ListBoxControl::ListBoxControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent)
    : ControlWindow(item, dialog) {
  view_ = new QListView(parent);
  model_ = new ListBoxModel(view_);
  view_->setModel(model_);
  auto toPixels = [this](int units) {
    RECT place{0, 0, units, 0};
    ::MapDialogRect(::GetParent(hwnd()), &place);
    return static_cast<int>(place.right);
  };
  view_->setItemDelegate(new TabStopDelegate((style_ & LBS_USETABSTOPS) != 0, toPixels, view_));
  // Every row the same height: the view then places rows without measuring them.
  view_->setUniformItemSizes(true);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionMode((style_ & LBS_NOSEL)         ? QAbstractItemView::NoSelection
                          : (style_ & LBS_EXTENDEDSEL) ? QAbstractItemView::ExtendedSelection
                          : (style_ & LBS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                                                       : QAbstractItemView::SingleSelection);
  view_->setHorizontalScrollBarPolicy((style_ & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy((style_ & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  const bool framed = (style_ & WS_BORDER) != 0 || (exStyle_ & (WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME)) != 0;
  view_->setFrameStyle(framed ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
  SetTabStops(0, nullptr);
  redrawTimer_.setSingleShot(true);
  QObject::connect(&redrawTimer_, &QTimer::timeout, [this] {
    sinceLastRedraw_.start();
    view_->setUpdatesEnabled(true);  // and draws what changed meanwhile
  });
  if (style_ & LBS_NOTIFY) {
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, [this] {
      if (!programmatic_) NotifyParent(*this, LBN_SELCHANGE);
    });
    QObject::connect(view_, &QAbstractItemView::doubleClicked, [this] { NotifyParent(*this, LBN_DBLCLK); });
  }
}

ListBoxControl::~ListBoxControl() = default;

template <class F>
void ListBoxControl::Change(F change) {
  RedrawSoon();
  programmatic_ = true;
  change();
  programmatic_ = false;
}

void ListBoxControl::RedrawSoon() {
  if (redrawTimer_.isActive()) return;
  view_->setUpdatesEnabled(false);
  const qint64 since = sinceLastRedraw_.isValid() ? sinceLastRedraw_.elapsed() : kRedrawIntervalMs;
  redrawTimer_.start(static_cast<int>(std::max<qint64>(0, kRedrawIntervalMs - since)));
}

int ListBoxControl::Insert(int index, std::string_view text) {
  DelegateOf(view_)->Measure(text, view_->font());
  Change([&] { model_->Insert(index, text); });
  return index;
}

LRESULT ListBoxControl::SetSelected(bool selected, int index) {
  if (view_->selectionMode() != QAbstractItemView::ExtendedSelection &&
      view_->selectionMode() != QAbstractItemView::MultiSelection)
    return LB_ERR;
  if (index >= model_->count()) return LB_ERR;
  const auto command = selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
  Change([&] {
    if (index < 0) {
      if (model_->count() > 0)
        view_->selectionModel()->select(QItemSelection(model_->index(0), model_->index(model_->count() - 1)),
                                        command);
    } else {
      view_->selectionModel()->select(model_->index(index), command);
    }
  });
  return LB_OKAY;
}

LRESULT ListBoxControl::SelectedItems(int room, int* items) const {
  QModelIndexList selected = view_->selectionModel()->selectedIndexes();
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(selected.size()));
  for (const QModelIndex& index : selected) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  const int copied = std::min(room, static_cast<int>(rows.size()));
  if (items != nullptr) std::copy_n(rows.begin(), copied, items);
  return copied;
}

// Stops in dialog units: none, every n, or each one given.
void ListBoxControl::SetTabStops(int count, const int* stops) {
  std::vector<int> units;
  if (count <= 1) {
    const int every = count == 1 && stops != nullptr ? stops[0] : kDefaultTabStop;
    for (int i = 1; i <= kDefaultStopCount; ++i) units.push_back(every * i);
  } else {
    units.assign(stops, stops + count);
  }
  DelegateOf(view_)->SetStops(std::move(units));
  view_->viewport()->update();
}

LRESULT ListBoxControl::ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  const int count = model_->count();
  const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
  handled = true;
  switch (msg) {
    case LB_ADDSTRING:
      return Insert(count, TextParameter(lParam));
    case LB_INSERTSTRING:
      if (index > count) return LB_ERR;
      return Insert(index < 0 ? count : index, TextParameter(lParam));
    case LB_DELETESTRING:
      if (index < 0 || index >= count) return LB_ERR;
      Change([&] { model_->Remove(index); });
      return model_->count();
    case LB_RESETCONTENT:
      Change([&] { model_->Clear(); });
      return LB_OKAY;
    case LB_GETCOUNT:
      return count;
    case LB_GETTEXTLEN:
      return index >= 0 && index < count ? static_cast<LRESULT>(model_->Item(index).size()) : LB_ERR;
    case LB_GETTEXT: {
      if (index < 0 || index >= count || lParam == 0) return LB_ERR;
      const std::string& item = model_->Item(index);
      std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
      return static_cast<LRESULT>(item.size());
    }
    case LB_SETSEL:
      return SetSelected(wParam != 0, static_cast<int>(lParam));
    case LB_GETSEL:
      if (index < 0 || index >= count) return LB_ERR;
      return view_->selectionModel()->isSelected(model_->index(index)) ? 1 : 0;
    case LB_GETSELCOUNT:
      return SelectedItems(count, nullptr);
    case LB_GETSELITEMS:
      return SelectedItems(index, reinterpret_cast<int*>(lParam));
    case LB_SETTABSTOPS:
      SetTabStops(index, reinterpret_cast<const int*>(lParam));
      return TRUE;
    case LB_GETTOPINDEX: {
      const QModelIndex top = view_->indexAt(QPoint(0, 0));
      return top.isValid() ? top.row() : 0;
    }
    case LB_SETTOPINDEX:
      if (index < 0 || index >= count) return LB_ERR;
      view_->scrollTo(model_->index(index), QAbstractItemView::PositionAtTop);
      return LB_OKAY;
    case LB_GETITEMHEIGHT:
      return view_->sizeHintForRow(0) > 0 ? view_->sizeHintForRow(0) : view_->fontMetrics().height() + 2;
    default:
      handled = false;
      return 0;
  }
}

}  // namespace varnel::posix::ui
