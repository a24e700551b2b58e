// The widget of a multi-line edit box. It draws only the lines in view from
// its TextBuffer, so its cost does not grow with the text; the user can select
// with mouse and keys and copy, and type when the box is not read-only.
#pragma once

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <array>

#include "ui/text_buffer.h"

namespace varnel::posix::ui {

class TextBoxWidget : public QAbstractScrollArea {
  Q_OBJECT

 public:
  TextBoxWidget(QWidget* parent, bool readOnly);

  TextBuffer& buffer() { return buffer_; }
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // After a change of the text or the selection: scroll bars and repaint.
  void TextChanged();
  // Brings the caret into view.
  void ScrollToCaret();
  void CopySelection() const;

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
  void ScheduleLayout();
  void UpdateScrollBars();
  int VisibleLines() const;
  std::size_t PositionAt(const QPoint& viewportPoint) const;
  void MoveCaret(std::size_t position, bool extend);
  double lineHeight() const { return metrics_.lineSpacing(); }

  QFontMetricsF metrics_;
  // Advance of each character of the code page: without kerning a run is as
  // wide as its characters together, so measuring costs no text shaping.
  std::array<double, 256> advances_{};
  TextBuffer buffer_;
  bool readOnly_;
  bool layoutScheduled_ = false;
  bool caretInViewWanted_ = false;
};

}  // namespace varnel::posix::ui
