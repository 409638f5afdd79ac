// Rendering for a viewer: a diagnostic line with its message looked up in the named message module,
// and one message of a module with given arguments.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "diagnostics/logger/logmgr_text.h"
#include "diagnostics/logger/qelogmgr.h"
#include "platform/base/text.h"

namespace {

// The caller owns the BSTR and frees it with SysFreeString. Lack of memory is thrown as an
// HRESULT, not returned.
HRESULT CopyOut(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (*out == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return S_OK;
}

// A null element becomes an empty argument, so later ones keep their insertion numbers.
std::vector<std::u16string> Arguments(const VARIANT& arguments) {
  std::vector<std::u16string> args;
  BSTR* elements = nullptr;
  const LONG count = qelog::StringCount(&arguments, &elements);
  for (LONG i = 0; i < count; ++i) args.emplace_back(elements[i] != nullptr ? elements[i] : u"");
  return args;
}

}  // namespace

// Reverses the layout of WriteLineTo: field 0 is the time, 1 the source, 2 the number, 3 the
// thread, 4 and 5 the contexts, 6 the component, 7 the flag, and from 8 on the message or strings.
HRESULT CQeLogMgr::FormatLine(const WCHAR* line, BSTR* out) {
  if (line == nullptr || out == nullptr) return E_FAIL;
  const std::u16string copy(line);
  if (copy.size() < 20) return E_FAIL;

  // Fields 0 to 31; the text after the 31st comma stays in field 31.
  std::vector<std::u16string> fields;
  size_t start = 0;
  while (fields.size() < 31) {
    const size_t comma = copy.find(u',', start);
    if (comma == std::u16string::npos) break;
    fields.push_back(copy.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(copy.substr(start));
  const auto field = [&fields](size_t i) -> const std::u16string& {
    static const std::u16string empty;
    return i < fields.size() ? fields[i] : empty;
  };

  // The data file's status lines have -1 here and are already readable.
  if (field(1) == u"-1") return CopyOut(copy, out);
  std::u16string text;
  if (field(1) == u"**") {
    text = field(8);
  } else {
    const long number = std::strtol(zy::ToU8(field(2)).c_str(), nullptr, 10);
    // Field 8 becomes %1. The min keeps the start within a short line: with 5 fields the range is
    // empty.
    const std::vector<std::u16string> inserts(fields.begin() + std::min<size_t>(8, fields.size()), fields.end());
    text = messages_.Format(field(1), static_cast<unsigned long>(number), inserts);
  }

  std::u16string result;
  if (!text.empty()) {
    result = field(0) + u" (" + field(1) + u"," + field(2) + u"," + field(6) + u"," + field(7) + u") ";
    if (field(3) != u"-1") result += u"[ " + field(3) + u"] ";
    if (field(4) != u"-1") result += u"[ " + field(4) + u"] ";
    if (!field(5).empty()) result += u"[" + field(5) + u"] ";
    result += text;
  } else {
    // Without text, the remaining fields are joined again with their commas, so nothing of the
    // line is lost.
    result = field(0) + u" **NOT FORMATTED**," + field(1);
    for (size_t i = 2; i < fields.size(); ++i) result += u"," + fields[i];
  }
  return CopyOut(result, out);
}

HRESULT CQeLogMgr::FormatResourceMessage(const WCHAR* moduleName, ULONG messageId, const VARIANT& arguments,
                                         BSTR* out) {
  if (out == nullptr) return E_FAIL;
  const std::u16string module = moduleName != nullptr ? moduleName : u"";
  const std::vector<std::u16string> args = Arguments(arguments);
  std::u16string text = messages_.Format(module, messageId, args);
  if (text.empty() || text == u" ") {
    text = module + u":" + zy::ToU16(std::to_string(static_cast<LONG>(messageId)));
    for (const auto& a : args) text += u"," + a;
  }
  return CopyOut(text, out);
}
