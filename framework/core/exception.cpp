#include "framework/core/exception.h"

// The system's text for E_INVALIDARG; the program's texts are Italian, so the
// Italian system's wording.
LPCSTR CInvalidArgException::GetErrorMessage() const { return "Parametro non corretto."; }

void AfxThrowInvalidArgException() { throw CInvalidArgException(); }
