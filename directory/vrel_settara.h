// The layer's configuration values: each id names one setting of the settings tree by its full name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/qedatetime.h"
#include "common/qestring.h"
#include "platform/base/hresult.h"

namespace zy::vrel {

struct SettingDef {
  int32_t id;
  const char16_t* name;
};
extern const SettingDef kSettings[];
extern const size_t kSettingCount;

}  // namespace zy::vrel

namespace zy::vrel {

// One settings-tree object per call, made and dropped here (vrel_settara_tree.cpp: the settings tree's
// header and the named result codes both define its codes, so they meet in no file).
HRESULT GetSetting(const char16_t* name, bool& value);
HRESULT GetSetting(const char16_t* name, int32_t& value);
HRESULT GetSetting(const char16_t* name, CQeDateTime& value);
HRESULT GetSetting(const char16_t* name, CQeString& value);
HRESULT SetSetting(const char16_t* name, int32_t value);
HRESULT SetSetting(const char16_t* name, const char16_t* value);

}  // namespace zy::vrel
