/*
 * Moves recordings between directory records and the files of the configured stream-file folder.
 * Reading takes the file name from a record, checks that it stays inside the folder and hands out
 * a stream detached from its helper. Writing asks the database for a new name, copies the audio
 * buffer to that file and only then stores the name in the record, so the record is not pointed at
 * a file whose upload failed. The Recording traits hold what differs between the record classes,
 * so one Get and one Set serve them all, while greetings go through a separate stream-file record.
 */
#include "messaging/drafts/zyjovaudiotransport.h"

#include <filesystem>

#include "common/zydbhelper.h"
#include "messaging/zyjovconfig.h"
#include "messaging/drafts/zyjovcryptkeeper.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "platform/base/text.h"

namespace {

// Lines name the source file; a caught exception is reported under the source name.
constexpr const char16_t* kSource = u"ZyJovAudioTransport";
constexpr const char16_t* kCaughtSource = u".\\ZyJovAudioTransport";

// Fills in this source's name for every message, so callers pass only the function and the line.
void Line(LONG level, HRESULT hr, const char16_t* function, int line, const std::u16string& text) {
  zy::jov::Log(level, hr, function, kSource, line, [&](CZyJovLogEntry& e) { e << text; });
}

std::u16string IdText(const CZyVrelID& id) {
  std::u16string text;
  id.AsWstring(text);
  return text;
}

// What differs between the nine record classes: the attributes that name the recording, the id,
// the kind text, the trace names and the failure line of an upload.
template <class Record>
struct Recording;

// Reading and writing use different attributes: File returns the name on record, while SetFile
// sets the separate modification attribute before Set calls Update. GetName and SetName must be
// u"" literals, because they are joined with their neighbours at compile time, giving for example
// "CZyJovAudioTransport::GetSpokenName<subscriber>". Failure is only declared here, so each class
// needs its own definition below.
#define ZY_JOV_RECORDING(Record, ReadAttr, IdAttr, WriteAttr, Kind, GetName, SetName)                   \
  template <>                                                                                          \
  struct Recording<Record> {                                                                           \
    static const std::u16string& File(Record& r) { return r.GetStringAttribute(Record::ReadAttr); }    \
    static const CZyVrelID& Id(Record& r) { return r.GetIdAttribute(Record::IdAttr); }                 \
    static void SetFile(Record& r, const std::u16string& name) { r.SetStringAttribute(Record::WriteAttr, name); } \
    static constexpr const char16_t* kKind = Kind;                                                     \
    static constexpr const char16_t* kGetName = u"CZyJovAudioTransport::GetSpokenName<" GetName ">";  \
    static constexpr const char16_t* kSetName = u"CZyJovAudioTransport::SetSpokenName<" SetName ">";  \
    static std::u16string Failure(Record& r);                                                          \
  };

// The last two texts go only into trace names and may differ, as with "distribution list" for
// reading and "distlist" for writing. The kind text is the one that appears in the log messages of
// Retrieve.
ZY_JOV_RECORDING(CZyVrelSubscriber, SUB_STR_VOICE_NAME, SUB_ID_OBJECT_ID, SUB_MOD_STR_VOICE_NAME, u"subscriber",
                 u"subscriber", u"subscriber")
ZY_JOV_RECORDING(CZyVrelDistributionList, DLST_STR_VOICE_NAME, DLST_ID_OBJECT_ID, DLST_MOD_STR_VOICE_NAME,
                 u"distribution list", u"distribution list", u"distlist")
ZY_JOV_RECORDING(CZyVrelPersonalGroup, PGRP_STR_VOICE_NAME, PGRP_ID_OBJECT_ID, PGRP_MOD_STR_VOICE_NAME,
                 u"personal group", u"personal group", u"pergroup")
ZY_JOV_RECORDING(CZyVrelCallHandler, CH_STR_VOICE_NAME, CH_ID_OBJECT_ID, CH_MOD_STR_VOICE_NAME, u"call handler",
                 u"call handler", u"callhandler")
ZY_JOV_RECORDING(CZyVrelDirectoryHandler, DH_STR_VOICE_NAME, DH_ID_OBJECT_ID, DH_MOD_STR_VOICE_NAME,
                 u"directory handler", u"directory handler", u"dirhandler")
ZY_JOV_RECORDING(CZyVrelInterviewHandler, IH_STR_VOICE_NAME, IH_ID_OBJECT_ID, IH_MOD_STR_VOICE_NAME,
                 u"interview handler", u"interview handler", u"inthandler")
ZY_JOV_RECORDING(CZyVrelInterviewHandlerQuestion, IHQ_STR_VOICE_FILE, IHQ_ID_INTERVIEW_HANDLER_OBJECT_ID,
                 IHQ_MOD_STR_VOICE_FILE, u"interview handler (question)", u"interview handler question",
                 u"intquestion")
ZY_JOV_RECORDING(CZyVrelPersonalRuleSet, PRS_STR_VOICE_NAME, PRS_ID_OBJECT_ID, PRS_MOD_STR_VOICE_NAME,
                 u"personal rule-set", u"personal rule-set", u"persruleset")
ZY_JOV_RECORDING(CZyVrelContact, CTCT_STR_VOICE_NAME, CTCT_ID_OBJECT_ID, MOD_CTCT_STR_VOICE_NAME, u"contact",
                 u"contact", u"contact")
#undef ZY_JOV_RECORDING

std::u16string Recording<CZyVrelSubscriber>::Failure(CZyVrelSubscriber& r) {
  // Subscribers, distribution lists and personal groups are reported by alias, the other classes
  // by ID.
  return u"Unable to load new voice file for subscriber " + r.GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS);
}
std::u16string Recording<CZyVrelDistributionList>::Failure(CZyVrelDistributionList& r) {
  return u"Unable to load new voice file for distribution list " +
         r.GetStringAttribute(CZyVrelDistributionList::DLST_STR_ALIAS);
}
std::u16string Recording<CZyVrelPersonalGroup>::Failure(CZyVrelPersonalGroup& r) {
  return u"Unable to load new voice file for personal group " + r.GetStringAttribute(CZyVrelPersonalGroup::PGRP_STR_ALIAS);
}
std::u16string Recording<CZyVrelCallHandler>::Failure(CZyVrelCallHandler& r) {
  return u"Unable to load new voice file for call handler with ID " + IdText(Id(r));
}
std::u16string Recording<CZyVrelDirectoryHandler>::Failure(CZyVrelDirectoryHandler& r) {
  return u"Unable to load new voice file for directory call handler with ID " + IdText(Id(r));
}
std::u16string Recording<CZyVrelInterviewHandler>::Failure(CZyVrelInterviewHandler& r) {
  return u"Unable to load new voice file for interview handler with ID " + IdText(Id(r));
}
std::u16string Recording<CZyVrelInterviewHandlerQuestion>::Failure(CZyVrelInterviewHandlerQuestion& r) {
  // The ID attribute of a question is that of its interview handler, so the question number is
  // added to tell the questions of one handler apart.
  return u"Unable to load new voice file for interview handler question with handler ID " + IdText(Id(r)) +
         u" and question number " +
         zy::jov::Decimal(r.GetLongAttribute(CZyVrelInterviewHandlerQuestion::IHQ_LONG_QUESTION_NUMBER));
}
std::u16string Recording<CZyVrelPersonalRuleSet>::Failure(CZyVrelPersonalRuleSet& r) {
  return u"Unable to load new voice file for personal rule set with ID " + IdText(Id(r));
}
std::u16string Recording<CZyVrelContact>::Failure(CZyVrelContact& r) {
  return u"Unable to load new voice file for contact with ID " + IdText(Id(r));
}

