// CZyJovSearchTerm: which messages of a folder a caller wants: a name for log lines, a query kind,
// the read-state pair the constructors set, the query's parameter values (shared between copies of a
// term through counted holders) and the flag that points the search at the deleted messages.
// CZyJovAdHocSearchTerm: the kind-17 term of five criteria, each "*" (any) until set.
// The nineteen fixed terms are the exported constants CZyJovFolder::SRCH_... (messaging/zyjovfolder.h).
#pragma once

#include <string>
#include <vector>

#include "messaging/zyjovmessage.h"

class ZY_JOV_API CZyJovSearchTerm {
 public:
  CZyJovSearchTerm();
  CZyJovSearchTerm(std::u16string name, LONG kind, LONG seenFilter, LONG seenValue);
  CZyJovSearchTerm(CZyJovMessage::Header header, const std::u16string& value);
  CZyJovSearchTerm(CZyJovMessage::Header header1, const std::u16string& value1, CZyJovMessage::Header header2,
                   const std::u16string& value2);
  CZyJovSearchTerm(const CZyJovSearchTerm& other);
  CZyJovSearchTerm(const CZyJovSearchTerm& other, bool trash);
  CZyJovSearchTerm& operator=(const CZyJovSearchTerm& other);
  virtual ~CZyJovSearchTerm();

  const std::u16string& GetName() const { return m_strName; }
  LONG GetKind() const { return m_lKind; }
  LONG GetSeenFilter() const { return m_lSeenFilter; }
  LONG GetSeenValue() const { return m_lSeenValue; }
  const std::vector<TZyJovCountedPtr<VARIANT>>& GetValues() const { return m_vValues; }
  bool IsTrash() const { return m_fTrash != 0; }

 protected:
  // Replaces the value at `index` by a new holder (copies of the term keep the old one).
  void ReplaceValue(size_t index, VARIANT& value);

  std::u16string m_strName;
  LONG m_lKind;
  LONG m_lSeenFilter;
  LONG m_lSeenValue;
  std::vector<TZyJovCountedPtr<VARIANT>> m_vValues;
  unsigned char m_fTrash;
};

class ZY_JOV_API CZyJovAdHocSearchTerm : public CZyJovSearchTerm {
 public:
  CZyJovAdHocSearchTerm();
  CZyJovAdHocSearchTerm(const CZyJovAdHocSearchTerm& other);
  CZyJovAdHocSearchTerm& operator=(const CZyJovAdHocSearchTerm& other);
  ~CZyJovAdHocSearchTerm() override;

  void whereImportance(CZyJovMessage::ImportanceValue value);
  void whereSensitivity(CZyJovMessage::SensitivityValue value);
  void whereMsgType(CZyJovMessage::MsgTypeValue value);
  void whereSeen(bool seen);
  void whereSender(std::u16string sender);
};
