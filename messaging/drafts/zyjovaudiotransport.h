// CZyJovAudioTransport: reads and replaces the recorded names of directory objects and the recorded
// greetings of call handlers. The recordings are files in the stream-file folder that the directory
// records name. Reading opens the named file read-only and hands its stream over as stored (an
// encrypted recording stays encrypted); a name that is not a plain file name inside the folder is
// not read. Writing asks the directory database for a new file name, copies the caller's buffer
// into a new file of that name and stores the name in the record: the old file is left as it is,
// and a file written before a failed record update stays, named by no record.
//
// No state and no locks: calls may run on any thread.
#pragma once

#include <string>

#include "common/qeautounknown.h"
#include "directory/vrel_records.h"
#include "messaging/jov_api.h"
#include "messaging/drafts/zyjovaudiopart.h"

class ZY_JOV_API CZyJovAudioTransport {
 public:
  CZyJovAudioTransport();
  virtual ~CZyJovAudioTransport();

  HRESULT GetSpokenName(CZyVrelSubscriber& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetSpokenName(CZyVrelDistributionList& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetSpokenName(CZyVrelPersonalGroup& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetSpokenName(CZyVrelCallHandler& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetSpokenName(CZyVrelDirectoryHandler& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetSpokenName(CZyVrelInterviewHandler& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetSpokenName(CZyVrelInterviewHandlerQuestion& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetSpokenName(CZyVrelPersonalRuleSet& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetSpokenName(CZyVrelContact& record, TQeAutoUnknown<IStream>& stream);
  HRESULT GetGreeting(CZyVrelGreeting& greeting, int languageCode, TQeAutoUnknown<IStream>& stream);

  HRESULT SetSpokenName(CZyVrelSubscriber& record, CZyJovAudioBuffer& buffer);
  HRESULT SetSpokenName(CZyVrelDistributionList& record, CZyJovAudioBuffer& buffer);
  HRESULT SetSpokenName(CZyVrelPersonalGroup& record, CZyJovAudioBuffer& buffer);
  HRESULT SetSpokenName(CZyVrelCallHandler& record, CZyJovAudioBuffer& buffer);
  HRESULT SetSpokenName(CZyVrelDirectoryHandler& record, CZyJovAudioBuffer& buffer);
  HRESULT SetSpokenName(CZyVrelInterviewHandler& record, CZyJovAudioBuffer& buffer);
  HRESULT SetSpokenName(CZyVrelInterviewHandlerQuestion& record, CZyJovAudioBuffer& buffer);
  HRESULT SetSpokenName(CZyVrelPersonalRuleSet& record, CZyJovAudioBuffer& buffer);
  HRESULT SetSpokenName(CZyVrelContact& record, CZyJovAudioBuffer& buffer);
  HRESULT SetGreeting(CZyVrelGreeting& greeting, int languageCode, CZyJovAudioBuffer& buffer);

 protected:
  // The stream-file folder and a separator.
  void GetUrlBase(std::u16string& url);
  HRESULT Retrieve(const std::u16string& fileName, const std::u16string& kind, const CZyVrelID& id,
                   TQeAutoUnknown<IStream>& stream);
  HRESULT GetNewFileNameBase(std::u16string& fileName);
  HRESULT UploadNewAudioFile(CZyJovAudioBuffer& buffer, std::u16string& fileName);
  HRESULT Send(const std::u16string& url, CZyJovAudioBuffer& buffer);

 private:
  template <class Record>
  ZY_JOV_LOCAL HRESULT Get(Record& record, TQeAutoUnknown<IStream>& stream);
  template <class Record>
  ZY_JOV_LOCAL HRESULT Set(Record& record, CZyJovAudioBuffer& buffer);
};
