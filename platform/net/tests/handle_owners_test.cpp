// The owners of libcurl's handles, of the resolver's answers and of object references: each kind taken
// through the same moves, resets, out-parameters and hand-overs, with every value freed exactly once.
// Under ASan and LeakSanitizer a second free or a value never freed fails the test; the references
// are counted here too.
#include <gtest/gtest.h>

#include <netdb.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/stream.h"
#include "platform/net/curl_owners.h"
#include "platform/net/net_owners.h"

namespace {

static_assert(!std::is_copy_constructible_v<zy::UniqueCurl> && !std::is_copy_assignable_v<zy::UniqueCurlList>);
static_assert(!std::is_copy_constructible_v<zy::ComPtr<IStream>> && std::is_nothrow_move_constructible_v<zy::ComPtr<IStream>>);

// An object that counts its references and how often it was released to none.
class Counted final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    EXPECT_GT(refs, 0) << "released once too often";
    if (--refs == 0) ++ended;
    return static_cast<ULONG>(refs);
  }
  int refs = 1;  // the maker's
  int ended = 0;
};

// One owner type through every way a value comes and goes. `make` gives a new value; `out` writes
// one through the owner's put(), as the call that makes the kind does; `free` frees a released one.
template <class O>
void EveryWayOut(const std::function<typename O::Value()>& make, const std::function<void(O&)>& out,
                 const std::function<void(typename O::Value)>& free) {
  O empty;
  EXPECT_FALSE(empty);
  O a(make());
  ASSERT_TRUE(a);
  O b(std::move(a));  // moved: only b frees it
  EXPECT_FALSE(a);
  O c(make());
  c = std::move(b);  // c's first value freed, b's moves on
  auto& self = c;
  c = std::move(self);
  EXPECT_TRUE(c);
  c.reset(make());  // the moved value freed
  out(c);           // put(): the last one freed, a new one written in its place
  ASSERT_TRUE(c);
  O d(make());
  free(d.release());  // the caller's now: never freed by the owner
  EXPECT_FALSE(d);
}

TEST(HandleOwners, EachKindFreesEachValueExactlyOnce) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  auto resolve = [hints](addrinfo** found) { ASSERT_EQ(getaddrinfo("127.0.0.1", "25", &hints, found), 0); };
  auto host = [](zy::CurlText& text) {
    zy::UniqueCurlUrl url(curl_url());
    ASSERT_EQ(curl_url_set(url.get(), CURLUPART_URL, "http://zy.test:8080/x", 0), CURLUE_OK);
    ASSERT_EQ(curl_url_get(url.get(), CURLUPART_HOST, text.put(), 0), CURLUE_OK);
    EXPECT_STREQ(text.get(), "zy.test");
  };
  std::vector<std::unique_ptr<Counted>> objects;
  auto object = [&objects] {
    objects.push_back(std::make_unique<Counted>());
    return objects.back().get();
  };

  struct Kind {
    const char* name;
    std::function<void()> run;
  } kinds[] = {
      {"curl easy handle",
       [] {
         EveryWayOut<zy::UniqueCurl>(curl_easy_init, [](zy::UniqueCurl& h) { *h.put() = curl_easy_init(); },
                                     curl_easy_cleanup);
       }},
      {"curl multi handle",
       [] {
         EveryWayOut<zy::UniqueCurlMulti>(curl_multi_init, [](zy::UniqueCurlMulti& h) { *h.put() = curl_multi_init(); },
                                          curl_multi_cleanup);
       }},
      {"curl header list",
       [] {
         auto one = [] { return curl_slist_append(nullptr, "Accept: */*"); };
         EveryWayOut<zy::UniqueCurlList>(one, [&](zy::UniqueCurlList& l) { *l.put() = one(); }, curl_slist_free_all);
       }},
      {"curl URL handle",
       [] { EveryWayOut<zy::UniqueCurlUrl>(curl_url, [](zy::UniqueCurlUrl& u) { *u.put() = curl_url(); }, curl_url_cleanup); }},
      {"curl text",
       [&] {
         EveryWayOut<zy::CurlText>(
             [] {
               zy::UniqueCurlUrl url(curl_url());
               char* text = nullptr;
               curl_url_set(url.get(), CURLUPART_URL, "http://zy.test/", 0);
               curl_url_get(url.get(), CURLUPART_URL, &text, 0);
               return text;
             },
             host, curl_free);
       }},
      {"address list",
       [&] {
         EveryWayOut<zy::UniqueAddrInfo>(
             [&] {
               addrinfo* found = nullptr;
               resolve(&found);
               return found;
             },
             [&](zy::UniqueAddrInfo& a) { resolve(a.put()); }, freeaddrinfo);
       }},
      {"object reference",
       [&] {
         EveryWayOut<zy::ComPtr<IUnknown>>(object, [&](zy::ComPtr<IUnknown>& p) { *p.put() = object(); },
                                           [](IUnknown* p) { p->Release(); });
       }},
      {"stream reference",
       [] {
         auto stream = [] {
           IStream* s = nullptr;
           EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
           return s;
         };
         EveryWayOut<zy::ComPtr<IStream>>(stream, [](zy::ComPtr<IStream>& s) { CreateStreamOnHGlobal(nullptr, TRUE, s.put()); },
                                          [](IStream* s) { s->Release(); });
       }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    k.run();
  }
  ASSERT_EQ(objects.size(), 5u);
  for (const auto& o : objects) {
    EXPECT_EQ(o->refs, 0);
    EXPECT_EQ(o->ended, 1);
  }
}

// Share adds a reference of its own; the borrowed one stays the lender's.
TEST(HandleOwners, ASharedReferenceIsOneMore) {
  Counted o;
  {
    zy::ComPtr<IUnknown> first = zy::ComPtr<IUnknown>::Share(&o);
    EXPECT_EQ(o.refs, 2);
    zy::ComPtr<IUnknown> second = first.Share();
    EXPECT_EQ(o.refs, 3);
    EXPECT_EQ(second.get(), &o);
    EXPECT_FALSE(zy::ComPtr<IUnknown>().Share());
  }
  EXPECT_EQ(o.refs, 1);
  EXPECT_EQ(o.ended, 0);
}

// A header list grows in place; an easy handle in a multi one leaves it when its membership goes.
TEST(HandleOwners, AListGrowsAndAMembershipEndsBeforeItsHandles) {
  zy::UniqueCurlList list;
  ASSERT_TRUE(zy::AppendToCurlList(list, "Accept: */*"));
  ASSERT_TRUE(zy::AppendToCurlList(list, "Expect:"));
  std::vector<std::string> lines;
  for (curl_slist* l = list.get(); l != nullptr; l = l->next) lines.push_back(l->data);
  EXPECT_EQ(lines, (std::vector<std::string>{"Accept: */*", "Expect:"}));

  zy::UniqueCurlMulti multi(curl_multi_init());
  zy::UniqueCurl easy(curl_easy_init());
  {
    zy::CurlMultiMember member;
    ASSERT_EQ(zy::AddToCurlMulti(multi.get(), easy.get(), member), CURLM_OK);
    EXPECT_TRUE(member);
    EXPECT_EQ(curl_multi_add_handle(multi.get(), easy.get()), CURLM_ADDED_ALREADY);
  }
  zy::CurlMultiMember again;
  EXPECT_EQ(zy::AddToCurlMulti(multi.get(), easy.get(), again), CURLM_OK);  // it had left
}

}  // namespace
