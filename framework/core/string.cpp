/*
 * Implements CString over a std::string and CStringArray over a std::vector. Indexed access
 * outside the bounds raises the invalid-argument error, while substrings clamp instead. Case
 * folding covers ASCII letters only, and formatting runs printf twice, once to measure and once to
 * write. A null text given to the constructors, assignment, appending or comparison counts as
 * empty text.
 */
#include "framework/core/string.h"

#include "text/code_page.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/core/exception.h"

namespace {

char AsciiLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

int Sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

CString::CString(LPCSTR text) : m_text(text != nullptr ? text : "") {}

// A length of zero or less leaves the string empty; otherwise exactly that many characters are
// read, zero bytes included, so the text must hold them.
CString::CString(LPCSTR text, int length) {
  if (text != nullptr && length > 0) m_text.assign(text, static_cast<std::size_t>(length));
}

CString::CString(char ch, int repeat) {
  if (repeat > 0) m_text.assign(static_cast<std::size_t>(repeat), ch);
}

char CString::GetAt(int index) const {
  if (index < 0 || index >= GetLength()) AfxThrowInvalidArgException();
  return m_text[static_cast<std::size_t>(index)];
}

void CString::SetAt(int index, char ch) {
  if (index < 0 || index >= GetLength()) AfxThrowInvalidArgException();
  m_text[static_cast<std::size_t>(index)] = ch;
}

CString& CString::operator=(LPCSTR text) {
  // The text may point into this string itself.
  m_text = std::string(text != nullptr ? text : "");
  return *this;
}

CString& CString::operator+=(const CString& text) {
  m_text += text.m_text;
  return *this;
}

CString& CString::operator+=(LPCSTR text) {
  if (text != nullptr) m_text += std::string(text);
  return *this;
}

CString& CString::operator+=(char ch) {
  m_text += ch;
  return *this;
}

// Passes the whole length as the count; the clamp in the two-argument form trims it to what
// follows first.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  // Clamps first into 0 to length, then count into what remains; for "ABCDE", Mid(3, 10) gives
  // count 2 and "DE", and Mid(-2, 3) gives first 0 and "ABC".
  first = std::clamp(first, 0, GetLength());
  count = std::clamp(count, 0, GetLength() - first);
  return CString(m_text.data() + first, count);
}

CString CString::Left(int count) const { return Mid(0, count); }

int CString::Compare(LPCSTR text) const {
  // Sign reduces strcmp's result to -1, 0 or 1.
  return Sign(std::strcmp(m_text.c_str(), text != nullptr ? text : ""));
}

int CString::CompareNoCase(LPCSTR text) const {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(m_text.c_str());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  // Lowers only A to Z, compares the rest as unsigned byte values, and stops at the first
  // difference or the shared terminator; "abc" against "ABD" gives -1 at the third byte.
  for (;; ++a, ++b) {
    const unsigned char la = static_cast<unsigned char>(AsciiLower(static_cast<char>(*a)));
    const unsigned char lb = static_cast<unsigned char>(AsciiLower(static_cast<char>(*b)));
    if (la != lb) return la < lb ? -1 : 1;
    if (la == 0) return 0;
  }
}

void CString::Format(LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  va_list sizing;
  va_copy(sizing, args);
  // The first pass only measures; args is copied first because a va_list can be walked once. A
  // length of zero or below (a format error) leaves the string empty.
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::string formatted;
  if (length > 0) {
    formatted.resize(static_cast<std::size_t>(length));
    // The size passed counts the terminator that vsnprintf writes; std::string already keeps a
    // zero in that place.
    std::vsnprintf(formatted.data(), formatted.size() + 1, format, args);
  }
  va_end(args);
  m_text = std::move(formatted);
}

LPSTR CString::GetBuffer(int minLength) {
  // Only grows, padding with zero bytes; a smaller request keeps the text and its length.
  if (minLength > GetLength()) m_text.resize(static_cast<std::size_t>(minLength));
  return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
  // -1 measures up to the first zero in the buffer, and the result never exceeds the current
  // length; GetBuffer(10) followed by a write of "OK" and a zero leaves length 2.
  if (newLength < 0) newLength = static_cast<int>(std::strlen(m_text.c_str()));
  m_text.resize(static_cast<std::size_t>(std::min(newLength, GetLength())));
}

CString operator+(const CString& left, const CString& right) {
  CString result(left);
  result += right;
  return result;
}

CString operator+(const CString& left, LPCSTR right) {
  CString result(left);
  result += right;
  return result;
}

CString operator+(LPCSTR left, const CString& right) {
  CString result(left);
  result += right;
  return result;
}

bool operator==(const CString& left, const CString& right) { return left.Compare(right) == 0; }
bool operator==(const CString& left, LPCSTR right) { return left.Compare(right) == 0; }
bool operator<(const CString& left, const CString& right) { return left.Compare(right) < 0; }

int CStringArray::Add(const CString& item) {
  m_items.push_back(item);
  // The pushed item is the last one, so its index is the upper bound.
  return GetUpperBound();
}

const CString& CStringArray::GetAt(int index) const {
  if (index < 0 || index >= GetSize()) AfxThrowInvalidArgException();
  return m_items[static_cast<std::size_t>(index)];
}

CString& CStringArray::ElementAt(int index) {
  if (index < 0 || index >= GetSize()) AfxThrowInvalidArgException();
  return m_items[static_cast<std::size_t>(index)];
}

// Goes through ElementAt, so an index outside the array raises the same error and never appends.
void CStringArray::SetAt(int index, const CString& item) { ElementAt(index) = item; }

CString WindowText(std::string_view utf8) {
  // The converted text is copied up to its first zero byte.
  return CString(varnel::text::WindowCodePageFromUtf8(utf8).c_str());
}

std::string Utf8Text(const CString& windowText) {
  // Passes the length explicitly, so zero bytes inside the string reach the conversion too.
  return varnel::text::Utf8FromWindowCodePage(
      std::string_view(windowText.GetString(), static_cast<std::size_t>(windowText.GetLength())));
}
