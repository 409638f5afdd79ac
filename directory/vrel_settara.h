// The layer's configuration values: each id names one setting of the settings tree by its full name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/hresult.h"

namespace zy::vrel {

struct SettingDef {
  int32_t id;
  const char16_t* name;
};
extern const SettingDef kSettings[];
extern const size_t kSettingCount;

// Setting types of the settings tree's nodes.
enum SettingType : int32_t { kSettingLong = 3, kSettingDate = 7, kSettingText = 8, kSettingBool = 11, kSettingId = 88 };

// Reads a setting's value as text (E_NODE_NOT_FOUND, E_NODE_TYPE_MISMATCH, E_NODE_VALUE_NOT_SET, or a
// database failure). The one place that reaches the settings tree.
HRESULT ReadSetting(const char16_t* fullName, SettingType type, std::u16string& text);
HRESULT WriteSetting(const char16_t* fullName, SettingType type, const std::u16string& text);

}  // namespace zy::vrel
