// ADO-shaped client: commands and their parameters. Errors: see connection.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/api.h"
#include "platform/ado/connection.h"

namespace zy::ado {

class ZY_PLATFORM_API Parameter {
 public:
  Parameter();
  ~Parameter();
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  std::u16string Name;  // "@Name" or "Name"; matched without regard to case
  DataTypeEnum Type = adEmpty;
  ParameterDirectionEnum Direction = adParamInput;
  LONG Size = 0;

  const VARIANT& Value() const { return value_; }
  void SetValue(const VARIANT& v);  // copies; throws ComError on a failed copy
  VARIANT* ValuePtr() { return &value_; }

 private:
  VARIANT value_;
};

class ZY_PLATFORM_API Parameters {
 public:
  LONG Count() const { return static_cast<LONG>(list_.size()); }
  void Append(std::shared_ptr<Parameter> p);
  void Delete(LONG index);  // throws adErrItemNotFound
  void Delete(std::u16string_view name);
  std::shared_ptr<Parameter> Item(LONG index) const;  // throws adErrItemNotFound
  std::shared_ptr<Parameter> Item(std::u16string_view name) const;
  const std::vector<std::shared_ptr<Parameter>>& list() const { return list_; }

 private:
  std::vector<std::shared_ptr<Parameter>> list_;
};

class ZY_PLATFORM_API Command : public std::enable_shared_from_this<Command> {
 public:
  static std::shared_ptr<Command> Create();

  std::shared_ptr<Connection> ActiveConnection;  // nullptr: none
  std::u16string CommandText;
  CommandTypeEnum CommandType = adCmdUnknown;  // adCmdUnknown runs the text as SQL
  bool NamedParameters = false;               // false: parameters fill "?" / the procedure's in order
  LONG CommandTimeout = 30;

  ado::Parameters& Parameters() { return params_; }
  std::shared_ptr<Parameter> CreateParameter(std::u16string_view name = {}, DataTypeEnum type = adEmpty,
                                             ParameterDirectionEnum direction = adParamInput, LONG size = 0,
                                             const VARIANT* value = nullptr);

  // Runs the command. `options` may add a command type and adExecuteNoRecords (then nullptr
  // is returned). Output parameters and the return value are set when it returns.
  std::shared_ptr<Recordset> Execute(LONG* recordsAffected = nullptr, LONG options = adOptionUnspecified);

 private:
  Command() = default;
  ado::Parameters params_;
};

}  // namespace zy::ado
