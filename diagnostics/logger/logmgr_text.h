// Pieces of the logger's text formats, shared by the line writer, the records and the renderer.
#pragma once

#include <string>

#include "platform/base/oleauto.h"

namespace qelog {

// Commas, CRs and LFs become blanks, double quotes apostrophes.
void CleanField(char* p, size_t n);
// Appends the UTF-8 form of `text`, cleaned; a text of more than 1,024 characters that needs more
// than 2,046 bytes is cut to its first 1,024 characters. E_LOGMGR_WC2MB (nothing appended) when the
// text still needs more than 2,046 bytes.
HRESULT AppendConvertedField(std::string& out, const WCHAR* text);
void AppendNumber(std::string& out, long long n);
void AppendTwo(std::string& out, int n);
// "%Y-%m-%d %H:%M:%S"
void AppendDateTime(std::string& out, const SYSTEMTIME& t);
// The number of elements of a one-dimension VT_ARRAY | VT_BSTR variant (0 for anything else) and
// its elements.
LONG StringCount(const VARIANT* strings, BSTR** elements);

}  // namespace qelog
