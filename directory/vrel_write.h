// Writes through stored procedures, as data: one WritePlan per record class and operation
// (generated from data/writes.tsv) and one engine that runs it on a Record.
//
// Promises:
// - Only the plan's attributes become parameters: the `always` ones whatever their change flags,
//   the `changed` ones only when their flag is set, each by its procedure parameter name.
//   Secret attributes are bound through the binders' confidential form; no trace shows them.
// - A changed object id that was cleared (all zero) is sent as NULL, so the procedure clears it;
//   an id bound `always` that is all zero sends nothing and leaves the procedure's default.
// - A record in the wrong state (E_VREL_DATA_ALREADY_EXISTS, E_VREL_MISSING_REQ_DATA,
//   E_VREL_INVALID_OBJECT) sends nothing. On any failure the record keeps its attributes and its
//   change flags, so the same call can be made again; on success Create takes the new id and
//   Create, Update and Delete clear the flags (Delete also clears the key); Validate changes nothing.
#pragma once

#include <cstdint>

#include "common/zydbhelper.h"
#include "platform/base/hresult.h"

namespace zy::vrel {

enum class WriteOp : uint8_t {
  kCreate,    // refuses a record whose key is set; required attributes must not be empty
  kUpdate,    // refuses an empty key; nothing changed: S_OK and nothing sent
  kDelete,    // refuses an empty key; binds the `always` attributes only
  kValidate,  // refuses an empty key; required attributes must have been changed
};

struct WritePlan {
  WriteOp op;
  const char16_t* procedure;  // "OrvaneDirDb.dbo.zyp_SubscriberModify"
  int16_t key;                // attribute index of the record's key, -1 none
  const int16_t* always;      // attribute indexes, ended by -1
  const int16_t* changed;     // attribute indexes, ended by -1
  const int16_t* required;    // attribute indexes, ended by -1
  const char16_t* idOutput;   // the id output that Create stores into the key ("ObjectId"), or nullptr
  bool audit;                 // sends "@AuditComponent"
  // Lines (formats, at most one %s), each with the attribute whose text fills its %s: the record in
  // the wrong state (flag 13), a required attribute missing (flag 13), nothing to send (flag 12).
  const char16_t* refused;
  int16_t refusedShown;
  const char16_t* missing;
  int16_t missingShown;
  const char16_t* unchanged;
  int16_t unchangedShown;
  const char16_t* label;  // "CZyVrelSubscriber::Update", the source of the lines
};

}  // namespace zy::vrel
