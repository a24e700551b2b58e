/*
 * Implements the list box control on a QAbstractScrollArea. ListBoxWidget keeps the rows with
 * their selection flags, a caret and an anchor, and paints only the rows in view; every change
 * goes through RedrawSoon, which batches repaints behind a single-shot timer. ListBoxControl turns
 * the template's style bits into a selection mode, scroll bars and a frame, converts tab stops
 * from dialog units to pixels through MapDialogRect, and answers LB_ messages with calls on the
 * widget. The user's choices reach the parent as LBN_ notifications only under LBS_NOTIFY.
 */
#include "ui/list_box.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ui/solid_scroll_bars.h"

namespace varnel::posix::ui {
namespace {

// The usual minimum gap between two redraws.
constexpr qint64 kRedrawIntervalMs = 100;
// Rows that come faster than a whole view per redraw cannot be read; each
// redraw then draws every row in view, so it comes 4 times a second.
constexpr qint64 kFloodRedrawIntervalMs = 250;
constexpr int kMargin = 2;
// Windows' default: a stop every 32 dialog units.
constexpr int kDefaultTabStop = 32;
// When only an interval is given, this many stops are made: the default gives stops at 32 to 2048
// units.
constexpr int kDefaultStopCount = 64;

std::string_view TextParameter(LPARAM lParam) {
  // A null lParam counts as an empty string.
  return lParam != 0 ? std::string_view(reinterpret_cast<const char*>(lParam)) : std::string_view();
}

}  // namespace

ListBoxWidget::ListBoxWidget(QWidget* parent, Selection selection, bool expandTabs,
                             std::function<int(int)> toPixels, std::function<void(WORD)> notify)
    : QAbstractScrollArea(parent),
      selection_(selection),
      expandTabs_(expandTabs),
      toPixels_(std::move(toPixels)),
      notify_(std::move(notify)) {
  // Opaque with its frame and scroll bars: a redraw of the list then never
  // makes the dialog beneath it paint again.
  setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Base);
  UseSolidScrollBars(*this);
  verticalScrollBar()->setSingleStep(1);  // the vertical bar counts rows
  redrawTimer_.setSingleShot(true);
  QObject::connect(&redrawTimer_, &QTimer::timeout, [this] {
    sinceLastRedraw_.start();
    // A redraw that follows at least a view's worth of insertions marks the list flooded, so the
    // next RedrawSoon waits 250 ms: with 10 visible rows, 12 insertions in one interval are
    // enough.
    flooded_ = std::exchange(rowsAddedSinceRedraw_, 0) >= VisibleRows();
    UpdateScrollBars();
    viewport()->update();
  });
}

void ListBoxWidget::Insert(int row, std::string_view text) {
  // widest_ is measured by LayOut with no run, plus the margin on both sides; Remove and Clear
  // never lower it.
  widest_ = std::max(widest_, static_cast<int>(std::ceil(LayOut(text, QPointF(), nullptr))) + 2 * kMargin);
  rows_.insert(rows_.begin() + row, Row{std::string(text), false});
  ++rowsAddedSinceRedraw_;
  // Insertion at or above the anchor or caret moves it down with its row; -1 (no row) is never
  // moved.
  if (anchor_ >= row) ++anchor_;
  if (caret_ >= row) ++caret_;
  RedrawSoon();
}

void ListBoxWidget::Remove(int row) {
  rows_.erase(rows_.begin() + row);
  // Indices after the removed row move up one; an index left at count() moves to the new last row.
  // With 5 rows and the anchor at 4, removing row 4 leaves the anchor at 3.
  if (anchor_ > row || anchor_ >= count()) --anchor_;
  if (caret_ > row || caret_ >= count()) --caret_;
  // The rows in view stay in view when one above them goes.
  if (row < TopRow()) ScrollTo(TopRow() - 1);
  RedrawSoon();
}

