// The protocol on top of the connection layer for one subscriber: serialised blocks onto the
// connection, ping answers, the start response, and the incoming queue of events and connection
// events. The service side (answering a start request with a trial login, the map of subscriptions
// by event type) is here too; this library never makes its primary a listening one (role 2), so that
// side carries traffic only where a caller does.
//
// A block whose image is refused, and a start response without its 4-byte result, close the
// connection: a sender that lies about its parts is not followed. The incoming queue is bounded
// ("MaxQueuedEvents"): a caller that does not keep up with a flooding service loses the oldest
// events and gets one Connection_Reset in their place.
#pragma once

#include <map>
#include <set>

#include "settings/conn_mgr.h"
#include "settings/msg_queue.h"

class CDbEventConnMgr : public CConnMgr {
 public:
  CDbEventConnMgr() = default;
  ~CDbEventConnMgr() override;

  HRESULT Init() override;
  using CConnMgr::Close;
  using CConnMgr::Connect;
  using CConnMgr::Send;
  HRESULT Connect(const char* host, unsigned short port, CDbEventBlock block);
  HRESULT Send(CDbEventBlock block, CConnection* connection);
  HRESULT Close(CConnection* connection) override;
  HRESULT Close() override;
  HRESULT MessageNotify(CConnection* connection, const CMsgBuffer& image) override;
  HRESULT ConnectionNotify(CConnection* connection, const CMsgBuffer& image) override;
  virtual HRESULT CloseNotify();

  HRESULT AddToIncomingQueue(CDbEventBlock block);
  // 0 ping reply, 1 shutdown signalled, 258 time-out, 128 without a ping event, else a failure.
  DWORD WaitForHeartbeat(DWORD milliseconds, HANDLE shutdown, CConnection* connection);
  HRESULT ProcessIncomingDbEvent(CConnection* connection, CDbEventBlock* block);
  HRESULT MapModify(CConnection* connection, OrvaneDynDb::eDbEvent event, bool add);
  // Service side: the connections subscribed to `event`.
  size_t SubscriberCount(OrvaneDynDb::eDbEvent event);

  CDbEventBlockQueue& Incoming() { return m_incoming; }

 private:
  using ConnectionSet = std::set<CConnection*, std::less<CConnection*>, chw::HeapAllocator<CConnection*>>;
  std::map<int32_t, ConnectionSet, std::less<int32_t>, chw::HeapAllocator<std::pair<const int32_t, ConnectionSet>>>
      m_subscriptions;  // guarded by m_subLock
  CQeCritSect m_subLock;
  CDbEventBlockQueue m_incoming;
  CDbEventBlock m_rxBlock;  // the receive thread's: the message being dispatched
};
