// The list box: the items' texts and a scroll area that draws only the rows
// on screen, with no layout of its own per row, so that a list of a hundred
// thousand lines appends, drops its oldest and scrolls as fast as a short one.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/ansi_glyphs.h"
#include "ui/control_window.h"

namespace varnel::posix::ui {

class ListBoxWidget : public QAbstractScrollArea {
 public:
  enum class Selection { kNone, kSingle, kMultiple, kExtended };

  // `toPixels` turns dialog units into pixels with the dialog's font; it is
  // asked once the control is in its dialog. `notify` is told of the user's
  // changes of the selection (LBN_SELCHANGE) and double clicks (LBN_DBLCLK).
  ListBoxWidget(QWidget* parent, Selection selection, bool expandTabs, std::function<int(int)> toPixels,
                std::function<void(WORD)> notify);

  int count() const { return static_cast<int>(rows_.size()); }
  const std::string& Item(int row) const { return rows_[static_cast<std::size_t>(row)].text; }
  void Insert(int row, std::string_view text);
  void Remove(int row);
  void Clear();

  Selection selection() const { return selection_; }
  bool IsSelected(int row) const { return rows_[static_cast<std::size_t>(row)].selected; }
  // -1: every row.
  void SetSelected(int row, bool selected);
  std::vector<int> SelectedRows() const;

  int TopRow() const;
  void SetTopRow(int row);
  int RowHeight() const;
  // Stops in dialog units.
  void SetTabStops(std::vector<int> units);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Row {
    std::string text;
    bool selected = false;
  };
  // A stream adds rows far more often than anyone can read them: what changed
  // is drawn at most ten times a second, four while a whole view of rows
  // comes between two redraws.
  void RedrawSoon();
  void UpdateScrollBars();
  // Makes `row` the top row, drawn with the next redraw.
  void ScrollTo(int row);
  int VisibleRows() const;
  void ShowRow(int row);
  // The user's choice of `row` by click or key, with the modifiers held.
  void Choose(int row, Qt::KeyboardModifiers modifiers);
  void SelectOnly(int first, int last);
  const AnsiGlyphs& Glyphs() const;
  // Places a row's columns, each at the first tab stop beyond the one before,
  // with the row's origin at `origin` (x, baseline y); their glyphs go to
  // `run` when one is given. Returns where the last column ends.
  double LayOut(std::string_view text, QPointF origin, AnsiGlyphs::Run* run) const;
  int NextStop(int x) const;

  Selection selection_;
  bool expandTabs_;
  std::function<int(int)> toPixels_;
  std::function<void(WORD)> notify_;
  std::deque<Row> rows_;
  int anchor_ = -1;  // where a Shift-click's range begins
  int caret_ = -1;   // the row with the focus
  std::vector<int> stopUnits_;
  mutable std::vector<int> stops_;  // in pixels, from stopUnits_ when first needed
  int widest_ = 0;
  mutable std::optional<AnsiGlyphs> glyphs_;  // of the font, from when first needed
  QElapsedTimer sinceLastRedraw_;
  QTimer redrawTimer_;
  int rowsAddedSinceRedraw_ = 0;
  bool scrolledByTheProgram_ = false;
  bool flooded_ = false;  // by the last redraw: rows came faster than they can be read
};

class ListBoxControl : public ControlWindow {
 public:
  ListBoxControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent);

  ListBoxWidget* list() const { return list_; }
  std::string Text() const override { return {}; }
  void SetText(std::string_view) override {}

 protected:
  LRESULT ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  LRESULT SelectedItems(int room, int* items) const;
  void SetTabStops(int count, const int* stops);

  ListBoxWidget* list_;
};

}  // namespace varnel::posix::ui
