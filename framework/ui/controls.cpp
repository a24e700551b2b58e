/*
 * Wraps combo box, edit and list box operations as SendMessage calls on the control's handle and
 * casts each LRESULT to the type the caller expects. Error results such as CB_ERR and LB_ERR pass
 * through unchanged. The two text getters first ask for the item's length, size the CString's
 * buffer to it, and then cut the buffer to the count the control reports having copied.
 */
#include "framework/ui/controls.h"

int CComboBox::GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }

int CComboBox::GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }

int CComboBox::SetCurSel(int index) const {
  return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
}

int CComboBox::AddString(LPCSTR text) const {
  return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int CComboBox::InsertString(int index, LPCSTR text) const {
  return static_cast<int>(
      SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

int CComboBox::DeleteString(int index) const {
  return static_cast<int>(SendMessage(CB_DELETESTRING, static_cast<WPARAM>(index)));
}

void CComboBox::ResetContent() const { SendMessage(CB_RESETCONTENT); }

int CComboBox::SelectString(int startAfter, LPCSTR text) const {
  return static_cast<int>(
      SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
}

void CComboBox::GetLBText(int index, CString& text) const {
  // A negative length (CB_ERR, as for an index outside the list) empties the text and skips the
  // copy.
  const int length = static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
  if (length < 0) {
    text.Empty();
    return;
  }
  const LRESULT copied =
      SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.GetBuffer(length)));
  // Cuts to the copied count; a failed copy (CB_ERR) leaves the text empty, since ReleaseBuffer(0)
  // shortens it to nothing.
  text.ReleaseBuffer(copied > 0 ? static_cast<int>(copied) : 0);
}

void CEdit::SetSel(int start, int end, BOOL noScroll) const {
  // Start 0 with end -1 selects all the text, and start -1 removes the selection.
  SendMessage(EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
  // Scrolls the caret into view unless noScroll is set.
  if (!noScroll) SendMessage(EM_SCROLLCARET);
}

void CEdit::ReplaceSel(LPCSTR text, BOOL canUndo) const {
  // With nothing selected, the text goes in at the caret; canUndo makes the replacement undoable.
  SendMessage(EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
}

int CListBox::GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }

int CListBox::AddString(LPCSTR text) const {
  return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int CListBox::DeleteString(int index) const {
  return static_cast<int>(SendMessage(LB_DELETESTRING, static_cast<WPARAM>(index)));
}

void CListBox::ResetContent() const { SendMessage(LB_RESETCONTENT); }

void CListBox::GetText(int index, CString& text) const {
  // Follows the same steps as GetLBText, using the list box's messages and LB_ERR.
  const int length = static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index)));
  if (length < 0) {
    text.Empty();
    return;
  }
  const LRESULT copied =
      SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.GetBuffer(length)));
  text.ReleaseBuffer(copied > 0 ? static_cast<int>(copied) : 0);
}

int CListBox::GetSelCount() const { return static_cast<int>(SendMessage(LB_GETSELCOUNT)); }

// `items` must hold `room` ints; returns how many indexes were written, or LB_ERR for a
// single-selection list box.
int CListBox::GetSelItems(int room, int* items) const {
  return static_cast<int>(
      SendMessage(LB_GETSELITEMS, static_cast<WPARAM>(room), reinterpret_cast<LPARAM>(items)));
}

BOOL CListBox::SetTabStops(int count, const int* stops) const {
  return static_cast<BOOL>(
      SendMessage(LB_SETTABSTOPS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(stops)));
}

int CListBox::GetTopIndex() const { return static_cast<int>(SendMessage(LB_GETTOPINDEX)); }

int CListBox::SetTopIndex(int index) const {
  return static_cast<int>(SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(index)));
}

int CListBox::GetItemHeight() const { return static_cast<int>(SendMessage(LB_GETITEMHEIGHT)); }
