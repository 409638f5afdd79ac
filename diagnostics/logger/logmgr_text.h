// Pieces of the logger's text formats, shared by the line writer, the records and the renderer.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/oleauto.h"

namespace qelog {

// Commas, CRs and LFs become blanks, double quotes apostrophes.
void CleanField(char* p, size_t n);
// Appends the UTF-8 form of `text`, cleaned; a text of more than 2,045 characters is cut to its first
// 1,024 (the bytes are what those characters take). S_OK.
HRESULT AppendConvertedField(std::string& out, const WCHAR* text);
// A data field of more than 2,045 characters keeps its first 2,046 and gives false (too long).
bool FitDataField(std::u16string_view& text);
void AppendNumber(std::string& out, long long n);
void AppendTwo(std::string& out, int n);
// "%Y-%m-%d %H:%M:%S"
void AppendDateTime(std::string& out, const SYSTEMTIME& t);
// The number of elements of a one-dimension VT_ARRAY | VT_BSTR variant (0 for anything else) and
// its elements.
LONG StringCount(const VARIANT* strings, BSTR** elements);

}  // namespace qelog
