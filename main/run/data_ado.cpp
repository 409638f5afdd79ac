// The source side of the data: recordsets of the directory database through the data-access
// layer, opened the way every step opens them.
#include "main/run/data.h"
#include "main/run/vbrt.h"
#include "platform/ado/recordset.h"
#include "platform/base/text.h"

namespace zy::mainrun {
namespace {

constexpr int32_t kErrObjectClosed = static_cast<int32_t>(0x800A0E78);  // operation not allowed when closed

template <class F>
auto Ado(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ado::ComError& e) {
    throw RunFailure(e.Error(), ToU8(e.Description()), "ADODB.Recordset");
  } catch (const RunFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw RunFailure(static_cast<int32_t>(E_FAIL), e.what(), "ADODB.Recordset");
  }
}

Var Copied(const VARIANT& v) {
  Var r;
  VariantCopy(r.get(), &v);
  return r;
}

}  // namespace

struct SourceRecordset::Impl {
  std::shared_ptr<ado::Recordset> rs;
  ado::Recordset& Open() const {
    if (!rs || rs->State() != ado::adStateOpen)
      throw RunFailure(kErrObjectClosed, "Operation is not allowed when the object is closed.", "ADODB.Recordset");
    return *rs;
  }
};

SourceRecordset::SourceRecordset() : impl_(std::make_unique<Impl>()) {}
SourceRecordset::~SourceRecordset() {
  try {
    Close();
  } catch (...) {
  }
}

void SourceRecordset::Open(const std::string& sql, const std::string& connection) {
  Ado([&] {
    impl_->rs = ado::Recordset::Create();
    impl_->rs->CursorLocation = ado::adUseClient;
    impl_->rs->Open(ToU16(sql), ToU16(connection), ado::adOpenKeyset, ado::adLockReadOnly, ado::adCmdUnspecified);
    return 0;
  });
}

bool SourceRecordset::IsOpen() const { return impl_->rs && impl_->rs->State() == ado::adStateOpen; }
int32_t SourceRecordset::RecordCount() const {
  return Ado([&] { return static_cast<int32_t>(impl_->Open().RecordCount()); });
}
bool SourceRecordset::IsEOF() const {
  return Ado([&] { return impl_->Open().IsEOF(); });
}
void SourceRecordset::MoveFirst() {
  Ado([&] {
    impl_->Open().MoveFirst();
    return 0;
  });
}
void SourceRecordset::MoveNext() {
  Ado([&] {
    impl_->Open().MoveNext();
    return 0;
  });
}
Var SourceRecordset::Value(const std::string& column) const {
  return Ado([&] { return Copied(impl_->Open().Fields().Item(ToU16(column)).Value()); });
}
Var SourceRecordset::ValueAt(int32_t index) const {
  return Ado([&] { return Copied(impl_->Open().Fields().Item(static_cast<LONG>(index)).Value()); });
}
void SourceRecordset::Close() {
  if (!impl_->rs) return;
  auto rs = std::move(impl_->rs);
  Ado([&] {
    if (rs->State() == ado::adStateOpen) rs->Close();
    return 0;
  });
}

}  // namespace zy::mainrun
