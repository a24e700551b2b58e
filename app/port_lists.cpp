/*
 * Reads the decimal number a text begins with, and the number that follows a port name's first
 * three characters.
 */
#include "app/port_lists.h"

#include <climits>

#include "framework/core/exception.h"

int LeadingDecimal(LPCSTR text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // The loop stops once the value passes INT_MAX + 1, so it cannot overflow. For example,
    // "-2147483648" gives INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // saturated below
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int PortNumberFromName(const CString& name) {
  if (name.GetLength() < 3) AfxThrowInvalidArgException();
  return LeadingDecimal(static_cast<LPCSTR>(name) + 3);
}
