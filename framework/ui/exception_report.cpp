// The error box of the framework's errors: it needs the message box, which
// the framework core does without.
#include "framework/core/exception.h"
#include "framework/ui/message_box.h"

int CException::ReportError(UINT type) const { return AfxMessageBox(GetErrorMessage(), type); }