// A name the directory gives for a recording is read only as a plain file name that, links
// resolved, lies in the stream-file folder.
bool InsideFolder(const std::u16string& folder, const std::u16string& fileName) {
  // Separators and dot names are refused before any path is built, so the name can only be a
  // single component. An embedded null is refused too, since a file call would see only the text
  // in front of it.
  if (fileName == u"." || fileName == u".." || fileName.find_first_of(u"/\\") != std::u16string::npos ||
      fileName.find(u'\0') != std::u16string::npos)
    return false;
  std::error_code ec;
  // Resolving the folder as well makes both sides of the final comparison canonical, so a folder
  // that is itself reached through a link still matches. The error-code form turns a path that
  // cannot be resolved into a refusal instead of an exception.
  const std::filesystem::path base = std::filesystem::weakly_canonical(zy::ToU8(folder), ec);
  if (ec) return false;
  // With the folder "/srv/streams", the name "a.wav" resolves to a file whose parent is
  // "/srv/streams" and is accepted. If "a.wav" is a link to "/data/b.wav", the parent is "/data"
  // and the name is refused. The file need not exist for this test; a missing one fails later,
  // when it is opened.
  const std::filesystem::path file = std::filesystem::weakly_canonical(base / zy::ToU8(fileName), ec);
  return !ec && file.parent_path() == base;
}

}  // namespace

