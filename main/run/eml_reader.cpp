/*
 * Parses one message file with GMime and gives out its header values as UTF-16 text or a
 * local-time DATE. Load replaces the message held and the getters read from it; without a loaded
 * message they give empty text or nothing. GMime keeps its own strings and addresses, so the
 * getters return copies.
 */
#include "main/run/eml_reader.h"

#include <fcntl.h>
#include <gmime/gmime.h>

#include <mutex>

#include "platform/base/oleauto.h"
#include "platform/base/text.h"

namespace zy::mainrun {

namespace {

void InitGMimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// A stray byte of a header is carried (U+DC80 to U+DCFF), as the run carries the directory's.
std::u16string FromUtf8(const char* s) { return s ? zy::ToU16KeepingBytes(s) : std::u16string(); }

}  // namespace

// Owns one reference to the parsed message and drops it on destruction.
struct EmlReader::Message {
  GMimeMessage* message = nullptr;
  ~Message() {
    if (message) g_object_unref(message);
  }
};

EmlReader::EmlReader() { InitGMimeOnce(); }
EmlReader::~EmlReader() = default;

int EmlReader::Load(const std::string& path) {
  // Dropped first, so a failed Load leaves no message instead of the previous one.
  msg_.reset();
  error_.clear();
  GError* err = nullptr;
  GMimeStream* stream = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, &err);
  if (!stream) {
    error_ = u"cannot open the file: " + FromUtf8(err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return 0;
  }
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream, so this one can go at once.
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!message) {
    error_ = u"the file is not a MIME message";
    return 0;
  }
  msg_ = std::make_unique<Message>();
  msg_->message = message;
  return 1;
}

std::u16string EmlReader::Subject() const {
  return msg_ ? FromUtf8(g_mime_message_get_subject(msg_->message)) : std::u16string();
}

std::u16string EmlReader::FromAddress() const {
  if (!msg_) return {};
  InternetAddressList* from = g_mime_message_get_from(msg_->message);
  if (!from || internet_address_list_length(from) == 0) return {};
  InternetAddress* addr = internet_address_list_get_address(from, 0);
  // The first sender may be a group, which has no address of its own and gives empty text.
  if (INTERNET_ADDRESS_IS_MAILBOX(addr)) return FromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(addr)));
  return {};
}

std::optional<DATE> EmlReader::Date() const {
  if (!msg_) return std::nullopt;
  GDateTime* when = g_mime_message_get_date(msg_->message);
  if (!when) return std::nullopt;
  // The message keeps `when`; `local` is a new reference, released below once its parts are
  // copied.
  GDateTime* local = g_date_time_to_local(when);
  if (!local) return std::nullopt;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(g_date_time_get_year(local));
  st.wMonth = static_cast<WORD>(g_date_time_get_month(local));
  st.wDay = static_cast<WORD>(g_date_time_get_day_of_month(local));
  st.wHour = static_cast<WORD>(g_date_time_get_hour(local));
  st.wMinute = static_cast<WORD>(g_date_time_get_minute(local));
  st.wSecond = static_cast<WORD>(g_date_time_get_second(local));
  g_date_time_unref(local);
  DATE d = 0;
  // A DATE counts days from 30 December 1899 with the time as a fraction: 1 January 1900, 18:00
  // gives 2.75.
  if (!SystemTimeToVariantTime(&st, &d)) return std::nullopt;
  return d;
}

std::optional<std::u16string> EmlReader::HeaderField(const std::string& name) const {
  if (!msg_) return std::nullopt;
  const char* value = g_mime_object_get_header(GMIME_OBJECT(msg_->message), name.c_str());
  if (!value) return std::nullopt;
  return FromUtf8(value);
}

}  // namespace zy::mainrun
