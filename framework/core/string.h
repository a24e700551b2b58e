// CString: the dialog's text type, a string of single-byte characters in the
// system's ANSI code page; CStringArray: an ordered, growable list of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

class CString {
 public:
  CString() = default;
  CString(LPCSTR text);  // NOLINT: converts implicitly, as the Win32 code expects
  CString(LPCSTR text, int length);
  CString(char ch, int repeat = 1);

  int GetLength() const { return static_cast<int>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }

  // The characters stay valid until the string is next changed.
  operator LPCSTR() const { return m_text.c_str(); }
  LPCSTR GetString() const { return m_text.c_str(); }

  // An index outside the string raises the invalid-argument error.
  char GetAt(int index) const;
  char operator[](int index) const { return GetAt(index); }
  void SetAt(int index, char ch);

  CString& operator=(LPCSTR text);
  CString& operator+=(const CString& text);
  CString& operator+=(LPCSTR text);
  CString& operator+=(char ch);

  // Substrings; positions and counts outside the string are clamped to it.
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;

  // <0, 0, >0 like strcmp; the NoCase form compares ASCII letters without case.
  int Compare(LPCSTR text) const;
  int CompareNoCase(LPCSTR text) const;

  // printf-style formatting into the string.
  void Format(LPCSTR format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  // Direct access for calls that fill a character buffer: GetBuffer gives room
  // for at least minLength characters plus the terminator; ReleaseBuffer takes
  // the length from the terminator (or the given length) and ends the access.
  LPSTR GetBuffer(int minLength);
  void ReleaseBuffer(int newLength = -1);

 private:
  std::string m_text;
};

CString operator+(const CString& left, const CString& right);
CString operator+(const CString& left, LPCSTR right);
CString operator+(LPCSTR left, const CString& right);
bool operator==(const CString& left, const CString& right);
bool operator==(const CString& left, LPCSTR right);
bool operator<(const CString& left, const CString& right);

// The program's texts are UTF-8; the window's are in its code page. These
// cross between the two, where a text goes to a window or comes from one.
CString WindowText(std::string_view utf8);
std::string Utf8Text(const CString& windowText);

class CStringArray {
 public:
  int GetSize() const { return static_cast<int>(m_items.size()); }
  int GetCount() const { return GetSize(); }
  int GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return m_items.empty(); }

  // Appends and returns the new element's index.
  int Add(const CString& item);

  // An index outside the array raises the invalid-argument error.
  const CString& GetAt(int index) const;
  CString& ElementAt(int index);
  void SetAt(int index, const CString& item);
  const CString& operator[](int index) const { return GetAt(index); }
  CString& operator[](int index) { return ElementAt(index); }

  void RemoveAll() { m_items.clear(); }

 private:
  std::vector<CString> m_items;
};
