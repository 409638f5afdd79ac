/*
 * Opens connections over pooled sessions and forwards statements and transactions to them. Open
 * first looks in a short list of recent opens for a pool key; without a match, or without an idle
 * session, it parses the text, finds the provider and takes or makes a session. Close and the
 * destructor give the session back to the pool under the same key. Provider failures during Open
 * and the transaction calls are added to the errors collection and then thrown.
 */
#include "platform/ado/connection.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/ado/internal/session_pool.h"
#include "platform/ado/recordset.h"
#include "platform/base/secret.h"

namespace zy::ado {

const Error& Errors::Item(LONG index) const {
  if (index < 0 || index >= Count())
    throw ComError(adErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
  return list_[static_cast<size_t>(index)];
}

void Errors::Add(const ComError& e, const std::u16string& source) {
  Error err;
  // Server errors get the general E_FAIL here, with their own number in NativeError, while the
  // thrown ComError keeps the specific code. Client errors have native number 0 and keep their
  // code in both places.
  err.Number = e.NativeError() != 0 ? E_FAIL : e.Error();
  err.NativeError = e.NativeError();
  err.Description = e.Description();
  err.Source = source;
  list_.push_back(std::move(err));
}

std::shared_ptr<Connection> Connection::Create() { return std::shared_ptr<Connection>(new Connection()); }

// Tests session_ directly because Close throws on a connection that is already closed.
Connection::~Connection() {
  if (session_) SessionPool::Instance().Give(poolKey_, std::move(session_));
}

void Connection::Fail(const ComError& e) {
  errors_.Add(e, source_);
  throw e;
}

Session& Connection::session() {
  if (!session_)
    throw ComError(adErrInvalidConnection,
                   u"The connection cannot be used to perform this operation. It is either closed or invalid in this context.");
  return *session_;
}

namespace {

// The last few opens: each one's text, login and time-outs, and the pool key and error source they
// gave. Objects made one per operation open the same few texts again and again (a mailbox store's
// and the directory's, in turn); with this they skip parsing a text and digesting its key. A text may
// hold a password: it is kept as a secret, in this process's memory only, and only compared.
struct RecentOpen {
  zy::SecretText16 text, userId, password;
  LONG connectTimeout = 0, commandTimeout = 0;
  std::string poolKey;
  std::u16string source;

  bool Matches(std::u16string_view t, std::u16string_view u, std::u16string_view p, LONG connect, LONG command) const {
    return !poolKey.empty() && text.view() == t && userId.view() == u && password.view() == p &&
           connectTimeout == connect && commandTimeout == command;
  }
};

struct RecentOpens {
  static constexpr size_t kKept = 4;
  std::mutex mu;
  std::vector<RecentOpen> entries;  // guarded by mu; most recent first

  // The matching entry moved to the front; null without one.
  const RecentOpen* Find(std::u16string_view t, std::u16string_view u, std::u16string_view p, LONG connect,
                         LONG command) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].Matches(t, u, p, connect, command)) continue;
      const auto at = entries.begin() + static_cast<ptrdiff_t>(i);
      // Moves the match to the front and keeps the order of the rest: with A, B, C, D and a match
      // on C, the list becomes C, A, B, D.
      std::rotate(entries.begin(), at, at + 1);
      return &entries.front();
    }
    return nullptr;
  }
  void Remember(RecentOpen entry) {
    // A text opened again while its session was out (no idle one to take) is kept once.
    std::erase_if(entries, [&](const RecentOpen& e) { return e.poolKey == entry.poolKey; });
    entries.insert(entries.begin(), std::move(entry));
    // A fifth distinct entry pushes out the one at the back, which was used least recently.
    if (entries.size() > kKept) entries.pop_back();
  }
};

// The object is never deleted, so a connection opened while static objects are being destroyed can
// still use the list and its mutex.
RecentOpens& Recent() {
  static auto* recent = new RecentOpens;
  return *recent;
}

}  // namespace