CZyJovAudioTransport::CZyJovAudioTransport() = default;
CZyJovAudioTransport::~CZyJovAudioTransport() = default;

// Appends the folder and one "/" to what url already holds, so callers start with an empty text. A
// setting of "/srv/streams" gives "/srv/streams/", ready for a file name.
void CZyJovAudioTransport::GetUrlBase(std::u16string& url) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovAudioTransport::GetUrlBase");
  url += CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::STREAM_FILE_LOCATION);
  url += u"/";
}

// Common reading path of the spoken names and the greetings. The kind and the ID serve only the
// log lines; the file is found by its name alone.
HRESULT CZyJovAudioTransport::Retrieve(const std::u16string& fileName, const std::u16string& kind, const CZyVrelID& id,
                                       TQeAutoUnknown<IStream>& stream) {
  constexpr const char16_t* kName = u"CZyJovAudioTransport::Retrieve";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  // A record without a recording is an ordinary case, so it is logged as information and reported
  // as not found, before the folder check sees an empty name.
  if (fileName.empty()) {
    Line(JOV_AUDIO_INFO, E_JOV_NOT_FOUND, kName, __LINE__,
         u"No audio file name on record for " + kind + u" with ID " + IdText(id));
    return E_JOV_NOT_FOUND;
  }
  std::u16string url;
  GetUrlBase(url);
  // The last character is the "/" that GetUrlBase added, and it is cut off so that the check gets
  // the bare folder. The check must come before the name is added and opened.
  if (!InsideFolder(url.substr(0, url.size() - 1), fileName)) {
    Line(JOV_AUDIO_ERROR, E_ACCESSDENIED, kName, __LINE__,
         u"Audio file name on record for " + kind + u" with ID " + IdText(id) + u" is not a file of the stream file folder: " +
             fileName);
    return E_ACCESSDENIED;
  }
  url += fileName;
  Line(JOV_AUDIO_INFO, S_OK, kName, __LINE__,
       u"Retrieving audio from URL " + url + u" on behalf of " + kind + u" with ID " + IdText(id));
  CZyMalStreamHelper helper;
  HRESULT hr = helper.InitializeOnFile(url.c_str(), 0, 0, 0);
  if (FAILED(hr)) {
    Line(JOV_AUDIO_ERROR, hr, kName, __LINE__, u"Unable to initialize new r/o stream helper on URL " + url);
    return hr;
  }
  // The helper is local, so the stream is detached from it and passed to the caller, who keeps it
  // after this method returns.
  hr = helper.Detach(stream.ReleaseForOutput());
  if (FAILED(hr)) Line(JOV_AUDIO_ERROR, hr, kName, __LINE__, u"Unable to detach new r/o stream from stream helper on URL " + url);
  return hr;
}

