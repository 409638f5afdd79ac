// Result codes as text for diagnostic lines: the name of a standard code, the literal of the
// result-code library for codes of the interface facility, the system's message text, or the code
// in hexadecimal.
//
// The result-code library ("QeResultCodes") is optional: it is loaded from this module's own folder
// the first time a code needs it, kept loaded, and when it is missing the text falls back.
#pragma once

#include "common/qestring.h"

// True when `text` holds a name or a message for the code; false when it holds only the hexadecimal
// form.
bool GetHResultLiteral(HRESULT code, CQeString& text);
// "[0x80046600; E_NODE_NOT_FOUND: The Node does not exist.]", "??" for a code without a literal.
CQeAutoBstr FormatHResult(HRESULT code);
// "0x" and the value in lower-case hexadecimal without leading zeros.
CQeAutoBstr FormatHexNumber(ULONG value);
// "0x%8.8X %s" of the code and its literal (nothing when there is none: the text ends in a blank).
CQeString FormatHResultText(HRESULT code);
