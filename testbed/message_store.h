// The server's message store: one database per mailbox store of the directory ("OrvaneMbxDb1",
// "OrvaneMbxDb2" of the local instance), each with its mailboxes, INBOX folders, messages in every
// flag state (soft-deleted ones too), embedded messages, body parts, store parameters and default
// quotas, and the store procedures (testbed/store_procedures/). Also an unmounted store
// ("OrvaneMbxDb3", Mounted 0 in the directory too), an unmounted mailbox and a mailbox of two rows.
// Everything comes from the seed and the directory's rows: the same seed gives the same files.
#pragma once

#include <filesystem>
#include <string>

#include "testbed/make_server.h"

namespace zy::testbed {

// Mailboxes the store holds besides the directory's, for the failure cases.
inline constexpr const char* kUnmountedMailboxId = "{0FF1CE00-0000-4000-8000-000000000001}";     // OrvaneMbxDb1, Mounted 0
inline constexpr const char* kTwoRowMailboxId = "{0FF1CE00-0000-4000-8000-000000000002}";        // OrvaneMbxDb1, two rows
inline constexpr const char* kUnmountedStoreMailboxId = "{0FF1CE00-0000-4000-8000-000000000003}"; // OrvaneMbxDb3
inline constexpr const char* kUnmountedStoreDb = "OrvaneMbxDb3";
inline constexpr const char* kUnmountedStoreObjectId = "{0FF1CE00-0000-4000-8000-0000000000DB}";
// The store parameters each store holds ("MailAttachDir" is a folder under the root).
inline constexpr const char* kSchemaVersion = "5.1.27";

// Makes the store databases for the directory database already in `layout`.
void MakeMessageStores(const ServerLayout& layout, const ServerOptions& options);

// The 36-character form without braces that CAST(CAST(id AS uniqueidentifier) AS nvarchar(256))
// gives of a braced GUID text.
std::string UnbracedGuid(const std::string& braced);

}  // namespace zy::testbed
