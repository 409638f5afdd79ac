// CSettara: typed access to the settings tree kept in the directory database. Callers make one on
// the stack per lookup or change, use it from one thread and let it go; each object has its own
// connection, opened on its first database call. Every object of the process reads through the one
// node cache (settings/settara_cache.h), which the change-event thread keeps current.
//
// Promises:
//   - A value is read only as the type its node has: a typed read or write of another type gives
//     E_NODE_TYPE_MISMATCH, and a value the database hands back in another form than its node type
//     says is refused the same way, never reinterpreted.
//   - A float is written as a single-precision float and read back the same; a stored number that a
//     float cannot hold is DISP_E_OVERFLOW, not infinity.
//   - Out parameters are written only on success (GetType and HasChildNodes also with
//     E_NODE_VALUE_NOT_SET).
//   - Names compare case-sensitively in the cache; the database finds nodes without regard to case.
#pragma once

#include <memory>
#include <set>

#include "common/qedatetime.h"
#include "common/qestring.h"
#include "platform/base/hresult.h"
#include "settings/settara_api.h"

class CZyDbHelper;
class CConfigNodeCache;
class CQeVariant;

constexpr HRESULT E_NODE_NOT_FOUND = static_cast<HRESULT>(0x80046600);
constexpr HRESULT E_NODE_VALUE_NOT_SET = static_cast<HRESULT>(0x80046601);
constexpr HRESULT E_NODE_TYPE_MISMATCH = static_cast<HRESULT>(0x80046602);
constexpr HRESULT E_CHILD_NODE_NOT_FOUND = static_cast<HRESULT>(0x80046603);

// Node type codes.
enum SettaraNodeType : int {
  kSettaraBranch = 1,
  kSettaraLong = 3,
  kSettaraFloat = 4,
  kSettaraDate = 7,
  kSettaraString = 8,
  kSettaraBool = 11,
  kSettaraGuid = 88,
};

// One node as the lookup and the cache hold it. A copy copies both strings.
class SETTARA_API CSettaraValue {
 public:
  CSettaraValue() = default;
  CSettaraValue(const CSettaraValue& other);
  CSettaraValue& operator=(const CSettaraValue& other);
  ~CSettaraValue() = default;

  int m_type = 0;
  CQeString m_id;
  bool m_hasChildren = false;
  bool m_hasValue = false;
  CQeString m_stringValue;
  CQeString m_guidValue;
  bool m_boolValue = false;
  int32_t m_longValue = 0;
  float m_floatValue = 0;
  CQeDateTime m_dateValue;
};

using CSettaraNameSet = std::set<CQeString>;

class SETTARA_API CSettara {
 public:
  explicit CSettara(const WCHAR* root = nullptr);
  // A copy has the source's default section and a connection of its own, opened on first need.
  CSettara(const CSettara& other);
  CSettara& operator=(const CSettara& other);
  virtual ~CSettara();

  void SetRoot(const WCHAR* root);

  HRESULT GetValue(const WCHAR* name, WCHAR* buffer, LONG length);
  HRESULT GetValue(const WCHAR* name, CQeString& value);
  HRESULT GetValue(const WCHAR* name, LONG* value);
  HRESULT GetValue(const WCHAR* name, bool* value);
  HRESULT GetValue(const WCHAR* name, float* value);
  HRESULT GetValue(const WCHAR* name, CQeDateTime& value);
  HRESULT GetValue(const WCHAR* name, const WCHAR* section, WCHAR* buffer, LONG length);
  HRESULT GetValue(const WCHAR* name, const WCHAR* section, CQeString& value);
  HRESULT GetValue(const WCHAR* name, const WCHAR* section, LONG* value);
  HRESULT GetValue(const WCHAR* name, const WCHAR* section, bool* value);
  HRESULT GetValue(const WCHAR* name, const WCHAR* section, float* value);

  HRESULT GetType(const WCHAR* name, int* type);
  HRESULT HasChildNodes(const WCHAR* name, bool* hasChildren);
  HRESULT GetChildNodes(const WCHAR* name, CSettaraNameSet* names);
  HRESULT GetDescendentNodes(const WCHAR* name, CSettaraNameSet* names);

  HRESULT SetValue(const WCHAR* name, const WCHAR* value);
  HRESULT SetValue(const WCHAR* name, bool value);
  HRESULT SetValue(const WCHAR* name, LONG value);
  HRESULT SetValue(const WCHAR* name, float value);
  HRESULT SetValue(const WCHAR* name, const WCHAR* section, const WCHAR* value);
  HRESULT SetValue(const WCHAR* name, const WCHAR* section, bool value);
  HRESULT SetValue(const WCHAR* name, const WCHAR* section, LONG value);
  HRESULT SetValue(const WCHAR* name, const WCHAR* section, float value);

  HRESULT GetSettaraRoot(WCHAR* buffer, LONG length);
  HRESULT GetDirDbServer(WCHAR* buffer, LONG length);
  HRESULT GetDirDbName(WCHAR* buffer, LONG length);

  // The lookup: through the cache when `useCache`, else always from the database.
  HRESULT GetNode(const WCHAR* name, CSettaraValue& record, bool useCache);

 private:
  void Init();
  void Term();
  HRESULT ReadRegistryString(const WCHAR* valueName, WCHAR* buffer, DWORD bytes);
  void LogNode(const WCHAR* fullName, int type);
  HRESULT GetSQLException(HRESULT hr);
  HRESULT ConfigurationRetrieve(const WCHAR* fullName, const WCHAR* id, const WCHAR* name,
                                const WCHAR* parentFullName, const WCHAR* parentId, CQeVariant& value,
                                int* type, CQeString& outId, bool* hasChildren);
  HRESULT GetNodeFromDb(const WCHAR* fullName, CSettaraValue& record);
  HRESULT SetNode(const WCHAR* fullName, const WCHAR* objectId, const WCHAR* name, const WCHAR* parentFullName,
                  const WCHAR* parentId, int type, const CQeVariant& value);
  HRESULT SetNode(const WCHAR* name, int type, const CQeVariant& value);
  HRESULT SetTyped(const char* operation, const WCHAR* name, int required, const CQeVariant& value);
  HRESULT Lookup(const WCHAR* name, bool useCache, std::shared_ptr<const CSettaraValue>& node);
  // A typed read: the lookup, the node type test, then `take` with the record.
  template <class Take>
  HRESULT ReadInto(const WCHAR* name, int firstType, int secondType, bool haveOut, Take&& take);
  HRESULT Children(const WCHAR* name, CSettaraNameSet* names, bool descend);
  HRESULT DirDbText(const char* operation, const WCHAR* valueName, const WCHAR* fallback, WCHAR* buffer,
                    LONG length);
  CQeString FullName(const WCHAR* name);
  CQeString SectionName(const WCHAR* name, const WCHAR* section) const;

  std::unique_ptr<CZyDbHelper> m_db;
  CQeString m_defaultSection;
  CConfigNodeCache* m_cache = nullptr;
};