// Lets the stored procedure choose the name and receives it through an output parameter. The name
// is appended to fileName, which stays unchanged on failure.
HRESULT CZyJovAudioTransport::GetNewFileNameBase(std::u16string& fileName) {
  constexpr const char16_t* kName = u"CZyJovAudioTransport::GetNewFileNameBase";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  CZyDbHelper db;
  VARIANT null;
  VariantInit(&null);
  // The parameter goes in as a database null, since it has no input value. Its type is stated
  // separately as a string for the value that comes back.
  null.vt = VT_NULL;
  HRESULT hr = db.AddParameter(&null, -1, u"@FileName", zy::ado::adBSTR, zy::ado::adParamOutput);
  if (FAILED(hr)) {
    Line(JOV_AUDIO_ERROR, hr, kName, __LINE__,
         u"Unable to add \"filename\" parameter to zyp_AllocateVoiceFile sproc command");
    return hr;
  }
  zy::ado::ComError error(S_OK, u"");
  hr = db.ExecuteStoredProc(u"zyp_AllocateVoiceFile", error);
  if (FAILED(hr)) {
    Line(JOV_AUDIO_ERROR, hr, kName, __LINE__, u"Call to zyp_AllocateVoiceFile sproc command failed");
    return hr;
  }
  // The reference points into the parameters of the local helper, so the text is copied into name
  // while db still exists.
  const VARIANT& value = db.GetParameters()->Item(std::u16string_view(u"@FileName"))->Value();
  // A null left in the output parameter also ends here, because its type is then not VT_BSTR. The
  // union member bstrVal may only be read after this test.
  if (value.vt != VT_BSTR) {
    Line(JOV_AUDIO_ERROR, E_JOV_UNEXPECTED_TYPE, kName, __LINE__,
         u"Filename returned was not of type string.  VT value is " + zy::jov::Decimal(value.vt));
    return E_JOV_UNEXPECTED_TYPE;
  }
  // A null BSTR is a valid way to write an empty string, and building a string from a null pointer
  // is not allowed, so that case is handled apart.
  std::u16string name = value.bstrVal != nullptr ? std::u16string(value.bstrVal) : std::u16string();
  // Keeps the leading run of characters from the set and drops the rest, so "1A2B-03.wav" followed
  // by a blank and more text becomes "1A2B-03.wav". When every character is in the set, the search
  // gives npos and the whole name is kept. Neither "/" nor "\" is in the set, so the name cannot
  // lead into another folder.
  name = name.substr(0, name.find_first_not_of(u"0123456789ABCDEFabcdef-.wv"));
  fileName += name;
  return S_OK;
}

// The caller must pass an empty fileName, because the new name is appended to it and the whole
// text is then used in the target path. The name is filled in before the copy starts, so it is
// meaningful only when the result is a success.
HRESULT CZyJovAudioTransport::UploadNewAudioFile(CZyJovAudioBuffer& buffer, std::u16string& fileName) {
  constexpr const char16_t* kName = u"CZyJovAudioTransport::UploadNewAudioFile";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  std::u16string url;
  GetUrlBase(url);
  const HRESULT hr = GetNewFileNameBase(fileName);
  if (FAILED(hr)) {
    Line(JOV_AUDIO_ERROR, hr, kName, __LINE__, u"File name could not be generated for audio buffer");
    return hr;
  }
  url += fileName;
  return Send(url, buffer);
}

// Copies the buffer's helper into a file at url. Each step stops at its first failure and returns
// that result, which lets the callers leave their records alone.
HRESULT CZyJovAudioTransport::Send(const std::u16string& url, CZyJovAudioBuffer& buffer) {
  constexpr const char16_t* kName = u"CZyJovAudioTransport::Send";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  Line(JOV_AUDIO_INFO, S_OK, kName, __LINE__, u"Posting audio to URL " + url);
  // An untouched buffer has no stream behind it yet. It is refused before the target is opened, so
  // no file is created for it.
  if (!buffer.IsInitialized()) {
    Line(JOV_AUDIO_ERROR, E_INVALIDARG, kName, __LINE__,
         u"Application attempting to send an uninitialized audio buffer to " + url);
    return E_INVALIDARG;
  }
  CZyMalStreamHelper* source = buffer.GetStreamHelper();
  // Whoever filled the buffer has left the position after the last write, so it is rewound to make
  // the copy begin at the first byte.
  HRESULT hr = source->Seek(0);
  if (FAILED(hr)) {
    Line(JOV_AUDIO_ERROR, hr, kName, __LINE__, u"Unable to seek-to-zero audio buffer sending to " + url);
    return hr;
  }
  CZyMalStreamHelper target;
  hr = target.InitializeOnFile(url.c_str(), 1, 1, 0);
  if (FAILED(hr)) {
    Line(JOV_AUDIO_ERROR, hr, kName, __LINE__, u"Unable to initialize new r/w stream helper on URL " + url);
    return hr;
  }
  hr = target.Append(*source, 1, 0);
  if (FAILED(hr)) {
    Line(JOV_AUDIO_ERROR, hr, kName, __LINE__, u"Unable to append audio buffer to stream helper on URL " + url);
    return hr;
  }
  // The result of closing counts as part of the upload, since a file that could not be completed
  // must not be named in a record.
  hr = target.Close();
  if (FAILED(hr)) Line(JOV_AUDIO_ERROR, hr, kName, __LINE__, u"Unable to close stream helper on URL " + url);
  return hr;
}