void Connection::Open(std::u16string_view connectionString, std::u16string_view userId, std::u16string_view password, LONG) {
  // Thrown directly, before the clear, so a second Open on an open connection leaves the collected
  // errors as they were.
  if (session_) throw ComError(adErrObjectOpen, u"Operation is not allowed when the object is open.");
  errors_.Clear();
  // An empty argument keeps the text already set in the ConnectionString property.
  if (!connectionString.empty()) ConnectionString = connectionString;
  {
    RecentOpens& recent = Recent();
    std::string key;
    std::u16string source;
    {
      // The key and source are copied under the lock because hit points into the shared vector,
      // which another thread may reorder or shrink once the lock is released.
      std::lock_guard lock(recent.mu);
      if (const RecentOpen* hit = recent.Find(ConnectionString, userId, password, ConnectionTimeout, CommandTimeout)) {
        key = hit->poolKey;
        source = hit->source;
      }
    }
    // A known key does not guarantee a session: if none is idle, session_ stays null and the full
    // path below runs.
    if (!key.empty()) {
      session_ = SessionPool::Instance().Take(key);
      if (session_) {
        poolKey_ = std::move(key);
        source_ = std::move(source);
        return;
      }
    }
  }
  try {
    ConnectionProperties props = ParseConnectionString(ConnectionString);
    if (!userId.empty()) props.user = std::u16string(userId);
    if (!password.empty()) props.password = std::u16string(password);
    // A time-out in the text, under one of these three names, takes precedence; the property is
    // applied only when none is there.
    if (!props.Get(u"connect timeout") && !props.Get(u"connection timeout") && !props.Get(u"timeout"))
      props.connectTimeout = ConnectionTimeout;
    props.commandTimeout = CommandTimeout;
    // Set before the provider lookup, so that an error from FindProvider is recorded with this
    // source.
    source_ = props.provider.empty() ? props.driver : props.provider;
    ProviderFactory factory = FindProvider(props);
    poolKey_ = SessionPool::KeyOf(ConnectionString, userId, password, props.connectTimeout, props.commandTimeout);
    session_ = SessionPool::Instance().Take(poolKey_);
    if (!session_) session_ = factory(props);
    if (!poolKey_.empty()) {
      RecentOpen entry;
      entry.text = zy::SecretText16(std::u16string_view(ConnectionString));
      entry.userId = zy::SecretText16(userId);
      entry.password = zy::SecretText16(password);
      // The property is stored, not props.connectTimeout, because Find compares against the
      // property before the text is parsed. A time-out taken from the text would make later
      // lookups miss.
      entry.connectTimeout = ConnectionTimeout;
      entry.commandTimeout = CommandTimeout;
      entry.poolKey = poolKey_;
      entry.source = source_;
      RecentOpens& recent = Recent();
      std::lock_guard lock(recent.mu);
      recent.Remember(std::move(entry));
    }
  } catch (const ComError& e) {
    Fail(e);
  }
}

void Connection::Close() {
  if (!session_) throw ComError(adErrObjectClosed, u"Operation is not allowed when the object is closed.");
  // A later Open on this object then counts its transactions from 1 again.
  depth_ = 0;
  SessionPool::Instance().Give(poolKey_, std::move(session_));
}

std::shared_ptr<Recordset> Connection::Execute(std::u16string_view commandText, LONG* recordsAffected, LONG options) {
  auto rs = Recordset::Create();
  rs->CursorType = adOpenForwardOnly;
  rs->LockType = adLockReadOnly;
  return rs->ExecuteOn(shared_from_this(), commandText, options, recordsAffected);
}

// Returns the nesting level: 1 for the first transaction, 2 for one begun inside it. The count
// rises only after Begin succeeds. On a closed connection session() throws inside the try, so that
// error is recorded too.
LONG Connection::BeginTrans() {
  try {
    session().Begin();
  } catch (const ComError& e) {
    Fail(e);
  }
  return ++depth_;
}

void Connection::CommitTrans() {
  try {
    session().Commit();
    // Takes off one level, and the test keeps an unmatched commit from making the count negative.
    if (depth_ > 0) --depth_;
  } catch (const ComError& e) {
    Fail(e);
  }
}

void Connection::RollbackTrans() {
  try {
    session().Rollback();
    // A rollback ends the whole count, not one level: from depth 2 it goes to 0, where a commit
    // would leave 1. If Rollback throws, the count stays as it was.
    depth_ = 0;
  } catch (const ComError& e) {
    Fail(e);
  }
}

}  // namespace zy::ado