void ListBoxWidget::Clear() {
  rows_.clear();
  // -1 means there is no caret and no anchor.
  anchor_ = caret_ = -1;
  ScrollTo(0);
  RedrawSoon();
}

void ListBoxWidget::SetSelected(int row, bool selected) {
  if (row < 0) {
    for (Row& each : rows_) each.selected = selected;
  } else {
    rows_[static_cast<std::size_t>(row)].selected = selected;
  }
  RedrawSoon();
}

std::vector<int> ListBoxWidget::SelectedRows() const {
  std::vector<int> selected;
  for (int row = 0; row < count(); ++row)
    if (IsSelected(row)) selected.push_back(row);
  return selected;
}

// The vertical scroll bar's value is the index of the top row.
int ListBoxWidget::TopRow() const { return verticalScrollBar()->value(); }

void ListBoxWidget::SetTopRow(int row) {
  // The range is brought up to date first, so that rows added since the last redraw are not cut
  // off by setValue's clamp.
  UpdateScrollBars();
  ScrollTo(row);
}

void ListBoxWidget::ScrollTo(int row) {
  // scrollContentsBy reads this flag, so a scroll made by the program waits for the redraw timer
  // instead of painting at once.
  scrolledByTheProgram_ = true;
  verticalScrollBar()->setValue(row);
  scrolledByTheProgram_ = false;
  RedrawSoon();
}

int ListBoxWidget::RowHeight() const { return fontMetrics().height() + 2; }

void ListBoxWidget::SetTabStops(std::vector<int> units) {
  stopUnits_ = std::move(units);
  stops_.clear();
  RedrawSoon();
}

void ListBoxWidget::RedrawSoon() {
  // At most one redraw is pending; calls made meanwhile join it.
  if (redrawTimer_.isActive()) return;
  const qint64 interval = flooded_ ? kFloodRedrawIntervalMs : kRedrawIntervalMs;
  const qint64 since = sinceLastRedraw_.isValid() ? sinceLastRedraw_.elapsed() : interval;
  // The wait is whatever remains of the interval since the last redraw: after 30 ms of a 100 ms
  // interval it is 70 ms. Before the first redraw the wait is 0.
  redrawTimer_.start(static_cast<int>(std::max<qint64>(0, interval - since)));
}

// Only whole rows count, with a minimum of one, so page steps and the flood threshold are never
// zero: 95 px with 17 px rows gives 5.
int ListBoxWidget::VisibleRows() const { return std::max(1, viewport()->height() / RowHeight()); }

void ListBoxWidget::UpdateScrollBars() {
  QScrollBar* vertical = verticalScrollBar();
  vertical->setPageStep(VisibleRows());
  // The largest top row still fills the view: 30 rows with 10 visible allow 0 to 20.
  vertical->setRange(0, std::max(0, count() - VisibleRows()));
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setPageStep(viewport()->width());
  // The horizontal bar counts pixels of the widest row.
  horizontal->setRange(0, std::max(0, widest_ - viewport()->width()));
}

void ListBoxWidget::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

// The user's scrolling shows at once; the program's (a log following its
// newest row) with the next redraw.
void ListBoxWidget::scrollContentsBy(int, int) {
  if (!scrolledByTheProgram_) viewport()->update();
}

// Scrolls as little as possible: with the top row 0 and 10 rows in view, row 14 makes row 5 the
// top row.
void ListBoxWidget::ShowRow(int row) {
  if (row < TopRow())
    SetTopRow(row);
  else if (row >= TopRow() + VisibleRows())
    SetTopRow(row - VisibleRows() + 1);
}

