// The widget of a multi-line edit box. It draws only the lines in view from
// its TextBuffer, and of each only the characters in view, so its cost grows
// with neither the text nor the length of its lines; the user can select
// with mouse and keys and copy, and type when the box is not read-only.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QTimer>
#include <cmath>
#include <string>

#include "ui/ansi_glyphs.h"
#include "ui/text_buffer.h"

namespace varnel::posix::ui {

class TextBoxWidget : public QAbstractScrollArea {
  Q_OBJECT

 public:
  TextBoxWidget(QWidget* parent, bool readOnly);

  TextBuffer& buffer() { return buffer_; }
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // After a change of the text or the selection: scroll bars, and a repaint of
  // the lines from the one holding `fromPosition` on (the whole view by default).
  void TextChanged(std::size_t fromPosition = 0);
  // Brings the caret into view.
  void ScrollToCaret();
  void CopySelection() const;
  int FirstVisibleLine() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // Scroll bars, the caret's view and the repaint that follows a change, at
  // most 25 times a second (10 while lines come faster than they can be
  // read): a fast stream changes the text far more often than anyone can see.
  void ScheduleLayout();
  void UpdateScrollBars();
  int VisibleLines() const;
  std::size_t PositionAt(const QPoint& viewportPoint) const;
  void MoveCaret(std::size_t position, bool extend);
  // Whole pixels, so that lines scrolled as pixels land where a full repaint
  // would draw them.
  int lineHeight() const { return static_cast<int>(std::ceil(metrics_.lineSpacing())); }

  // The characters of a line that fall inside [left, right) (text x), and the
  // x where the first of them starts.
  struct Slice {
    std::size_t begin;
    std::size_t end;
    double x;
  };
  Slice SliceWithin(std::string_view content, double left, double right) const;

  QFontMetricsF metrics_;
  // Each character's glyph and advance: without kerning a run is as wide as
  // its characters together, so neither measuring nor drawing shapes text.
  AnsiGlyphs glyphs_;
  TextBuffer buffer_;
  bool readOnly_;
  // The first character whose look changed since the last layout; npos when none did.
  std::size_t changedFrom_ = std::string::npos;
  QElapsedTimer sinceLastLayout_;
  QTimer layoutTimer_;
  bool caretInViewWanted_ = false;
  bool scrolledAWholeView_ = false;  // by the last layout: the text came faster than it can be read
};

}  // namespace varnel::posix::ui
