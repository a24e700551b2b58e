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
