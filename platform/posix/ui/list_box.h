// The list box: a model of the items' texts and a view that draws only the
// rows on screen, so that a list of a hundred thousand lines appends, drops
// its oldest and scrolls as fast as a short one.
#pragma once

#include <QElapsedTimer>
#include <QListView>
#include <QTimer>

#include "ui/control_window.h"

namespace varnel::posix::ui {

class ListBoxModel;

class ListBoxControl : public ControlWindow {
 public:
  ListBoxControl(const DialogItemTemplate& item, DialogWindow& dialog, QWidget* parent);
  ~ListBoxControl() override;

  QListView* view() const { return view_; }
  std::string Text() const override { return {}; }
  void SetText(std::string_view) override {}

 protected:
  LRESULT ControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  int Insert(int index, std::string_view text);
  LRESULT SetSelected(bool selected, int index);
  LRESULT SelectedItems(int room, int* items) const;
  void SetTabStops(int count, const int* stops);
  template <class F>
  void Change(F change);
  // Holds the drawing of a change back so that the list is redrawn at most
  // 25 times a second: a stream adds rows far more often than that.
  void RedrawSoon();

  QListView* view_;
  ListBoxModel* model_;
  bool programmatic_ = false;
  QElapsedTimer sinceLastRedraw_;
  QTimer redrawTimer_;
};

}  // namespace varnel::posix::ui