void ListBoxWidget::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QFontMetrics metrics = fontMetrics();
  const int height = RowHeight();
  const int left = kMargin - horizontalScrollBar()->value();
  const QPalette& colours = palette();
  // Text is collected into two runs and drawn after all the highlight fills, each run with a
  // single pen.
  AnsiGlyphs::Run plain(Glyphs());
  AnsiGlyphs::Run highlighted(Glyphs());
  int caretTop = -1;
  // The loop stops after the last row or at the first row that starts below the viewport; that
  // final row may be clipped.
  for (int row = TopRow(), y = 0; row < count() && y < viewport()->height(); ++row, y += height) {
    const bool selected = IsSelected(row);
    if (selected)
      painter.fillRect(QRect(0, y, viewport()->width(), height), colours.brush(QPalette::Highlight));
    // Centres the font within a row that is 2 px taller, so the baseline is 1 px lower than the
    // row's top plus the ascent.
    const int baseline = y + (height - metrics.height()) / 2 + metrics.ascent();
    LayOut(Item(row), QPointF(left, baseline), selected ? &highlighted : &plain);
    if (row == caret_) caretTop = y;
  }
  painter.setPen(colours.color(QPalette::Text));
  plain.Draw(painter);
  painter.setPen(colours.color(QPalette::HighlightedText));
  highlighted.Draw(painter);
  if (caretTop >= 0 && hasFocus()) {
    painter.setPen(QPen(colours.color(QPalette::Text), 1, Qt::DotLine));
    painter.drawRect(QRect(0, caretTop, viewport()->width(), height).adjusted(0, 0, -1, -1));
  }
}

void ListBoxWidget::changeEvent(QEvent* event) {
  // The cached glyphs belong to the old font; Glyphs builds them again on their next use.
  if (event->type() == QEvent::FontChange) glyphs_.reset();
  QAbstractScrollArea::changeEvent(event);
}

void ListBoxWidget::SelectOnly(int first, int last) {
  // The range is inclusive and works in either order.
  if (first > last) std::swap(first, last);
  for (int row = 0; row < count(); ++row)
    rows_[static_cast<std::size_t>(row)].selected = row >= first && row <= last;
}

void ListBoxWidget::Choose(int row, Qt::KeyboardModifiers modifiers) {
  // A row outside the list, such as a click below the last row, is ignored.
  if (row < 0 || row >= count()) return;
  caret_ = row;
  const bool shift = (modifiers & Qt::ShiftModifier) != 0;
  const bool control = (modifiers & Qt::ControlModifier) != 0;
  switch (selection_) {
    case Selection::kNone:
      break;
    case Selection::kSingle:
      SelectOnly(row, row);
      break;
    case Selection::kMultiple:
      rows_[static_cast<std::size_t>(row)].selected = !IsSelected(row);
      break;
    case Selection::kExtended:
      // Shift extends from the anchor, replacing the selection or, with Ctrl as well, adding to
      // it; Ctrl alone toggles the row and moves the anchor; a plain choice selects only the row.
      if (shift && anchor_ >= 0) {
        if (control) {
          for (int each = std::min(anchor_, row); each <= std::max(anchor_, row); ++each)
            rows_[static_cast<std::size_t>(each)].selected = true;
        } else {
          SelectOnly(anchor_, row);
        }
      } else if (control) {
        rows_[static_cast<std::size_t>(row)].selected = !IsSelected(row);
        anchor_ = row;
      } else {
        SelectOnly(row, row);
        anchor_ = row;
      }
      break;
  }
  ShowRow(row);
  viewport()->update();
  // Sent after each choice in a selectable list, whether or not the selection changed.
  if (selection_ != Selection::kNone) notify_(LBN_SELCHANGE);
}

void ListBoxWidget::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  // The row comes from y: at y 40 with 17 px rows it is TopRow() + 2.
  const int row = TopRow() + event->position().toPoint().y() / RowHeight();
  Choose(row, event->modifiers());
}

void ListBoxWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click below the last row sends nothing; the press before it has already chosen the
  // row.
  if (event->button() == Qt::LeftButton && TopRow() + event->position().toPoint().y() / RowHeight() < count())
    notify_(LBN_DBLCLK);
}

