// Change events over loopback: events per second from a publisher to a CChangewatch subscriber
// (receive thread, queue, GetNextEvent), against a plain socket pair moving frames of the same size,
// read as any client reads a stream: into a buffer, frames cut from it. Target: the subscriber
// within 2x of the plain pair. Counter us_per_event: the subscriber's microseconds per event, wall.
//
// The publisher here is a small one of the benchmark's own, with hand-packed frames: it answers the
// start request and pings and writes the events in one burst, so the sender is not what is measured.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ratio.h"
#include "settings/changewatch.h"

namespace {

// Below the subscriber queue's default limit (10,000), so that no burst overflows it.
constexpr int kEvents = 8000;

void Put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

// One frame: 12-byte header and an image with text 3 and a 4-byte data 2, as a settings change.
std::string Frame(int control, int eventType, const std::string& text3 = {}, std::string data1 = {},
                  std::string data2 = {}) {
  std::string image(80, '\0');
  Put32(image, 48, static_cast<uint32_t>(eventType));
  Put32(image, 52, static_cast<uint32_t>(control));
  unsigned offset = 80;
  const std::string parts[6] = {"", "", text3, data1, data2, ""};
  for (int i = 0; i < 6; ++i) {
    Put16(image, 64 + 2 * i, offset);
    offset += static_cast<unsigned>(parts[i].size());
  }
  Put16(image, 76, offset);
  for (const auto& p : parts) image += p;
  std::string header(12, '\0');
  Put32(header, 0, static_cast<uint32_t>(image.size()));
  Put16(header, 6, 1);
  return header + image;
}

const std::string& EventFrame() {
  static const std::string frame =
      Frame(1, 1000, "System.Conversations.ImapAccessTimeout", {}, std::string("\0\0\0\x08", 4));
  return frame;
}

bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int Listen(int& port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, 4);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

// Accepts one subscriber and answers it until it goes.
class BenchPublisher {
 public:
  BenchPublisher() {
    listener_ = Listen(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BenchPublisher() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    if (client_ >= 0) close(client_);
  }
  int Port() const { return port_; }
  bool Registered() const { return registered_.load(); }
  void Burst(const std::string& frames) {
    std::lock_guard<std::mutex> lock(sendLock_);
    WriteAll(client_, frames.data(), frames.size());
  }

 private:
  void Serve() {
    client_ = accept(listener_, nullptr, nullptr);
    if (client_ < 0) return;
    int one = 1;
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char header[12];
    std::vector<char> image;
    while (ReadAll(client_, header, 12)) {
      uint32_t length = static_cast<unsigned char>(header[0]) | (static_cast<unsigned char>(header[1]) << 8);
      image.resize(length);
      if (!ReadAll(client_, image.data(), length) || length < 80) break;
      const int control = static_cast<unsigned char>(image[52]);
      std::lock_guard<std::mutex> lock(sendLock_);
      if (control == 4) {
        std::string answer = Frame(5, 0, {}, std::string(4, '\0'));
        WriteAll(client_, answer.data(), answer.size());
      } else if (control == 2) {
        std::string reply = Frame(3, 0);
        WriteAll(client_, reply.data(), reply.size());
      } else if (control == 6) {
        registered_.store(true);
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  int client_ = -1;
  std::mutex sendLock_;
  std::thread thread_;
  std::atomic<bool> registered_{false};
};

void BM_SubscriberEvents(benchmark::State& state) {
  BenchPublisher publisher;
  CChangewatch watch;
  char user[] = "bench", password[] = "bench";
  if (watch.Connect(nullptr, static_cast<unsigned short>(publisher.Port()), user, password) != S_OK) {
    state.SkipWithError("connect failed");
    return;
  }
  watch.Register(OrvaneDynDb::eDbEvent_Configuration_Modify);
  while (!publisher.Registered()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string burst;
  for (int i = 0; i < kEvents; ++i) burst += EventFrame();
  CDbEventBlock block;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::thread sender([&] { publisher.Burst(burst); });
    int got = 0;
    while (got < kEvents) {
      HRESULT hr = watch.GetNextEvent(block, 5000);
      if (hr != S_OK) {
        std::fprintf(stderr, "%d events, then 0x%08x\n", got, static_cast<unsigned>(hr));
        break;
      }
      if (block.m_eventType == OrvaneDynDb::eDbEvent_Configuration_Modify) ++got;
    }
    sender.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (got != kEvents) {
      state.SkipWithError("events lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["us_per_event"] = seconds * 1e6 / static_cast<double>(state.iterations() * kEvents);
  state.counters["frame_bytes"] = static_cast<double>(EventFrame().size());
}

void BM_PlainSocketPair(benchmark::State& state) {
  int port = 0;
  int listener = Listen(port);
  int writer = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int reader = accept(listener, nullptr, nullptr);
  std::string burst;
  for (int i = 0; i < kEvents; ++i) burst += EventFrame();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    std::thread sender([&] { WriteAll(writer, burst.data(), burst.size()); });
    size_t have = 0;  // bytes in the buffer not yet cut into frames
    for (int i = 0; i < kEvents;) {
      const ssize_t r = recv(reader, buffer.data() + have, buffer.size() - have, 0);
      if (r <= 0) break;
      have += static_cast<size_t>(r);
      size_t at = 0;
      while (have - at >= 12) {
        const auto* h = reinterpret_cast<const unsigned char*>(buffer.data() + at);
        const size_t length = h[0] | (h[1] << 8);
        if (have - at < 12 + length) break;
        benchmark::DoNotOptimize(buffer.data() + at + 12);
        at += 12 + length;
        ++i;
      }
      std::memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
    }
    sender.join();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  close(reader);
  close(writer);
  close(listener);
}

BENCHMARK(BM_PlainSocketPair)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SubscriberEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
ZY_BENCH_RATIO("BM_SubscriberEvents", "BM_PlainSocketPair", 2);

}  // namespace
