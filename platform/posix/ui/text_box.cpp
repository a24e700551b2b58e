/*
 * Draws and edits the text of a TextBuffer in a scroll area whose vertical scroll bar counts lines
 * and whose horizontal one counts pixels. A change of text, caret or size only records what
 * changed and schedules a layout on a single-shot timer. The layout then sets the scroll bars,
 * brings the caret into view and repaints just the changed lines. Painting gathers the visible
 * characters of the visible lines into two glyph runs, plain and selected, and draws each at once.
 * Mouse and keys move the caret through MoveCaret, and typing replaces the selection unless the
 * box is read-only.
 */
#include "ui/text_box.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "ui/ansi_text.h"
#include "ui/solid_scroll_bars.h"

namespace varnel::posix::ui {

namespace {

// Scroll bars, caret and repaint after a change at most 25 times a second (the
// rate of film and video): enough for the eye to follow a stream of lines.
constexpr qint64 kLayoutIntervalMs = 40;
// Lines that scroll by faster than a whole view per layout cannot be read;
// each layout then draws the whole view, so it comes 10 times a second.
constexpr qint64 kUnreadableLayoutIntervalMs = 100;

// No kerning, so a run is as wide as its characters together, and no shaping:
// the box shows plain single-byte text, and shaping every new line of a stream
// costs more than drawing it.
QFont PlainTextFont(QFont font) {
  font.setKerning(false);
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

}  // namespace

TextBoxWidget::TextBoxWidget(QWidget* parent, bool readOnly)
    : QAbstractScrollArea(parent),
      metrics_(PlainTextFont(parent->font())),
      glyphs_(PlainTextFont(parent->font())),
      buffer_([this](std::string_view run) { return glyphs_.Width(run); }),
      readOnly_(readOnly) {
  // The widget's font must match metrics_ and glyphs_: the painter draws with it while every
  // position is measured with those two.
  setFont(PlainTextFont(parent->font()));
  setFocusPolicy(Qt::StrongFocus);
  // Opaque with its frame and scroll bars: a repaint of the box then never
  // makes the dialog beneath it paint again.
  setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  // One step is one line: the vertical value is the index of the first line in view.
  verticalScrollBar()->setSingleStep(1);
  UseSolidScrollBars(*this);
  layoutTimer_.setSingleShot(true);
  connect(&layoutTimer_, &QTimer::timeout, this, &TextBoxWidget::UpdateScrollBars);
}

int TextBoxWidget::FirstVisibleLine() const { return verticalScrollBar()->value(); }

int TextBoxWidget::VisibleLines() const {
  // Counts only whole lines, at least one: a 100-pixel view with 16-pixel lines gives 6.
  return std::max(1, static_cast<int>(viewport()->height() / lineHeight()));
}

void TextBoxWidget::TextChanged(std::size_t fromPosition) {
  // Keeps the lowest position changed since the last layout, so several changes before the timer
  // fires repaint from the earliest.
  changedFrom_ = std::min(changedFrom_, fromPosition);
  ScheduleLayout();
}

void TextBoxWidget::ScrollToCaret() {
  caretInViewWanted_ = true;
  ScheduleLayout();
}

void TextBoxWidget::ScheduleLayout() {
  // A pending layout will cover this change too; restarting the timer would let a steady stream
  // put it off indefinitely.
  if (layoutTimer_.isActive()) return;
  const qint64 interval = scrolledAWholeView_ ? kUnreadableLayoutIntervalMs : kLayoutIntervalMs;
  // Waits only what is left of the interval: with 40 ms and 15 ms gone the timer gets 25 ms; with
  // no layout yet, or the interval already past, 0 ms.
  const qint64 since = sinceLastLayout_.isValid() ? sinceLastLayout_.elapsed() : interval;
  layoutTimer_.start(static_cast<int>(std::max<qint64>(0, interval - since)));
}

void TextBoxWidget::UpdateScrollBars() {
  layoutTimer_.stop();
  sinceLastLayout_.start();
  // Clamped so a buffer with more lines than an int holds still gives a valid range.
  const int lines = static_cast<int>(std::min<std::size_t>(buffer_.lineCount(), INT32_MAX));
  // The last line can reach the view's bottom and no further: 50 lines in a 10-line view give
  // values 0 to 40.
  verticalScrollBar()->setRange(0, std::max(0, lines - VisibleLines()));
  verticalScrollBar()->setPageStep(VisibleLines());
  // The widest line rounded up, plus 4 pixels that take in the 2-pixel left margin paintEvent
  // leaves.
  const int textWidth = static_cast<int>(std::ceil(buffer_.maxLineWidth())) + 4;
  horizontalScrollBar()->setRange(0, std::max(0, textWidth - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  const int firstBefore = verticalScrollBar()->value();
  if (caretInViewWanted_) {
    caretInViewWanted_ = false;
    const int line = static_cast<int>(buffer_.LineOf(buffer_.caret()));
    QScrollBar* vertical = verticalScrollBar();
    // Scrolls just enough: a caret above the view becomes its first line, one below it its last;
    // horizontally the caret stays 4 pixels clear of the right edge.
    if (line < vertical->value())
      vertical->setValue(line);
    else if (line >= vertical->value() + VisibleLines())
      vertical->setValue(line - VisibleLines() + 1);
    const int x = static_cast<int>(buffer_.XOf(buffer_.caret()));
    QScrollBar* horizontal = horizontalScrollBar();
    if (x < horizontal->value())
      horizontal->setValue(x);
    else if (x > horizontal->value() + viewport()->width() - 4)
      horizontal->setValue(x - viewport()->width() + 4);
  }
  // A jump of a whole view or more means lines went by unseen, so the next layout waits the longer
  // interval.
  scrolledAWholeView_ = verticalScrollBar()->value() - firstBefore >= VisibleLines();
  // A stream changes only its last lines; the lines above them were scrolled
  // as pixels (scrollContentsBy) and need no drawing.
  const std::size_t firstInView = static_cast<std::size_t>(verticalScrollBar()->value());
  // Taken and reset at once; with nothing changed this layout only set the scroll bars and
  // repaints nothing.
  const std::size_t changedFrom = std::exchange(changedFrom_, std::string::npos);
  if (changedFrom == std::string::npos) return;
  // Clamped because the text may have shrunk below the noted position since.
  const std::size_t changedLine = buffer_.LineOf(std::min(changedFrom, buffer_.size()));
  // With focus the caret is drawn and may have moved anywhere, and a change above the view shifts
  // every line in it, so the whole view repaints.
  if (hasFocus() || changedLine < firstInView) {
    viewport()->update();  // the caret may have moved, or lines above the view changed
  } else if (changedLine - firstInView < static_cast<std::size_t>(VisibleLines()) + 1) {
    const int top = static_cast<int>(changedLine - firstInView) * lineHeight();
    viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
  }
}

// Skips characters that end at or before left, so a glyph cut by the left edge is kept, then takes
// characters until one starts at or past right. With 8-pixel advances, left 20 and right 44 give
// begin 2 at x 16 and end 6.
TextBoxWidget::Slice TextBoxWidget::SliceWithin(std::string_view content, double left, double right) const {
  Slice slice{0, 0, 0};
  double x = 0;
  std::size_t i = 0;
  for (; i < content.size(); ++i) {
    const double next = x + glyphs_.Advance(content[i]);
    if (next > left) break;
    x = next;
  }
  slice.begin = i;
  slice.x = x;
  for (; i < content.size() && x < right; ++i) x += glyphs_.Advance(content[i]);
  slice.end = i;
  return slice;
}

void TextBoxWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setFont(font());
  const double height = lineHeight();
  // Text x 0 sits 2 pixels inside the viewport, shifted left by the horizontal scroll; viewRight
  // is the viewport's right edge in text x.
  const double left = 2 - horizontalScrollBar()->value();
  const double viewRight = viewport()->width() - left;
  const std::size_t first = static_cast<std::size_t>(verticalScrollBar()->value());
  const std::size_t last =
      std::min(buffer_.lineCount(), first + static_cast<std::size_t>(VisibleLines()) + 1);
  const std::size_t selStart = buffer_.selectionStart();
  const std::size_t selEnd = buffer_.selectionEnd();
  const QPalette& colors = palette();
  AnsiGlyphs::Run plain(glyphs_);
  AnsiGlyphs::Run selected(glyphs_);
  // Only the lines the paint asks for: after a scroll, those that came into view.
  const QRect area = event->rect();
  // With 16-pixel lines, a paint rectangle from y 80 to 159 draws lines first+5 to first+9.
  const std::size_t from = first + static_cast<std::size_t>(std::max(0, area.top()) / lineHeight());
  const std::size_t to =
      std::min(last, first + static_cast<std::size_t>(std::max(0, area.bottom()) / lineHeight()) + 1);
  for (std::size_t line = from; line < to; ++line) {
    const double top = static_cast<double>(line - first) * height;
    const std::size_t lineStart = buffer_.LineStart(line);
    const std::string_view content = buffer_.Line(line);
    const std::size_t lineEnd = lineStart + content.size();
    // The highlight goes under the text; a selection reaching past the line's end covers its line
    // break with one average character's width.
    if (selStart < selEnd && selStart <= lineEnd && selEnd > lineStart) {
      const double x0 = buffer_.XOf(std::max(selStart, lineStart));
      const double x1 =
          selEnd > lineEnd ? buffer_.XOf(lineEnd) + metrics_.averageCharWidth() : buffer_.XOf(selEnd);
      painter.fillRect(QRectF(left + x0, top, x1 - x0, height),
                       colors.brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
    }
    // The visible characters: before the selection, in it, after it.
    const Slice visible = SliceWithin(content, -left, viewRight);
    // Clamped to the visible characters, so the three parts below stay in order and any may be
    // empty.
    const std::size_t selFrom = std::clamp(selStart, lineStart + visible.begin, lineStart + visible.end);
    const std::size_t selTo = std::clamp(selEnd, lineStart + visible.begin, lineStart + visible.end);
    const auto part = [&](std::size_t begin, std::size_t end) {
      return content.substr(begin - lineStart, end - begin);
    };
    const double baseline = top + metrics_.ascent();
    // Each part starts at the x where the run says the previous one ended.
    double x = plain.Add(part(lineStart + visible.begin, selFrom), QPointF(left + visible.x, baseline));
    x = selected.Add(part(selFrom, selTo), QPointF(x, baseline));
    plain.Add(part(selTo, lineStart + visible.end), QPointF(x, baseline));
  }
  // All plain text is drawn in one call and all selected text in another, each with its own pen,
  // not line by line.
  painter.setPen(colors.color(QPalette::Text));
  plain.Draw(painter);
  painter.setPen(colors.color(QPalette::HighlightedText));
  selected.Draw(painter);
  if (hasFocus()) {
    const std::size_t caretLine = buffer_.LineOf(buffer_.caret());
    if (caretLine >= first && caretLine < last) {
      const double x = left + buffer_.XOf(buffer_.caret());
      const double top = static_cast<double>(caretLine - first) * height;
      painter.setPen(colors.color(QPalette::Text));
      painter.drawLine(QPointF(x, top), QPointF(x, top + height));
    }
  }
}

void TextBoxWidget::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  ScheduleLayout();
}

void TextBoxWidget::scrollContentsBy(int dx, int dy) {
  // The lines that stay in view move as pixels; Qt asks to paint only those
  // that come in. The caret is drawn only with the focus, and would move along.
  if (dx == 0 && !hasFocus() && std::abs(dy) < VisibleLines())
    viewport()->scroll(0, dy * lineHeight());
  else
    viewport()->update();
}

void TextBoxWidget::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void TextBoxWidget::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

std::size_t TextBoxWidget::PositionAt(const QPoint& point) const {
  // Rows above the text give position 0, rows below its last line the end of the text.
  const double line = std::floor(point.y() / lineHeight()) + verticalScrollBar()->value();
  if (line < 0) return 0;
  if (line >= static_cast<double>(buffer_.lineCount())) return buffer_.size();
  const std::size_t index = static_cast<std::size_t>(line);
  const std::string_view content = buffer_.Line(index);
  const double x = point.x() - 2 + horizontalScrollBar()->value();
  // The character boundary nearest to x.
  double previous = 0;
  for (std::size_t i = 1; i <= content.size(); ++i) {
    const double next = previous + glyphs_.Advance(content[i - 1]);
    // A click left of a character's middle lands before it: with 8-pixel advances, x 11 gives
    // index 1 and x 13 index 2.
    if (x < (previous + next) / 2) return buffer_.LineStart(index) + i - 1;
    previous = next;
  }
  return buffer_.LineStart(index) + content.size();
}

void TextBoxWidget::MoveCaret(std::size_t position, bool extend) {
  // Without extend, anchor and caret both go to position, dropping any selection; with it the
  // anchor stays.
  buffer_.Select(extend ? buffer_.anchor() : position, position);
  ScrollToCaret();
  viewport()->update();
}

void TextBoxWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TextBoxWidget::mouseMoveEvent(QMouseEvent* event) {
  // A drag with the left button always extends from the anchor the press set.
  if (event->buttons() & Qt::LeftButton) MoveCaret(PositionAt(event->position().toPoint()), true);
}

void TextBoxWidget::CopySelection() const {
  if (buffer_.selectionStart() == buffer_.selectionEnd()) return;
  QString text =
      AnsiToQString(std::string_view(buffer_.text())
                        .substr(buffer_.selectionStart(), buffer_.selectionEnd() - buffer_.selectionStart()));
  // The buffer keeps CRLF line breaks; the clipboard gets plain newlines.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QApplication::clipboard()->setText(text);
}

void TextBoxWidget::keyPressEvent(QKeyEvent* event) {
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const bool control = event->modifiers() & Qt::ControlModifier;
  const std::size_t caret = buffer_.caret();
  const std::size_t line = buffer_.LineOf(caret);
  // Moves by whole lines keeping the byte column, clamped to the first and last lines and to the
  // target line's length.
  auto columnMove = [&](std::ptrdiff_t lines) {
    const auto target = static_cast<std::ptrdiff_t>(line) + lines;
    const std::size_t clamped = static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(target, 0, static_cast<std::ptrdiff_t>(buffer_.lineCount()) - 1));
    const std::size_t column = caret - buffer_.LineStart(line);
    MoveCaret(buffer_.LineStart(clamped) + std::min(column, buffer_.Line(clamped).size()), extend);
  };
  // Copy and select-all come before the other keys and work in a read-only box too.
  if (event->matches(QKeySequence::Copy)) return CopySelection();
  if (event->matches(QKeySequence::SelectAll)) {
    buffer_.Select(0, buffer_.size());
    return viewport()->update();
  }
  switch (event->key()) {
    case Qt::Key_Left:
      // A CRLF pair is stepped over as one, so the caret never lands between its two bytes.
      return MoveCaret(
          caret > 0 ? caret - (caret >= 2 && buffer_.text().compare(caret - 2, 2, "\r\n") == 0 ? 2 : 1) : 0,
          extend);
    case Qt::Key_Right:
      return MoveCaret(
          std::min(buffer_.size(), caret + (buffer_.text().compare(caret, 2, "\r\n") == 0 ? 2 : 1)), extend);
    case Qt::Key_Up:
      return columnMove(-1);
    case Qt::Key_Down:
      return columnMove(1);
    case Qt::Key_PageUp:
      return columnMove(-VisibleLines());
    case Qt::Key_PageDown:
      return columnMove(VisibleLines());
    case Qt::Key_Home:
      return MoveCaret(control ? 0 : buffer_.LineStart(line), extend);
    case Qt::Key_End:
      return MoveCaret(control ? buffer_.size() : buffer_.LineStart(line) + buffer_.Line(line).size(),
                       extend);
    default:
      break;
  }
  // Everything below edits the text; a read-only box drops these keys rather than passing them on.
  if (readOnly_) return;
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
    if (buffer_.selectionStart() == buffer_.selectionEnd()) {
      const bool back = event->key() == Qt::Key_Backspace;
      if (back ? caret == 0 : caret == buffer_.size()) return;
      // With no selection, selects the byte before or after the caret so ReplaceSelection deletes
      // it.
      buffer_.Select(caret, back ? caret - 1 : caret + 1);
    }
    buffer_.ReplaceSelection("");
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    buffer_.ReplaceSelection("\r\n");
  } else if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
    buffer_.ReplaceSelection(QStringToAnsi(event->text()));
  } else {
    return QAbstractScrollArea::keyPressEvent(event);
  }
  TextChanged();
  ScrollToCaret();
}

}  // namespace varnel::posix::ui
