// A source query whose values are bound to its "?" markers, never pasted into its text: opened like
// every source recordset of the steps (client-side, keyset, read-only), on a connection that is kept
// for the next open. Failures throw RunFailure with the data-access layer's number and description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/run/value.h"

namespace zy::mainrun::steps {

class BoundQuery {
 public:
  BoundQuery();
  ~BoundQuery();
  BoundQuery(const BoundQuery&) = delete;
  BoundQuery& operator=(const BoundQuery&) = delete;

  // The values fill the "?" markers in order, each with the type of its VARIANT.
  void Open(const std::string& sql, const std::string& connection, const std::vector<Var>& values = {});
  int32_t RecordCount() const;
  bool IsEOF() const;
  void MoveFirst();
  void MoveNext();
  Var Value(const std::string& column) const;
  void Close();  // closes the recordset; the connection stays for the next open

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zy::mainrun::steps
