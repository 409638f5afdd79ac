// The layer's parts that need no store: the credential text, the two GUID forms, the query texts,
// the names and result texts of its lines, and the embedded-message id.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "common/qemessagefile.h"
#include "mailstore/zymal_config.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/db/zymal_embedded_id.h"
#include "mailstore/delivery/zymal_smtp.h"
#include "mailstore/zymal_events.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_unfold.h"
#include "mailstore/db/zymal_queries.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"

namespace {

struct CredentialCase {
  const char* name;
  std::u16string text;
  HRESULT hr;
  std::u16string account;
  std::u16string password;
};

TEST(ZyMalCredentials, ParseTable) {
  const std::u16string v255(255, u'x'), v256(256, u'y');
  const std::vector<CredentialCase> cases = {
      {"colons", u"acct:alice;pw:s3cret", S_OK, u"alice", u"s3cret"},
      {"equals signs", u"acct=alice;pw=s3cret", S_OK, u"alice", u"s3cret"},
      {"any separator", u"acct#alice;pw!s3cret", S_OK, u"alice", u"s3cret"},
      {"password first", u"pw:s3cret;acct:alice", S_OK, u"alice", u"s3cret"},
      {"runs of separators", u";;acct:alice;;;pw:s3cret;", S_OK, u"alice", u"s3cret"},
      {"semicolon cuts the password", u"acct:alice;pw:se;cret", S_OK, u"alice", u"se"},
      {"other tokens ignored", u"acct:alice;x=1;pw:p", S_OK, u"alice", u"p"},
      {"two accounts", u"acct:a;acct:b;pw:p", E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
      {"two passwords", u"acct:a;pw:p;pw:q", E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
      {"account alone", u"acct:alice", E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
      {"empty text", u"", E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
      {"capital keys", u"Acct:alice;Pw:p", E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
      // Open cases: a key that ends before its separator, a value that does not fit.
      {"acct without separator", u"acct;pw:p", E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
      {"pw without separator", u"acct:a;pw", E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
      {"empty values", u"acct:;pw:", S_OK, u"", u""},
      {"255 characters fit", u"acct:" + v255 + u";pw:" + v255, S_OK, v255, v255},
      {"256 characters refused", u"acct:" + v256 + u";pw:p", E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
      {"256-character password refused", u"acct:a;pw:" + v256, E_ZYMAL_INVALID_CREDENTIALS, u"", u""},
  };
  for (const auto& c : cases) {
    // Guard characters after each buffer show that nothing is written past it.
    std::vector<WCHAR> account(257, u'#'), password(257, u'#');
    const HRESULT hr = CZyMalCredentials::parseCredentials(c.text.c_str(), 256, account.data(), 256, password.data());
    EXPECT_EQ(hr, c.hr) << c.name;
    EXPECT_EQ(account[256], u'#') << c.name;
    EXPECT_EQ(password[256], u'#') << c.name;
    if (hr == S_OK) {
      EXPECT_EQ(std::u16string(account.data()), c.account) << c.name;
      EXPECT_EQ(std::u16string(password.data()), c.password) << c.name;
    }
  }
  WCHAR a[4], p[4];
  EXPECT_EQ(CZyMalCredentials::parseCredentials(nullptr, 4, a, 4, p), E_INVALIDARG);
  EXPECT_EQ(CZyMalCredentials::parseCredentials(u"acct:a;pw:b", 4, nullptr, 4, p), E_INVALIDARG);
  EXPECT_EQ(MaskCredentials(u"acct:alice;pw:s3cret"), u"acct=<***>;pw=<***>");
  EXPECT_EQ(MaskCredentials(nullptr), u"");
}

TEST(ZyMalDb, GuidTextAndBytesBothWays) {
  const uint8_t expected[16] = {0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0xD0, 0x11, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
  for (const char16_t* text : {u"{6F9619FF-8B86-11D0-B42D-00C04FC964FF}", u"6f9619ff-8b86-11d0-b42d-00c04fc964ff",
                               u"{6F9619FF-8B86-11D0-B42D-00C04FC964FF}trailing"}) {
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(CZyMalDb::StrGuidToVarGuid(text, zy::mal::kFlagMailbox, &out), S_OK);
    ASSERT_EQ(zy::mal::ByteCount(out), 16);
    EXPECT_EQ(std::memcmp(out.parray->pvData, expected, 16), 0);
    // Back to text: the lower-case form without braces of the value texts.
    EXPECT_EQ(zy::mal::VariantText(out), u"6f9619ff-8b86-11d0-b42d-00c04fc964ff");
    VariantClear(&out);
  }
  for (const char16_t* bad : {u"", u"not a guid", u"{6F9619FF-8B86-11D0-B42D-00C04FC964F}", u"6F9619FF8B8611D0B42D00C04FC964FF"}) {
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(CZyMalDb::StrGuidToVarGuid(bad, zy::mal::kFlagMailbox, &out), E_INVALIDARG);
    EXPECT_EQ(out.vt, VT_EMPTY);
  }
  EXPECT_EQ(CZyMalDb::StrGuidToVarGuid(nullptr, zy::mal::kFlagMailbox, nullptr), E_INVALIDARG);
  const std::u16string id = zy::mal::NewIdentifier();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_not_of(u"0123456789abcdef-"), std::u16string::npos);
}

TEST(ZyMalQueries, TextsAndParameters) {
  CZyMalQueries q;
  const WCHAR* cols[] = {u"MessageObjectId", u"Subject"};
  std::u16string sql;
  CQeVariant params, none;
  ASSERT_EQ(q.MakeMsgInfoQuery(ZYMAL_QUERY_NEW, sql, 2, cols, ZYMAL_SORT_ARRIVAL_DESC, 0, 10, none, params), S_OK);
  EXPECT_EQ(sql, u"SELECT TOP 10 MessageObjectId,Subject From vw_Message WHERE Seen=0 AND FolderObjectId = (?) AND Deleted = (?)"
                 u" AND Uid >= (?) ORDER BY ArrivalTime DESC");
  EXPECT_EQ(q.MakeMsgInfoQuery(ZYMAL_QUERY_NEW, sql, 2, cols, 2, 0, 10, none, params), E_INVALIDARG);
  for (const char16_t* bad : {u"Sub ject", u"Subject;", u"[Subject]", u"", u"a,b"}) {
    const WCHAR* one[] = {bad};
    EXPECT_EQ(q.MakeMsgInfoQuery(ZYMAL_QUERY_ALL, sql, 1, one, 0, 0, 10, none, params), E_INVALIDARG) << zy::ToU8(bad);
  }
  // Kind 17's five places from five criteria.
  std::vector<CQeVariant> items;
  items.emplace_back(u"*");
  items.push_back(zy::mal::LongValue(2));
  items.push_back(zy::mal::LongValue(2));
  items.emplace_back(true);
  items.emplace_back(u"ab*");
  CQeVariant criteria;
  zy::mal::MakeArray(items, criteria);
  std::u16string where;
  ASSERT_EQ(q.PrepareQueryInfo(ZYMAL_QUERY_SEARCH, where, criteria, params), S_OK);
  EXPECT_EQ(where, u" From vw_Message WHERE Priority IS NOT NULL AND Sensitivity = (?) AND Type = (?) AND SEEN = (?) AND "
                   u"SENDER LIKE (?) AND FolderObjectId = (?) AND Deleted = (?)");
  ASSERT_EQ(zy::mal::Count(params), 4);
  EXPECT_EQ(zy::mal::At(params, 0).lVal, 2);
  EXPECT_EQ(zy::mal::At(params, 2).vt, VT_I2);
  EXPECT_EQ(zy::mal::At(params, 2).iVal, 1);
  EXPECT_EQ(std::u16string(zy::mal::At(params, 3).bstrVal), u"ab%");
  // Fewer criteria than places; a kind without a row.
  std::vector<CQeVariant> one;
  one.emplace_back(u"x");
  CQeVariant short1;
  zy::mal::MakeArray(one, short1);
  EXPECT_EQ(q.PrepareQueryInfo(ZYMAL_QUERY_SENDER_CALLER_ANI, where, short1, params), E_UNEXPECTED);
  EXPECT_EQ(q.PrepareQueryInfo(ZYMAL_QUERY_NOTIFIER, where, none, params), E_INVALIDARG);
  EXPECT_EQ(q.PrepareQueryInfo(19, where, none, params), E_INVALIDARG);
  // Kinds that need criteria pass only with their own array of the right size.
  const LONG kinds[] = {0, 13, static_cast<LONG>(ZYMAL_QUERY_FLAGS_DELETED | 3), 15};
  CQeVariant perKind;
  std::vector<CQeVariant> arrays(4);
  arrays[3] = short1;
  zy::mal::MakeArray(arrays, perKind);
  EXPECT_TRUE(q.AreValidQueries(4, kinds, perKind));
  EXPECT_FALSE(q.AreValidQueries(4, kinds, none));
  const LONG unknown[] = {19};
  EXPECT_FALSE(q.AreValidQueries(1, unknown, none));
  EXPECT_FALSE(q.AreValidQueries(0, kinds, none));

  // A body-part listing's select list: the derived names read their columns, Type always last.
  const WCHAR* parts[] = {u"Position", u"atttype", u"MessageObjectId", u"URI", u"Encoding"};
  std::vector<const WCHAR*> columns;
  ASSERT_EQ(CZyMalQueries::MakeAttachInfoQuery(5, parts, sql, columns), S_OK);
  EXPECT_EQ(sql, u"SELECT Position,Type,Position,FileName,Encoding,Type");
  ASSERT_EQ(columns.size(), 6u);
  EXPECT_EQ(std::u16string(columns[3]), u"FileName");
  const WCHAR* badPart[] = {u"Position", u"Type;"};
  EXPECT_EQ(CZyMalQueries::MakeAttachInfoQuery(2, badPart, sql, columns), E_INVALIDARG);
}

// A kind with criteria passes only with its own array, at its own index, of exactly as many values as
// the kind takes (the deleted flag changes nothing); the kinds without criteria need none.
TEST(ZyMalQueries, EachKindTakesItsOwnNumberOfCriteria) {
  CZyMalQueries q;
  auto values = [](LONG n) {
    std::vector<CQeVariant> items;
    for (LONG i = 0; i < n; ++i) items.emplace_back(u"x");
    CQeVariant out;
    zy::mal::MakeArray(items, out);
    return out;
  };
  struct Case {
    LONG kind, values;
  } const cases[] = {{ZYMAL_QUERY_CALLER_ANI, 1}, {ZYMAL_QUERY_SENDER, 1}, {ZYMAL_QUERY_SEARCH, 5}, {ZYMAL_QUERY_SENDER_CALLER_ANI, 2}};
  for (const Case& c : cases) {
    for (const LONG kind : {c.kind, static_cast<LONG>(ZYMAL_QUERY_FLAGS_DELETED | c.kind)}) {
      for (LONG n = 0; n <= 6; ++n) {
        SCOPED_TRACE(std::to_string(kind) + " with " + std::to_string(n));
        const LONG kinds[] = {ZYMAL_QUERY_NEW_VOICE, kind};
        auto at = [&](size_t index) {
          std::vector<CQeVariant> perKind(2);
          perKind[index] = values(n);
          CQeVariant criteria;
          zy::mal::MakeArray(perKind, criteria);
          return criteria;
        };
        EXPECT_EQ(q.AreValidQueries(2, kinds, at(1)), n == c.values);
        // The same values at the other kind's index are not this kind's.
        EXPECT_FALSE(q.AreValidQueries(2, kinds, at(0)));
      }
    }
  }
}

TEST(ZyMalNames, KindsSortsAndResultTexts) {
  EXPECT_EQ(zy::mal::QueryKindName(ZYMAL_QUERY_NOTIFIER | ZYMAL_QUERY_FLAGS_DELETED), u"ZYMAL_QUERY_NOTIFIER|ZYMAL_QUERY_FLAGS_DELETED");
  EXPECT_EQ(zy::mal::QueryKindName(static_cast<LONG>(ZYMAL_QUERY_SEEN_URGENT | ZYMAL_QUERY_FLAGS_DELETED)), u"Unknown, -2147483640");
  EXPECT_EQ(zy::mal::QueryKindName(ZYMAL_QUERY_NEW), u"ZYMAL_QUERY_NEW");
  EXPECT_EQ(zy::mal::SortName(1), u"ZYMAL_SORT_ARRIVAL_DESC");
  EXPECT_EQ(zy::mal::SortName(7), u"Unknown: 7");
  EXPECT_EQ(zy::mal::MessageTypeName(16), u"ZYMAL_MSGTYPE_DR");
  EXPECT_EQ(zy::mal::RecipientKindName(2), u"Bcc");
  EXPECT_EQ(zy::mal::ResultText(static_cast<HRESULT>(0x80045F81)), u"E_ZYMAL_STM_HTTP_PATH_NOT_FOUND 80045f81");
  EXPECT_EQ(zy::mal::ResultText(static_cast<HRESULT>(0x8007271D)), u"WSAEACCES 8007271d");
  EXPECT_EQ(zy::mal::ResultText(static_cast<HRESULT>(0x800A0E78)), u"adErrObjectClosed 800a0e78");
  EXPECT_EQ(zy::mal::ResultText(static_cast<HRESULT>(0x80040E14)), u"DB_E_ERRORSINCOMMAND 80040e14");
  const std::u16string unknown = zy::mal::ResultText(static_cast<HRESULT>(0x80045FA0));
  EXPECT_EQ(unknown.find(u"E_ZYMAL"), std::u16string::npos) << zy::ToU8(unknown);
  EXPECT_FALSE(unknown.empty());
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(zy::mal::VariantText(v), u"<VT_EMPTY>");
  v.vt = VT_NULL;
  EXPECT_EQ(zy::mal::VariantText(v), u"<VT_NULL>");
}

TEST(ZyMalEmbeddedMessageId, ComposeAndExtract) {
  VARIANT id;
  VariantInit(&id);
  ASSERT_EQ(CZyMalEmbeddedMessageId::Compose(u"3", u"{6F9619FF-8B86-11D0-B42D-00C04FC964FF}", id), S_OK);
  EXPECT_EQ(std::u16string(id.bstrVal), u"EMB:3:{6F9619FF-8B86-11D0-B42D-00C04FC964FF}");
  EXPECT_TRUE(CZyMalEmbeddedMessageId::IsEmbeddedId(id));
  std::u16string first;
  VARIANT second;
  VariantInit(&second);
  ASSERT_EQ(CZyMalEmbeddedMessageId::Extract(id, first, second), S_OK);
  EXPECT_EQ(first, u"3");
  EXPECT_EQ(std::u16string(second.bstrVal), u"{6F9619FF-8B86-11D0-B42D-00C04FC964FF}");
  VariantClear(&id);
  id.vt = VT_BSTR;
  id.bstrVal = SysAllocString(u"emb:2.1");
  EXPECT_TRUE(CZyMalEmbeddedMessageId::IsEmbeddedId(id));
  EXPECT_EQ(CZyMalEmbeddedMessageId::Extract(id, first, second), E_INVALIDARG);
  VariantClear(&id);
  id.bstrVal = SysAllocString(u"{6F9619FF-8B86-11D0-B42D-00C04FC964FF}");
  id.vt = VT_BSTR;
  EXPECT_EQ(CZyMalEmbeddedMessageId::Extract(id, first, second), E_UNEXPECTED);
  EXPECT_EQ(CZyMalEmbeddedMessageId::Compose(nullptr, u"x", id), E_INVALIDARG);
  VariantClear(&id);
  VariantClear(&second);
}

// The event source's texts: a catalogue with a text for every event of the layer and its categories.
TEST(ZyMalEvents, TheCatalogueHoldsEveryEvent) {
  DWORD error = 0;
  const auto catalogue = CQeMessageCatalogue::Load(ZY_ZYMAL_CATALOGUE, error);
  ASSERT_NE(catalogue, nullptr) << error;
  for (LONG id : zy::mal::kCatalogueIds) EXPECT_NE(catalogue->Find(static_cast<DWORD>(id), 1033), nullptr) << id;
}

// A seam's restorer puts back what was in force before it, nested ones included.
TEST(ZyMalSeams, EachRestorerPutsBackTheStateBeforeIt) {
  const DWORD defaultGreeting = zy::mal::SmtpTimeLimits{}.greeting;
  zy::mal::SmtpTimeLimits quick;
  quick.greeting = 700;
  {
    const zy::mal::SeamRestorer outer = SetSmtpTimeLimitsForTest(&quick);
    EXPECT_EQ(zy::mal::CurrentSmtpTimeLimits().greeting, 700u);
    {
      const zy::mal::SeamRestorer inner = SetSmtpTimeLimitsForTest(nullptr);
      EXPECT_EQ(zy::mal::CurrentSmtpTimeLimits().greeting, defaultGreeting);
    }
    EXPECT_EQ(zy::mal::CurrentSmtpTimeLimits().greeting, 700u);
  }
  EXPECT_EQ(zy::mal::CurrentSmtpTimeLimits().greeting, defaultGreeting);
}

// The frame: an exported call's own code passes; whatever is thrown ends as the call's code (a thrown
// code as it is, anything else E_FAIL), and a callback's as the value its C caller takes for a failure.
TEST(ZyMalFrame, NothingLeavesAndEachThrowHasItsCode) {
  struct Case {
    const char* name;
    std::function<HRESULT()> body;
    HRESULT expected;
  } cases[] = {
      {"returns", [] { return S_FALSE; }, S_FALSE},
      {"a thrown code", []() -> HRESULT { throw E_ZYMAL_NOT_FOUND; }, E_ZYMAL_NOT_FOUND},
      {"out of memory", []() -> HRESULT { throw std::bad_alloc(); }, E_FAIL},
      {"anything else", []() -> HRESULT { throw 42.0; }, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zy::mal::Export(u"ZyMalFrameTest", c.body), c.expected);
    const size_t none = 7;
    EXPECT_EQ(zy::mal::Guarded(u"ZyMalFrameTest", none, [&] { return c.body() == S_FALSE ? size_t{1} : size_t{2}; }),
              c.expected == S_FALSE ? 1u : none);
  }
  static_assert(noexcept(zy::mal::Export(u"", [] { return S_OK; })));
  static_assert(noexcept(zy::mal::Guarded(u"", [] {})));
}

// The one unfolder of header fields: a fold (a line end before a blank or a tab) goes and its blank
// stays; other line ends end a field of a block, or become a blank in an address list; in a value a
// draft takes, every line end and the blanks after it become one blank. Wide and narrow texts alike.
TEST(Unfold, FoldsGoOtherLineEndsAsTheCallerAsks) {
  using zy::mal::OtherLineEnds;
  struct Case {
    const char* in;
    const char* kept;     // a block of fields
    const char* blanked;  // an address list
    const char* oneBlank;  // a value a draft takes
  } cases[] = {
      {"", "", "", ""},
      {"To: a@x", "To: a@x", "To: a@x", "To: a@x"},
      {"To: a@x,\r\n b@x", "To: a@x, b@x", "To: a@x, b@x", "To: a@x, b@x"},
      {"To: a@x,\n\tb@x", "To: a@x,\tb@x", "To: a@x,\tb@x", "To: a@x, b@x"},
      {"To: a@x,\r   b@x", "To: a@x,   b@x", "To: a@x,   b@x", "To: a@x, b@x"},
      {"To: a@x\r\nCc: b@x\r\n", "To: a@x\r\nCc: b@x\r\n", "To: a@x Cc: b@x ", "To: a@x Cc: b@x "},
      {"To: a@x\nCc: b@x\rBcc: c@x", "To: a@x\nCc: b@x\rBcc: c@x", "To: a@x Cc: b@x Bcc: c@x", "To: a@x Cc: b@x Bcc: c@x"},
      {"Subject: a\r\n\r\n b", "Subject: a\r\n b", "Subject: a  b", "Subject: a b"},
      {"Subject: a\r\n \r\n b", "Subject: a  b", "Subject: a  b", "Subject: a b"},
      {"multipart/mixed;\r\n\tboundary=\"b\"", "multipart/mixed;\tboundary=\"b\"", "multipart/mixed;\tboundary=\"b\"",
       "multipart/mixed; boundary=\"b\""},
      {"\r\n x", " x", " x", " x"},
      {"x\r\n", "x\r\n", "x ", "x "},
      {"x\r", "x\r", "x ", "x "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::pair<OtherLineEnds, const char*> modes[] = {
        {OtherLineEnds::kKeep, c.kept}, {OtherLineEnds::kBlank, c.blanked}, {OtherLineEnds::kOneBlank, c.oneBlank}};
    for (const auto& [mode, out] : modes) {
      EXPECT_EQ(zy::mal::UnfoldHeader(std::string_view(c.in), mode), out);
      EXPECT_EQ(zy::mal::UnfoldHeader(std::u16string_view(zy::ToU16(c.in)), mode), zy::ToU16(out));
    }
  }
}

}  // namespace
