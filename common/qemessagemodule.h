// CQeMessageModule: the message files of one event source (or one named message file), and the
// formatting of a message or a category from them. CQeMessageModuleCache keeps one module per name.
//
// A source is a name. Its message files are the catalogue files (common/qemessagefile.h) named by
// "EventMessageFile" and "CategoryMessageFile" (%NAME% expanded) under
// HKLM\System\CurrentControlSet\Services\EventLog\Application\<source>; looking a source up never
// creates that key. A name with a dot is a catalogue file's own name, read from this module's
// folder; a name with a path separator is refused (ERROR_INVALID_NAME). Nothing is ever loaded as
// code.
//
// The cache keeps a module whose files did not load, so a failing source is not looked up on every
// record, but looks it up again once the retry interval has passed: a new module that loaded takes
// the old one's place, and the old one (which other threads may still be reading) is kept unchanged
// until the cache ends. The cache serialises its users; a module never changes once made.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/qemessagefile.h"
#include "common/qestring.h"

class CQeMessageModule {
 public:
  explicit CQeMessageModule(const CQeString& source);
  CQeMessageModule(const CQeMessageModule&) = delete;
  CQeMessageModule& operator=(const CQeMessageModule&) = delete;
  virtual ~CQeMessageModule();

  // Loads the source's files once; a second call on a module that holds a file does nothing and
  // gives null. Returns the event message catalogue (null when it did not load).
  const CQeMessageCatalogue* Load(const CQeString& source);

  // The message (or, with `category`, the category) text, inserts taken from the first `count`
  // strings (NULL strings: inserts left as they stand). Regular line breaks of the text become
  // blanks. An empty text when no file holds the id.
  CQeString FormatMessage(DWORD messageId, const WCHAR* const* strings, DWORD count, BOOL category,
                          DWORD language = kQeDefaultLanguage) const;
  CQeString FormatMessage(DWORD messageId, const std::vector<std::u16string>& strings, BOOL category) const;
  // The same text into `text`, with a status: 0; ERROR_FILE_NOT_FOUND without a message file;
  // ERROR_NOT_FOUND when the file holds no such message; ERROR_INVALID_PARAMETER when the message's
  // inserts and the strings given do not match (an insert without its string is left as it stands,
  // a string without its insert is not shown).
  DWORD FormatMessageChecked(DWORD messageId, const WCHAR* const* strings, DWORD count, BOOL category,
                             CQeString& text) const;

  const CQeString& GetSource() const { return source_; }
  bool HasEventFile() const { return eventFile_ != nullptr; }
  bool HasCategoryFile() const { return categoryFile_ != nullptr; }
  // 0 after a load that found the event file; else the Win32 reason (ERROR_FILE_NOT_FOUND for a
  // source without registration or file, ERROR_BAD_FORMAT / ERROR_HANDLE_EOF for a bad catalogue,
  // ERROR_INVALID_NAME for a name that is a path).
  DWORD GetLoadError() const { return loadError_; }

 private:
  DWORD Format(DWORD messageId, const WCHAR* const* strings, DWORD count, BOOL category, DWORD language,
               CQeString& text) const;
  std::unique_ptr<CQeMessageCatalogue> LoadFile(const std::string& path);

  CQeString source_;
  std::unique_ptr<CQeMessageCatalogue> eventFile_;
  std::unique_ptr<CQeMessageCatalogue> categoryFile_;
  DWORD loadError_ = ERROR_SUCCESS;
};

class CQeMessageModuleCache {
 public:
  CQeMessageModuleCache() = default;
  CQeMessageModuleCache(const CQeMessageModuleCache&) = delete;
  CQeMessageModuleCache& operator=(const CQeMessageModuleCache&) = delete;
  ~CQeMessageModuleCache();

  // The cached module of `source`, made and loaded on first use (also when nothing loaded); a module
  // whose files did not load is loaded again once the retry interval has passed since its last try.
  CQeMessageModule* GetModule(const CQeString& source);
  void RemoveAll();
  // 30 seconds unless set (tests set 0: every look-up of a failed module tries again).
  void SetRetryInterval(std::chrono::milliseconds interval);

 private:
  struct Entry {
    std::unique_ptr<CQeMessageModule> module;
    std::chrono::steady_clock::time_point tried;
  };
  std::mutex mu_;
  std::map<std::u16string, Entry> modules_;
  std::vector<std::unique_ptr<CQeMessageModule>> retired_;  // replaced, kept for readers that hold them
  std::chrono::milliseconds retry_{30000};
};

// The library's process-wide cache, used for the texts of event records.
CQeMessageModuleCache& QeProcessMessageModuleCache();

// The registry key of an event source of the Application log.
inline constexpr const WCHAR* kQeEventSourceKey = u"System\\CurrentControlSet\\Services\\EventLog\\Application\\";