// Get and Set are defined in this source and not in the header, so they can be used only through
// the overloads generated below, which instantiate them for each record class.
template <class Record>
HRESULT CZyJovAudioTransport::Get(Record& record, TQeAutoUnknown<IStream>& stream) {
  using R = Recording<Record>;
  return zy::jov::Export({JOV_TRACE, this, R::kGetName, kCaughtSource}, [&]() -> HRESULT {
    return Retrieve(R::File(record), R::kKind, R::Id(record), stream);
  });
}

// The order matters: upload, then set the name, then update. A failed upload skips the other two
// steps and leaves the record with the name it had.
template <class Record>
HRESULT CZyJovAudioTransport::Set(Record& record, CZyJovAudioBuffer& buffer) {
  using R = Recording<Record>;
  return zy::jov::Export({JOV_TRACE, this, R::kSetName, kCaughtSource}, [&]() -> HRESULT {
    std::u16string newName;
    HRESULT hr = UploadNewAudioFile(buffer, newName);
    if (SUCCEEDED(hr)) {
      R::SetFile(record, newName);
      // The update's result counts for every class: a record left naming the old file is a failure.
      hr = record.Update();
    }
    // One message covers a failed upload and a failed update; hr tells them apart.
    if (FAILED(hr)) Line(JOV_AUDIO_ERROR, hr, R::kSetName, __LINE__, R::Failure(record));
    return hr;
  });
}

// Generates the pair of plain overloads for one record class, each forwarding to the template of
// the same direction.
#define ZY_JOV_TRANSPORT(Record)                                                                      \
  HRESULT CZyJovAudioTransport::GetSpokenName(Record& record, TQeAutoUnknown<IStream>& stream) {     \
    return Get(record, stream);                                                                       \
  }                                                                                                   \
  HRESULT CZyJovAudioTransport::SetSpokenName(Record& record, CZyJovAudioBuffer& buffer) {           \
    return Set(record, buffer);                                                                       \
  }
// A further record class needs an entry in this list, one in the Recording list above with its own
// Failure text, and the matching declarations in the class.
ZY_JOV_TRANSPORT(CZyVrelSubscriber)
ZY_JOV_TRANSPORT(CZyVrelDistributionList)
ZY_JOV_TRANSPORT(CZyVrelPersonalGroup)
ZY_JOV_TRANSPORT(CZyVrelCallHandler)
ZY_JOV_TRANSPORT(CZyVrelDirectoryHandler)
ZY_JOV_TRANSPORT(CZyVrelInterviewHandler)
ZY_JOV_TRANSPORT(CZyVrelInterviewHandlerQuestion)
ZY_JOV_TRANSPORT(CZyVrelPersonalRuleSet)
ZY_JOV_TRANSPORT(CZyVrelContact)
#undef ZY_JOV_TRANSPORT

