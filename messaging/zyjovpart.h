// The tree of parts every message of the library is: CZyJovPart (size, dotted position, parent),
// CZyJovMultiPart (an ordered list of sub-parts held through counted holders), the text leaf, and the
// mailbox quota value. The back ends build the trees; callers walk them through the virtual
// operations and never free a part. The member order and the order of the virtual operations are
// fixed: other modules read them across the library boundary.
//
// A parent clears the parent pointer of every sub-part it still holds when it goes, so a part kept
// alive by another holder never reaches a destroyed parent. The tree has no lock: one message is
// used by one thread at a time; only the holders' counts are atomic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/jov_api.h"
#include "messaging/zyjovcountedptr.h"
#include "platform/base/hresult.h"

class CZyJovSession;
class CZyJovMultiPart;

class ZY_JOV_API CZyJovPart {
 public:
  enum ContentType : int32_t {
    CONTENT_AUDIO = 0,
    CONTENT_REPORT = 1,
    CONTENT_MESSAGE = 2,
    CONTENT_TEXT = 3,
    CONTENT_MULTIPART = 4,
  };

  CZyJovPart();
  CZyJovPart(const CZyJovPart&) = delete;
  CZyJovPart& operator=(const CZyJovPart&) = delete;

  virtual ContentType GetContentType() = 0;
  virtual LONG GetSize();
  virtual ~CZyJovPart();
  virtual CZyJovSession* GetSession();
  virtual bool AdoptSubPart(TZyJovCountedPtr<CZyJovPart>& subPart, bool append) = 0;
  // Appends the dotted position.
  virtual void ToString(std::u16string& text);

  // Replaces the position by the numbers of a dotted text ("1.2.3"); empty pieces give no number, a
  // piece that is no number (or does not fit 32 bits) gives 0.
  void SetPosition(const std::u16string& position);
  std::vector<int32_t>& GetPosition();
  void SetSize(LONG size);
  void SetParent(CZyJovMultiPart* parent);
  CZyJovMultiPart* GetParent() const { return m_pParent; }
  // The root of the tree that holds the part; the part itself when it has no parent.
  CZyJovPart* GetAncestor();

 protected:
  LONG m_lSize;
  std::vector<int32_t> m_vPosition;
  CZyJovMultiPart* m_pParent;
};

class ZY_JOV_API CZyJovMultiPart : public CZyJovPart {
 public:
  CZyJovMultiPart();
  ~CZyJovMultiPart() override;

  ContentType GetContentType() override;
  // Takes a sub-part whose position is this part's plus one number: at the end, or with `append`
  // false at the front. False, and nothing changes, for any other position.
  bool AdoptSubPart(TZyJovCountedPtr<CZyJovPart>& subPart, bool append) override;
  void ToString(std::u16string& text) override;
  virtual HRESULT GetSubPart(unsigned int index, CZyJovPart** part);
  virtual HRESULT GetSubPartCount(unsigned int& count);

  // The first direct sub-part of a content type (read through the virtual slots).
  HRESULT GetSubPartOfType(ContentType type, CZyJovPart** part);

 protected:
  // " [" + the sub-parts' text forms, one blank apart, + "]]", as every multipart's text form ends.
  void AppendSubParts(std::u16string& text);

  std::vector<TZyJovCountedPtr<CZyJovPart>> m_vSubParts;
};

class ZY_JOV_API CZyJovTextPart : public CZyJovPart {
 public:
  ContentType GetContentType() override;
  bool AdoptSubPart(TZyJovCountedPtr<CZyJovPart>& subPart, bool append) override;
  void ToString(std::u16string& text) override;
  virtual HRESULT GetText(std::u16string& text) = 0;
};

// A mailbox's warning, receive and send limits in bytes; UNLIMITED (-1) is no limit.
class ZY_JOV_API CZyJovQuota {
 public:
  static const LONG UNLIMITED;

  CZyJovQuota(LONG warning, LONG receive, LONG send);
  CZyJovQuota(const CZyJovQuota& other);
  CZyJovQuota& operator=(const CZyJovQuota& other);
  virtual ~CZyJovQuota();

  LONG GetWarningQuotaInBytes() const { return m_lWarning; }
  LONG GetReceiveQuotaInBytes() const { return m_lReceive; }
  LONG GetSendQuotaInBytes() const { return m_lSend; }

 private:
  LONG m_lWarning;
  LONG m_lReceive;
  LONG m_lSend;
};
