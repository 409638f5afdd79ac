/*
 * Turns draft text into plain strings that tests can compare. Parse builds a GMime message from
 * bytes in memory, copies out the header fields, then walks the MIME tree, adding to contentTypes
 * and contents together so that one index serves both. ComposeDraft supplies such text: it has the
 * draft composer write a file, reads the bytes back and removes the file.
 */
#include "mailstore/tests/draft_reader.h"

#include <gmime/gmime.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "mailstore/tests/store_fixture.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/delivery/zymal_draft_file.h"
#include "platform/base/text.h"

namespace zymaltest {
namespace {

// Walks depth first. A multipart adds no entry of its own, so a mixed part holding plain text and
// an embedded HTML message gives "text/plain", "message/rfc822", "text/html", with "" as the
// second content.
void Leaves(GMimeObject* object, Parsed& p) {
  if (GMIME_IS_MULTIPART(object)) {
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i)
      Leaves(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), p);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    p.contentTypes.push_back("message/rfc822");
    p.contents.emplace_back();
    if (inner != nullptr) Leaves(g_mime_message_get_mime_part(inner), p);
    return;
  }
  GMimeContentType* type = g_mime_object_get_content_type(object);
  char* text = g_mime_content_type_get_mime_type(type);
  p.contentTypes.emplace_back(text);
  g_free(text);
  std::string content;
  if (GMIME_IS_PART(object)) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream* out = g_mime_stream_mem_new();
    if (wrapper != nullptr) g_mime_data_wrapper_write_to_stream(wrapper, out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The byte array belongs to the memory stream, so it is copied before the stream is released.
    content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
  }
  p.contents.push_back(content);
}
std::vector<std::string> Addresses(InternetAddressList* list) {
  std::vector<std::string> out;
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    // A group entry is skipped, and its members are not looked up.
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) out.emplace_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
  }
  return out;
}
}  // namespace

Parsed Parse(const std::string& text) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  Parsed p;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (message != nullptr) {
    p.ok = true;
    if (const char* s = g_mime_message_get_subject(message)) p.subject = s;
    InternetAddressList* from = g_mime_message_get_from(message);
    if (from != nullptr && internet_address_list_length(from) > 0) {
      InternetAddress* a = internet_address_list_get_address(from, 0);
      if (const char* name = internet_address_get_name(a)) p.fromName = name;
      if (INTERNET_ADDRESS_IS_MAILBOX(a)) p.from = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    }
    // The lists belong to the message, so their addresses are copied before it is released below.
    p.to = Addresses(g_mime_message_get_to(message));
    p.cc = Addresses(g_mime_message_get_cc(message));
    Leaves(g_mime_message_get_mime_part(message), p);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return p;
}


HRESULT ComposeDraft(CZyMalDeliveryHelper& helper, std::string& out) {
  static int files = 0;
  const std::filesystem::path folder = Server().root() / "drafts";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / ("compose-" + std::to_string(++files) + ".eml");
  HRESULT hr;
  {
    // The inner block destroys the composer before the file is read back. A failed Open returns
    // with `out` untouched; a failed Compose still fills `out` with what reached the file and
    // returns its code.
    CZyMalDraftOnFile composer;
    if (FAILED(hr = composer.Open(zy::ToU16(file.string()).c_str()))) return hr;
    hr = composer.Compose(*helper.draft());
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  std::filesystem::remove(file);
  return hr;
}

}  // namespace zymaltest
