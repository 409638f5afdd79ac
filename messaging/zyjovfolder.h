// CZyJovFolder: the abstract folder of every back end: message queries through the back end, and a
// cache, by object id, of every server message a query of it handed out (a message found again is
// the same object until the cache is flushed). CZyJovMessageSet: the cursor a query fills; it points
// at messages of its folder's cache and owns none. No locks: one thread at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "directory/zyvrelid.h"
#include "messaging/zyjovsearchterm.h"

class CZyJovMailbox;
class CZyJovServerMessage;

class ZY_JOV_API CZyJovMessageSet {
 public:
  CZyJovMessageSet();
  CZyJovMessageSet(const CZyJovMessageSet&) = delete;
  CZyJovMessageSet& operator=(const CZyJovMessageSet&) = delete;
  ~CZyJovMessageSet();

  int Size();
  // Moves the cursor to `index` when it lies in -1..Size() and gives the message there (NULL outside
  // the messages); an index below -1 changes nothing.
  CZyJovServerMessage* Get(int index);
  CZyJovServerMessage* Current();
  CZyJovServerMessage* Next();
  CZyJovServerMessage* Previous();
  void Reset();
  int CurrentIndex();
  const std::vector<CZyJovServerMessage*>& AsVector();
  // Whether the message at `index` still matches the read-state flags of the set's term.
  HRESULT IsValid(int index, bool& valid);

  // For the back ends.
  void SetSearchTerm(const CZyJovSearchTerm& term);
  void AddMessage(CZyJovServerMessage* message);
  void Clear();
  const CZyJovSearchTerm& GetSearchTerm() const { return m_searchTerm; }

 private:
  int m_nCursor;
  CZyJovSearchTerm m_searchTerm;
  std::vector<CZyJovServerMessage*> m_vMessages;
};

class ZY_JOV_API CZyJovFolder {
 public:
  enum SortTerm : int32_t { SORT_ARRIVAL_ASCENDING = 0, SORT_ARRIVAL_DESCENDING = 1 };

  static const CZyJovSearchTerm SRCH_ALL;
  static const CZyJovSearchTerm SRCH_ALL_VM;
  static const CZyJovSearchTerm SRCH_NEW;
  static const CZyJovSearchTerm SRCH_NEW_URGENT;
  static const CZyJovSearchTerm SRCH_NEW_VM;
  static const CZyJovSearchTerm SRCH_NEW_NORMAL_VM;
  static const CZyJovSearchTerm SRCH_NEW_URGENT_VM;
  static const CZyJovSearchTerm SRCH_NEW_RECEIPTS;
  static const CZyJovSearchTerm SRCH_SEEN;
  static const CZyJovSearchTerm SRCH_SEEN_VM;
  static const CZyJovSearchTerm SRCH_SEEN_NORMAL_VM;
  static const CZyJovSearchTerm SRCH_SEEN_URGENT_VM;
  static const CZyJovSearchTerm SRCH_SEEN_RECEIPTS;
  static const CZyJovSearchTerm SRCH_NEW_EM;
  static const CZyJovSearchTerm SRCH_NEW_NORMAL_EM;
  static const CZyJovSearchTerm SRCH_NEW_URGENT_EM;
  static const CZyJovSearchTerm SRCH_SEEN_EM;
  static const CZyJovSearchTerm SRCH_SEEN_NORMAL_EM;
  static const CZyJovSearchTerm SRCH_SEEN_URGENT_EM;

  CZyJovFolder(const std::u16string& name, CZyJovMailbox* mailbox);
  CZyJovFolder(const CZyJovFolder&) = delete;
  CZyJovFolder& operator=(const CZyJovFolder&) = delete;

  virtual HRESULT GetMessages(const CZyJovSearchTerm& term, SortTerm sort,
                              std::vector<CZyJovMessage::Header>& headers, CZyJovMessageSet& set) = 0;
  virtual HRESULT GetMessageCount(const CZyJovSearchTerm& term, int& count) = 0;
  virtual HRESULT DeleteAll() = 0;
  virtual ~CZyJovFolder();
  virtual void FlushCache();
  virtual void ToString(std::u16string& text);

  const std::u16string& GetName() { return m_strName; }
  CZyJovMailbox& GetMailbox() { return *m_pMailbox; }
  HRESULT GetMessageCount(int& count);
  HRESULT GetMessages(CZyJovMessageSet& set);
  HRESULT GetMessages(const CZyJovSearchTerm& term, CZyJovMessageSet& set);
  HRESULT GetMessages(const CZyJovSearchTerm& term, SortTerm sort, CZyJovMessageSet& set);
  HRESULT GetMessageByID(const CZyVrelID& id, CZyJovServerMessage** message);

 protected:
  std::u16string m_strName;
  CZyJovMailbox* m_pMailbox;
  std::map<CZyVrelID, TZyJovCountedPtr<CZyJovServerMessage>, CZyVrelID_compare> m_mapMessageCache;
};
