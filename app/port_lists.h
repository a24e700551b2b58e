// The port lists' text-to-number rules.
#pragma once

#include "framework/core/string.h"

// The decimal number at the start of a text: white space skipped, an optional
// sign, then digits up to the first character that is not one; 0 when the
// text does not begin with a number. Numbers beyond the int range saturate.
int LeadingDecimal(LPCSTR text);

// The port number of a name such as COM7: the number after its first three
// characters (0 when there is none). A name shorter than three characters is
// no port name: it raises the framework's invalid-argument error.
int PortNumberFromName(const CString& name);