void ListBoxWidget::keyPressEvent(QKeyEvent* event) {
  int row = caret_;
  switch (event->key()) {
    case Qt::Key_Up:
      row = std::max(0, caret_ - 1);
      break;
    case Qt::Key_Down:
      row = std::min(count() - 1, caret_ + 1);
      break;
    case Qt::Key_PageUp:
      row = std::max(0, caret_ - VisibleRows());
      break;
    case Qt::Key_PageDown:
      row = std::min(count() - 1, caret_ + VisibleRows());
      break;
    case Qt::Key_Home:
      row = 0;
      break;
    case Qt::Key_End:
      row = count() - 1;
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  // Moving the caret selects in a single or extended list; with Ctrl it only moves.
  if ((event->modifiers() & Qt::ControlModifier) != 0 || selection_ == Selection::kMultiple) {
    caret_ = row;
    ShowRow(row);
    viewport()->update();
    return;
  }
  // Ctrl returned above, so only Shift reaches Choose; Shift with a key then extends from the
  // anchor in an extended list.
  Choose(row, event->modifiers() & Qt::ShiftModifier);
}

const AnsiGlyphs& ListBoxWidget::Glyphs() const {
  // Glyphs are built for the current font on first use and kept until the font changes.
  if (!glyphs_) glyphs_.emplace(font());
  return *glyphs_;
}

// Returns the x where the text ends, relative to origin; with no run it only measures. Each tab
// moves the next column to the first stop past the end of the column before it.
double ListBoxWidget::LayOut(std::string_view text, QPointF origin, AnsiGlyphs::Run* run) const {
  double x = 0;
  for (;;) {
    const std::size_t tab = expandTabs_ ? text.find('\t') : std::string_view::npos;
    const std::string_view column = text.substr(0, tab);
    const double end = run != nullptr ? run->Add(column, QPointF(origin.x() + x, origin.y())) - origin.x()
                                      : x + Glyphs().Width(column);
    if (tab == std::string_view::npos) return end;
    text.remove_prefix(tab + 1);
    // With stops at 48 and 96 px, a column ending at 30.2 rounds up to 31, so the next column
    // starts at 48.
    x = NextStop(static_cast<int>(std::ceil(end)));
  }
}

// The first stop beyond `x`; past the last stop, columns follow at a space.
int ListBoxWidget::NextStop(int x) const {
  if (stops_.empty())
    for (int unit : stopUnits_) stops_.push_back(toPixels_(unit));
  for (int stop : stops_)
    if (stop > x) return stop;
  // Past a last stop at 3072 px, a column ending at 3100 is followed by the next one after a
  // space's width.
  return x + fontMetrics().horizontalAdvance(QLatin1Char(' '));
}

ListBoxControl::ListBoxControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent)
    : ControlWindow(item, dialog) {
  // LBS_NOSEL wins over extended, and extended over multiple; with none of these bits the list
  // selects a single row.
  const auto selection = (style_ & LBS_NOSEL)         ? ListBoxWidget::Selection::kNone
                         : (style_ & LBS_EXTENDEDSEL) ? ListBoxWidget::Selection::kExtended
                         : (style_ & LBS_MULTIPLESEL) ? ListBoxWidget::Selection::kMultiple
                                                      : ListBoxWidget::Selection::kSingle;
  auto toPixels = [this](int units) {
    RECT place{0, 0, units, 0};
    ::MapDialogRect(::GetParent(hwnd()), &place);
    return static_cast<int>(place.right);
  };
  auto notify = [this](WORD notification) {
    if (style_ & LBS_NOTIFY) NotifyParent(*this, notification);
  };
  list_ = new ListBoxWidget(parent, selection, (style_ & LBS_USETABSTOPS) != 0, toPixels, notify);
  list_->setHorizontalScrollBarPolicy((style_ & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy((style_ & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  const bool framed = (style_ & WS_BORDER) != 0 || (exStyle_ & (WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME)) != 0;
  list_->setFrameStyle(framed ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
  // Starts with the default stops, as an LB_SETTABSTOPS with a count of zero would.
  SetTabStops(0, nullptr);
}

LRESULT ListBoxControl::SelectedItems(int room, int* items) const {
  const std::vector<int> rows = list_->SelectedRows();
  // Copies at most room entries and returns the number copied; with a null array it only counts
  // them.
  const int copied = std::min(room, static_cast<int>(rows.size()));
  if (items != nullptr) std::copy_n(rows.begin(), copied, items);
  return copied;
}

// Stops in dialog units: none, every n, or each one given.
void ListBoxControl::SetTabStops(int count, const int* stops) {
  std::vector<int> units;
  if (count <= 1) {
    // One stop repeats itself: {20} gives 20, 40, up to 1280 units; a count of zero or less, or a
    // null array, gives every 32 units.
    const int every = count == 1 && stops != nullptr ? stops[0] : kDefaultTabStop;
    for (int i = 1; i <= kDefaultStopCount; ++i) units.push_back(every * i);
  } else {
    units.assign(stops, stops + count);
  }
  list_->SetTabStops(std::move(units));
}

LRESULT ListBoxControl::ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  const int count = list_->count();
  // wParam is read as signed, so -1 stays -1.
  const int index = static_cast<int>(static_cast<LONG_PTR>(wParam));
  handled = true;
  switch (msg) {
    case LB_ADDSTRING:
      list_->Insert(count, TextParameter(lParam));
      return count;
    case LB_INSERTSTRING: {
      if (index > count) return LB_ERR;
      // A negative index appends, as LB_ADDSTRING does; the index used is returned.
      const int row = index < 0 ? count : index;
      list_->Insert(row, TextParameter(lParam));
      return row;
    }
    case LB_DELETESTRING:
      if (index < 0 || index >= count) return LB_ERR;
      list_->Remove(index);
      // Returns the number of rows left.
      return list_->count();
    case LB_RESETCONTENT:
      list_->Clear();
      return LB_OKAY;
    case LB_GETCOUNT:
      return count;
    case LB_GETTEXTLEN:
      return index >= 0 && index < count ? static_cast<LRESULT>(list_->Item(index).size()) : LB_ERR;
    case LB_GETTEXT: {
      if (index < 0 || index >= count || lParam == 0) return LB_ERR;
      const std::string& item = list_->Item(index);
      std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
      return static_cast<LRESULT>(item.size());
    }
    case LB_SETSEL: {
      // LB_SETSEL takes its row from lParam, where -1 selects or clears every row, and takes its
      // on/off state from wParam.
      const int row = static_cast<int>(lParam);
      const auto kind = list_->selection();
      if (kind != ListBoxWidget::Selection::kExtended && kind != ListBoxWidget::Selection::kMultiple)
        return LB_ERR;
      if (row >= count) return LB_ERR;
      list_->SetSelected(row, wParam != 0);
      return LB_OKAY;
    }
    case LB_GETSEL:
      if (index < 0 || index >= count) return LB_ERR;
      return list_->IsSelected(index) ? 1 : 0;
    case LB_GETSELCOUNT:
      return SelectedItems(count, nullptr);
    case LB_GETSELITEMS:
      // For LB_GETSELITEMS, wParam is the room in the caller's array.
      return SelectedItems(index, reinterpret_cast<int*>(lParam));
    case LB_SETTABSTOPS:
      SetTabStops(index, reinterpret_cast<const int*>(lParam));
      return TRUE;
    case LB_GETTOPINDEX:
      return list_->TopRow();
    case LB_SETTOPINDEX:
      if (index < 0 || index >= count) return LB_ERR;
      list_->SetTopRow(index);
      return LB_OKAY;
    case LB_GETITEMHEIGHT:
      return list_->RowHeight();
    default:
      // Messages that are not list box messages are left to the caller's other handling.
      handled = false;
      return 0;
  }
}

}  // namespace varnel::posix::ui
