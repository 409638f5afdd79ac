// GMime's reading of a composed draft: the independent reader the draft tests check files with.
#pragma once

#include <string>
#include <vector>

#include "platform/base/hresult.h"

class CZyMalDeliveryHelper;

namespace zymaltest {

struct Parsed {
  std::string subject, from, fromName;
  std::vector<std::string> to, cc;
  std::vector<std::string> contentTypes;  // of the leaves, in order ("message/rfc822" before its own)
  std::vector<std::string> contents;      // the leaves decoded ("" for an embedded message)
  bool ok = false;
};
Parsed Parse(const std::string& text);
// The helper's draft composed into a file of the test server's root; `out` gets its bytes.
HRESULT ComposeDraft(CZyMalDeliveryHelper& helper, std::string& out);

}  // namespace zymaltest
