// CZyJovKelpServerMessage: a message of the message store as a store folder hands it out. It fills
// the server-message base's caches on first use (headers, recipients), writes single headers back,
// deletes itself from the store, and saves itself as an exported message file: the status line
// "X-QuorvelOrvane-Status: Read" or "... NEW" with CR LF, then the message exactly as the store
// rebuilds it. Every store operation takes a fresh mailbox helper, logged in through the mailbox of
// the message's folder, always on the folder "INBOX".
//
// The order of the virtual operations is an interface: the export program calls SaveToFile, the last
// of them, across the library boundary.
//
// SaveToFile's file appears under its name only when complete: the message is written to
// ".<name>.part" in the same folder, committed to the system's cache (not synced: a sync per message
// would cost more than the save; the export program syncs its folder once, after the last message),
// and renamed over the name, which replaces a file or link of that name without following it. A
// failed save leaves no file of either name. Until that one sync a crash may lose saved files.
#pragma once

#include <string>

#include "messaging/zyjovservermessage.h"

class CZyJovKelpFolder;
class CZyMalMailboxHelper;

class ZY_JOV_API CZyJovKelpServerMessage : public CZyJovServerMessage {
 public:
  CZyJovKelpServerMessage(const CZyVrelID& id, CZyJovKelpFolder* folder);
  ~CZyJovKelpServerMessage() override;

  // Appends "kelp" and the server message's text.
  void ToString(std::u16string& text) override;
  HRESULT HardDelete() override;
  HRESULT SetSubject(std::u16string& subject) override;
  HRESULT FetchAllHeaders() override;
  HRESULT FetchAllRecipients() override;
  // Builds the part tree from the store's flat list of body parts.
  HRESULT FetchSubParts() override;
  HRESULT PersistHeader(Header header) override;
  virtual HRESULT SaveToFile(const std::u16string& path);

 protected:
  // One part of a body-part row (type, position, encoding, size, uri, message id); E_JOV_UNEXPECTED_TYPE
  // for a type that is not text, E_JOV_CONTENT_NOT_SUPPORTED for a type the tree does not hold.
  HRESULT CreatePart(const VARIANT& type, const VARIANT& position, const VARIANT& encoding, const VARIANT& size,
                     const VARIANT& uri, const VARIANT& messageId, TZyJovCountedPtr<CZyJovPart>& part);
  // Logs the helper in through the folder's mailbox.
  HRESULT Login(CZyMalMailboxHelper& helper);
};
