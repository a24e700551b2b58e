// Wrappers of the dialog controls the program uses. Every call is one
// SendMessageA to the control.
#pragma once

#include "framework/core/string.h"
#include "framework/core/wnd.h"

// A drop-down list. Indexes are zero-based; CB_ERR (-1) means none.
class CComboBox : public CWnd {
 public:
  int GetCount() const;
  int GetCurSel() const;
  // Selects the item; an index that is no item leaves no selection.
  int SetCurSel(int index) const;
  int AddString(LPCSTR text) const;
  int InsertString(int index, LPCSTR text) const;
  int DeleteString(int index) const;
  void ResetContent() const;
  // Selects the first item after `startAfter` (-1: from the top) whose text
  // begins with `text`, without regard to case; CB_ERR when none does.
  int SelectString(int startAfter, LPCSTR text) const;
  // The item's text; empty for an index that is no item.
  void GetLBText(int index, CString& text) const;
};

class CEdit : public CWnd {
 public:
  // Selects characters start..end-1; (0, -1) selects the whole text.
  void SetSel(int start, int end, BOOL noScroll = FALSE) const;
  // Replaces the selection (or inserts at the caret) with the text.
  void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE) const;
};

// A list box. Indexes are zero-based; LB_ERR (-1) means none.
class CListBox : public CWnd {
 public:
  int GetCount() const;
  int AddString(LPCSTR text) const;
  int DeleteString(int index) const;
  void ResetContent() const;
  // The item's text; empty for an index that is no item.
  void GetText(int index, CString& text) const;
  // The selected items' indexes in ascending order (multiple-selection lists).
  int GetSelCount() const;
  int GetSelItems(int room, int* items) const;
  // Tab stops in dialog units (LBS_USETABSTOPS).
  BOOL SetTabStops(int count, const int* stops) const;
  int GetTopIndex() const;
  int SetTopIndex(int index) const;
  int GetItemHeight() const;
};