HRESULT CZyJovAudioTransport::GetGreeting(CZyVrelGreeting& greeting, int languageCode, TQeAutoUnknown<IStream>& stream) {
  // A greeting does not name its file itself. The name comes from a stream-file record found by
  // call handler, greeting type and language code.
  constexpr const char16_t* kName = u"CZyJovAudioTransport::GetGreeting";
  return zy::jov::Export({JOV_TRACE, this, kName, kCaughtSource}, [&]() -> HRESULT {
    // Both references point into the greeting, which is not changed here, so they stay valid
    // through the lookup and the log line.
    const CZyVrelID& handler = greeting.GetIdAttribute(CZyVrelGreeting::GRTN_ID_CALL_HANDLER_OBJECT_ID);
    const std::u16string& type = greeting.GetStringAttribute(CZyVrelGreeting::GRTN_STR_GREETING_TYPE);
    std::vector<CZyVrelGreetingStreamFile> records;
    const HRESULT hr =
        CZyVrelDataAccess::FindGreetingStreamFileByCHIdAndGrtnTypeAndLangCode(handler, type, languageCode, records);
    // Exactly one record is required, because with two or more there would be no rule for
    // choosing. No record, several records and a failed lookup all return E_JOV_NOT_FOUND; the
    // lookup's own result appears only in the log line.
    if (SUCCEEDED(hr) && records.size() == 1)
      return Retrieve(records.front().GetStringAttribute(CZyVrelGreetingStreamFile::GRSF_STR_STREAM_FILE),
                      u"greeting call handler", handler, stream);
    Line(JOV_AUDIO_INFO, hr, kName, __LINE__,
         u"No unique greeting stream file found for call handler ID " + IdText(handler) + u" greeting type " + type +
             u" and language code " + zy::jov::Decimal(languageCode));
    return E_JOV_NOT_FOUND;
  });
}

HRESULT CZyJovAudioTransport::SetGreeting(CZyVrelGreeting& greeting, int languageCode, CZyJovAudioBuffer& buffer) {
  constexpr const char16_t* kName = u"CZyJovAudioTransport::SetGreeting";
  return zy::jov::Export({JOV_TRACE, this, kName, kCaughtSource}, [&]() -> HRESULT {
    // The handler and the type are copied here, since they are used again after the upload to fill
    // the new record.
    const CZyVrelID handler = greeting.GetIdAttribute(CZyVrelGreeting::GRTN_ID_CALL_HANDLER_OBJECT_ID);
    const std::u16string type = greeting.GetStringAttribute(CZyVrelGreeting::GRTN_STR_GREETING_TYPE);
    const std::u16string which = u"call handler ID " + IdText(handler) + u" greeting type " + type +
                                 u" and language code " + zy::jov::Decimal(languageCode);
    zy::jov::Log(JOV_AUDIO_INFO, S_OK, kName, nullptr, 0,
                 [&](CZyJovLogEntry& e) { e << u"Setting new greeting for " << which; });
    std::u16string newName;
    // The audio is stored before the record is built, so a failed upload ends here without
    // creating a record.
    HRESULT hr = UploadNewAudioFile(buffer, newName);
    if (FAILED(hr)) {
      Line(JOV_AUDIO_INFO, hr, kName, __LINE__, u"Unable to load new audio for greeting with " + which);
      return hr;
    }
    CZyVrelGreetingStreamFile record;
    // The three key values are the ones GetGreeting searches by, so they must be set together with
    // the file name for the greeting to be found again.
    record.SetIdAttribute(CZyVrelGreetingStreamFile::GRSF_MOD_ID_CALL_HANDLER_OBJECT_ID, handler);
    record.SetStringAttribute(CZyVrelGreetingStreamFile::GRSF_MOD_STR_GREETING_TYPE, type);
    record.SetLongAttribute(CZyVrelGreetingStreamFile::GRSF_MOD_LONG_LANGUAGE_CODE, languageCode);
    record.SetStringAttribute(CZyVrelGreetingStreamFile::GRSF_MOD_STR_STREAM_FILE, newName);
    // Create adds a stream-file record, where Set updates the record it was given. Its result is
    // the result of the whole call, so success means that both the file and the record were
    // written.
    hr = record.Create();
    if (FAILED(hr)) Line(JOV_AUDIO_INFO, hr, kName, __LINE__, u"Unable to set new greeting file name for " + which);
    return hr;
  });
}
