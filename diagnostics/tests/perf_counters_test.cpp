/*
 * Checks the counters from the arithmetic up to the shared bytes. The first tests call the set,
 * clear and layout functions directly on plain arrays and tables. The fixture's tests go through
 * the exported functions and then read the section through a mapping of their own, comparing fixed
 * byte offsets, registry values and logged events. Where a foreign or damaged section is needed,
 * it is created under the object's name before the library first touches that object, because the
 * library then maps what it finds. The last test needs no section: it damages a copy in memory and
 * runs the reader over it.
 */
#include <cstring>

#include "common/qeeventlog.h"
#include "common/qeexceptionreport.h"
#include "diagnostics/perf_section.h"
#include "diagnostics/tests/perf_test_fixture.h"
#include "platform/os/file_mapping.h"
#include "platform/os/process.h"

namespace qeperf::test {
namespace {

// The test clock stands still until a test writes this variable, so stored times can be compared
// exactly.
uint32_t g_now = 1000000;
uint32_t SteppedSeconds() { return g_now; }

struct KindCase {
  const char* name;
  uint8_t kind;
  std::vector<std::pair<uint32_t, uint32_t>> sets;  // (seconds after the clear, value)
  // The published value first, then the kind's extra words; words past 1 + ExtraWords(kind) are
  // not compared.
  std::array<uint32_t, 3> words;
};

TEST(PerfKindsTest, SetAndClearOfEveryKind) {
  const uint32_t t = 5000;
  // Offsets count from the clear, not from the previous set. Average: 10 + 21 = 31 over 2 sets
  // publishes 15. Window words are the published sum, the window's start and its running sum: 1
  // and 2 add up to 3, then the set at t+70 publishes that 3 and opens a new window holding 4.
  const KindCase cases[] = {
      {"value", 0, {{0, 5}, {0, 3}}, {3, 0, 0}},
      {"sum", 1, {{0, 5}, {0, 3}}, {8, 0, 0}},
      {"count", 2, {{0, 5}, {0, 3}}, {2, 0, 0}},
      {"average of 10 and 21", 3, {{0, 10}, {0, 21}}, {15, 31, 2}},
      {"maximum", 4, {{0, 7}, {0, 3}}, {7, 0, 0}},
      {"minimum holds 0xFFFFFFFF until set", 5, {}, {0xFFFFFFFF, 0, 0}},
      {"minimum", 5, {{0, 7}, {0, 3}, {0, 9}}, {3, 0, 0}},
      {"window: 1, 2, 4 at t, t+30, t+70", 6, {{0, 1}, {30, 2}, {70, 4}}, {3, t + 70, 4}},
      {"window: a set past 120 s publishes 0", 6, {{0, 1}, {121, 4}}, {0, t + 121, 4}},
      {"window: a set at 120 s still publishes the window", 6, {{0, 1}, {120, 4}}, {1, t + 120, 4}},
      {"window: a set at 60 s opens the next window", 6, {{0, 1}, {59, 2}, {60, 4}}, {3, t + 60, 4}},
      {"current count never below 0", 7, {{0, 0xFFFFFFFF}}, {0, 0, 0}},
      {"current count", 7, {{0, 9}, {0, 9}, {0, 0xFFFFFFFF}}, {1, 0, 0}},
      {"start time cleared to now", 8, {}, {t, 0, 0}},
      {"rate total", 9, {{0, 4}, {0, 4}}, {8, t, 0}},
      {"rate events", 11, {{0, 4}, {0, 4}}, {2, t, 0}},
  };
  for (const auto& c : cases) {
    // The filler is not zero, so a word that the clear fails to write shows up in the comparison.
    uint32_t words[3] = {0xAA, 0xBB, 0xCC};
    const uint32_t n = 1 + ExtraWords(c.kind);
    ApplyClear(c.kind, words, t);
    for (auto [dt, v] : c.sets) ApplySet(c.kind, words, v, t + dt);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(words[i], c.words[i]) << c.name << " word " << i;
  }
  // Kind 12 is not a kind the two functions handle; both must leave the memory as it is.
  uint32_t untouched[1] = {42};
  ApplySet(12, untouched, 1, t);
  ApplyClear(12, untouched, t);
  EXPECT_EQ(untouched[0], 42u);
}

TEST(PerfLayoutTest, SlotCountsSizesAndLinks) {
  // Slots of each object when no ports or integrations are listed. The numbers are written out, so
  // a change to a counter table that alters the layout fails here.
  const uint32_t slots[kObjectCount] = {2, 16, 7, 9, 42, 16, 6, 25, 7};
  for (uint32_t o = 0; o < kObjectCount; ++o) {
    const Layout l = ComputeLayout(Object(o), {0, 0, 0});
    EXPECT_EQ(l.slotCount, slots[o]) << o;
    // 1456 + 80 * slots comes from a 16-byte header and 20 blocks, each of 72 bytes plus 4 per
    // slot: 16 + 20 * (72 + 4 * slots). Two slots thus give the 80-byte block checked below.
    EXPECT_EQ(l.mappingSize, 1456 + 80 * slots[o]) << o;
    // Links point forward or backward inside the object, never back to the counter itself.
    for (uint32_t c = 0; c < Object(o).counterCount; ++c) {
      for (int8_t link : Object(o).counters[c].links) {
        // A negative link ends the list.
        if (link < 0) break;
        EXPECT_LT(static_cast<uint32_t>(link), Object(o).counterCount);
        EXPECT_NE(static_cast<uint32_t>(link), c);
      }
    }
  }
  EXPECT_EQ(ComputeLayout(Object(0), {0, 0, 0}).blockSize, 80u);
  // Four ports: counters 1 to 4 of object 1 have four instances each.
  const Layout ports = ComputeLayout(Object(1), {0, 4, 0});
  // Counters 1 to 4 bring 4 * 4 = 16 instances, the remaining counters 6.
  EXPECT_EQ(ports.counterInstances, 22u);
  EXPECT_EQ(ports.counters[3].offset, 1u + 4 * 2 + 4 * 2);  // after counter 0 and the two-word instances of 1 and 2
  // Instances of one counter lie side by side. Counter 3 starts at slot 17 and takes three words
  // per instance, so instance 2 is at 17 + 6 = 23.
  EXPECT_EQ(SlotIndex(ports.counters[3], 2), ports.counters[3].offset + 2 * 3);
}

class PerfSectionTest : public PerfTest {
 protected:
  // This process's view of an object's section.
  struct Mapped {
    HANDLE h = nullptr;
    uint8_t* view = nullptr;
    size_t size = 0;
    // Takes a byte offset, not a word index; the four bytes from there must lie inside the view.
    uint32_t Word(uint32_t at) const {
      uint32_t w;
      std::memcpy(&w, view + at, 4);
      return w;
    }
    // An open view or handle keeps the section alive under its name, so a test that wants it gone
    // must destroy this object first.
    ~Mapped() {
      if (view) UnmapViewOfFile(view);
      if (h) CloseHandle(h);
    }
  };
  // Only attaches to an existing section; null means that none has this name.
  static std::unique_ptr<Mapped> Open(const char16_t* name) {
    auto m = std::make_unique<Mapped>();
    m->h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!m->h) return nullptr;
    m->size = zy::FileMappingSize(m->h);
    m->view = static_cast<uint8_t*>(MapViewOfFile(m->h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    return m;
  }
  // A section made by someone else before the library maps it.
  static HANDLE Plant(const char16_t* name, uint32_t size, std::initializer_list<std::pair<uint32_t, uint32_t>> words) {
    // A new section starts zeroed, so words that are not listed read as 0. The caller owns the
    // returned handle, which keeps the section alive after the view is unmapped.
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    auto* v = static_cast<uint8_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    for (auto [at, w] : words) std::memcpy(v + at, &w, 4);
    UnmapViewOfFile(v);
    return h;
  }
};

TEST_F(PerfSectionTest, SectionLaidOutByteForByte) {
  g_now = 1700000000;
  SetClockForTest(SteppedSeconds, nullptr);
  ASSERT_EQ(QePerf_InitPerformanceCounters(0), 0);
  ASSERT_EQ(QePerf_SetPerformanceCounter(0, 1, 0, 77), 0);
  auto m = Open(u"Global\\WyDiagPerf_PERF_DATA");
  ASSERT_TRUE(m);
  // 1456 + 80 * 2 for the two slots of object 0.
  ASSERT_EQ(m->size, 1616u);
  EXPECT_EQ(m->Word(0), 1u);   // in use
  EXPECT_EQ(m->Word(4), 16u);  // first in use: block 0
  EXPECT_EQ(m->Word(8), 96u);  // first free: block 1
  EXPECT_EQ(m->Word(12), 2u);  // slot count
  EXPECT_EQ(m->Word(16), 0u);  // the only block in use
  EXPECT_EQ(m->Word(20), GetCurrentProcessId());
  // The name field runs from byte 24 to the first counter at 88, which is 32 characters: 31 of the
  // name and a terminator.
  const std::u16string name = ProcessName().substr(0, 31);
  EXPECT_EQ(std::memcmp(m->view + 24, name.data(), 2 * name.size()), 0);
  // Reads the character just after the name. The mask drops the upper half of the word, which for
  // a 31-character name already belongs to the first counter.
  EXPECT_EQ(m->Word(24 + 2 * static_cast<uint32_t>(name.size()) - 2 + 2) & 0xFFFF, 0u);
  EXPECT_EQ(m->Word(88), g_now);  // "Service Uptime" cleared to the start time
  EXPECT_EQ(m->Word(92), 77u);
  // Blocks are 80 bytes apart: block 1 at 96 links to 176, and so on up to block 19 at 1536, whose
  // link is 0.
  for (uint32_t k = 1; k < 20; ++k) {  // the free list in address order
    EXPECT_EQ(m->Word(16 + k * 80), k + 1 < 20 ? 16 + (k + 1) * 80 : 0) << k;
  }
  // Two successive initialisations keep the same block.
  ASSERT_EQ(QePerf_InitPerformanceCounters(0), 0);
  EXPECT_EQ(m->Word(0), 1u);
  // The registry names the section this process maps.
  std::u16string mapped;
  EXPECT_TRUE(RegReadString(std::u16string(kVariablesKey) + u"\\WyDiagPerf\\" + ProcessName(), u"Shared Memory Name", mapped));
  EXPECT_EQ(mapped, u"Global\\WyDiagPerf_PERF_DATA");

  // The test's own view stays mapped, so the bytes can still be read after the library has given
  // its block back.
  ASSERT_EQ(QePerf_TermPerformanceCounters(0), 0);
  EXPECT_EQ(m->Word(0), 0u);
  EXPECT_EQ(m->Word(4), 0u);
  EXPECT_EQ(m->Word(8), 16u);  // pushed back on the free list
  EXPECT_EQ(m->Word(16), 96u);
  // From the process id up to the next block, the freed block must be wiped.
  for (uint32_t at = 20; at < 96; at += 4) EXPECT_EQ(m->Word(at), 0u) << at;
  EXPECT_EQ(QePerf_ClearPerformanceCounter(0, 1, 0), E_INVALIDARG);  // no implicit initialisation
}

uint32_t ThrowingSeconds() { throw static_cast<HRESULT>(E_OUTOFMEMORY); }

// A result code thrown inside an export comes back from it, reported under the library's own name.
TEST_F(PerfSectionTest, CaughtExceptionIsReportedAndReturned) {
  // Initialised before the throwing clock goes in, so that the exception can only come from the
  // set call.
  ASSERT_EQ(QePerf_InitPerformanceCounters(3), 0);
  SetClockForTest(ThrowingSeconds, nullptr);
  EXPECT_EQ(QePerf_SetPerformanceCounter(3, 4, 0, 1), E_OUTOFMEMORY);  // "TTS Sessions/sec" reads the clock
  SetClockForTest(nullptr, nullptr);
  CQeEventLog log(kQeCommonEventSource);
  CQeEventRecord r;
  ASSERT_EQ(log.GetLast(r), 0u);
  EXPECT_EQ(r.GetEventId(), 100u);
  ASSERT_EQ(r.GetStringCount(), 4u);
  EXPECT_EQ(std::u16string(r.GetString(0)), u"Appmema");
  EXPECT_EQ(std::u16string(r.GetString(1)), u"658");
  EXPECT_EQ(std::u16string(r.GetString(2)), u"8007000eH");
}

TEST_F(PerfSectionTest, LinksInstancesAndBadIndexes) {
  // Must be stored before the first call on object 1, so that the library lays it out with four
  // port instances, 0 to 3. The layout computed below assumes the same.
  RegWriteString(kVariablesKey, u"Ports", u"p1;p2;p3;p4;");
  ASSERT_EQ(QePerf_SetPerformanceCounter(1, 2, 3, 40), 0);  // "Port Usage Percent" of port 3
  ASSERT_EQ(QePerf_SetPerformanceCounter(1, 3, 3, 10), 0);  // average -> 4 and 2 -> 1
  auto m = Open(u"Global\\WyIntegrationPerf_PERF_DATA");
  ASSERT_TRUE(m);
  const Layout l = ComputeLayout(Object(1), {0, 4, 0});
  // Skips the 16-byte header and the 72 bytes ahead of the counters in block 0, then counts slots
  // of 4 bytes.
  auto word = [&](uint32_t c, uint32_t i) { return m->Word(16 + 72 + 4 * SlotIndex(l.counters[c], i)); };
  // Counter 2 received 40 directly and 10 through the link from counter 3. Its own link carries
  // both on to counter 1.
  EXPECT_EQ(word(2, 3), 50u);
  EXPECT_EQ(word(1, 3), 50u);
  EXPECT_EQ(word(3, 3), 10u);
  EXPECT_EQ(word(4, 3), 10u);
  // Port 2 stays at 0: links keep to the instance that was set.
  EXPECT_EQ(word(1, 2), 0u);
  // Refused before anything is written.
  EXPECT_EQ(QePerf_SetPerformanceCounter(1, 2, 4, 1), E_INVALIDARG);
  EXPECT_EQ(QePerf_SetPerformanceCounter(1, 10, 0, 1), E_INVALIDARG);
  EXPECT_EQ(QePerf_SetPerformanceCounter(9, 0, 0, 1), E_INVALIDARG);
  EXPECT_EQ(QePerf_InitPerformanceCounters(9), E_INVALIDARG);
  EXPECT_EQ(QePerf_ClearPerformanceCounter(1, 2, 4), E_INVALIDARG);
  EXPECT_EQ(QePerf_ClearPerformanceCounter(1, 0, 1), 0);  // one instance: the index is not used
  EXPECT_EQ(QePerf_ClearPerformanceCounter(1, 0, 2), E_INVALIDARG);
  EXPECT_EQ(word(0, 0), 0u);
  // 0xFFFFFFFF changes nothing but a current count.
  EXPECT_EQ(QePerf_SetPerformanceCounter(1, 2, 3, 0xFFFFFFFF), 0);
  EXPECT_EQ(word(2, 3), 50u);
  EXPECT_EQ(QePerf_InitPerformanceCounter(1, 2, 3, 7), 0);
  // Initialising replaces the value; a set would have added 7 to the 50.
  EXPECT_EQ(word(2, 3), 7u);

  // "TTS Sessions Current" and, through its links, "TTS Sessions" and "TTS Sessions/sec".
  EXPECT_EQ(SetDwordCounter(2, 6), 0);
  // An unknown number is accepted without an error; the counts of 1 below show that it adds
  // nothing there.
  EXPECT_EQ(SetDwordCounter(99, 6), 0);
  auto tts = Open(u"Global\\WyTTSPerf_PERF_DATA");
  ASSERT_TRUE(tts);
  const Layout t = ComputeLayout(Object(3), {0, 0, 0});
  EXPECT_EQ(tts->Word(88 + 4 * t.counters[2].offset), 1u);
  EXPECT_EQ(tts->Word(88 + 4 * t.counters[3].offset), 1u);
  // 8 bytes on is the third word, the running sum; the first word gets a value only when the
  // window closes.
  EXPECT_EQ(tts->Word(88 + 4 * t.counters[4].offset + 8), 6u);  // the open window's sum
}

TEST_F(PerfSectionTest, AnotherLayoutTakesAnAlternateSection) {
  // A section of a layout with 5 slots, held by "another process".
  HANDLE other = Plant(u"Global\\WyKELPPerf_PERF_DATA", 1456 + 80 * 5, {{12, 5}, {8, 16}});
  ASSERT_EQ(QePerf_SetPerformanceCounter(6, 1, 0, 3), 0);
  auto base = Open(u"Global\\WyKELPPerf_PERF_DATA");
  EXPECT_EQ(base->Word(12), 0xFFFFFFFFu);  // given up
  DWORD alternate = 0;
  const std::u16string key = std::u16string(kVariablesKey) + u"\\WyKELPPerf";
  EXPECT_TRUE(RegReadDword(key, u"Alternate Shared Memory Count", alternate));
  EXPECT_EQ(alternate, 1u);
  auto alt = Open(u"Global\\WyKELPPerf_PERF_DATA_1");
  ASSERT_TRUE(alt);
  EXPECT_EQ(alt->Word(12), 6u);
  EXPECT_EQ(alt->Word(88 + 4), 3u);
  EXPECT_EQ(Events(), (std::vector<DWORD>{1015}));

  // Once nobody holds the alternate, a process that reads 1 goes back to the base name.
  alt.reset();
  base.reset();
  CloseHandle(other);
  QePerf_TermPerformanceCounters(6);
  ASSERT_EQ(QePerf_InitPerformanceCounters(6), 0);
  EXPECT_FALSE(RegReadDword(key, u"Alternate Shared Memory Count", alternate));
  EXPECT_TRUE(Open(u"Global\\WyKELPPerf_PERF_DATA"));
}

TEST_F(PerfSectionTest, BadSectionsAreRefusedNeverFollowed) {
  // 16 + 20 * (72 + 4 * 6) = 1936 bytes, with blocks every 96 bytes from offset 16.
  const uint32_t size6 = 1456 + 80 * 6;
  struct Case {
    const char* name;
    uint32_t size;
    std::vector<std::pair<uint32_t, uint32_t>> words;
    DWORD event;
  };
  // Pairs are byte offset and value: 4 is the first block in use, 8 the first free one, 12 the
  // slot count. Offset 20 is inside the section but not at 16 + k * 96. In the loop case the block
  // at 16 has its link in its first word, and that link leads back to 16.
  const Case cases[] = {
      {"smaller than its slot count says", 200, {{12, 6}}, 1008},
      {"smaller than a header", 8, {}, 1008},
      {"in-use offset past the end", size6, {{12, 6}, {4, 0x7FFFFFF0}}, 1016},
      {"in-use offset inside a block", size6, {{12, 6}, {4, 20}}, 1016},
      {"free offset past the end", size6, {{12, 6}, {8, size6}}, 1016},
      {"a list that loops", size6, {{12, 6}, {4, 16}, {16, 16}}, 1016},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE planted = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, c.size, u"Global\\WyKELPPerf_PERF_DATA");
    ASSERT_NE(planted, nullptr);
    auto* v = static_cast<uint8_t*>(MapViewOfFile(planted, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    for (auto [at, w] : c.words) std::memcpy(v + at, &w, 4);
    UnmapViewOfFile(v);
    // Events pile up from case to case, so the count is taken first to prove that this case logged
    // one of its own.
    const size_t before = Events().size();
    EXPECT_EQ(QePerf_SetPerformanceCounter(6, 1, 0, 1), E_INVALIDARG);
    const auto events = Events();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events.back(), c.event);
    // Both the library and the test must let go of the section, so that the next case can create
    // its own under the same name.
    QePerf_TermPerformanceCounters(6);
    CloseHandle(planted);
  }
}

}  // namespace
}  // namespace qeperf::test

namespace qeperf::test {
namespace {

// A real section of object 6 with three blocks in use, flipped and cut at random: the reader's
// checks hold, and whatever list it gives back lies inside the bytes.
TEST(PerfSectionFuzzTest, FlipsAndCutsNeverLeadOutside) {
  const Layout l = ComputeLayout(Object(6), {0, 0, 0});
  std::vector<uint8_t> sample(l.mappingSize, 0);
  SectionView real(sample.data(), sample.size());
  real.SetWord(kSlotCountField, l.slotCount);
  // Chains all blocks into one list first. Ending the chain at block 2 below splits it in two: 16,
  // 112, 208 in use, and a free list from 304 on.
  for (uint32_t k = 0; k < kBlocks; ++k) {
    const uint32_t at = kHeaderSize + k * l.blockSize;
    real.SetWord(at + kNext, k + 1 < kBlocks ? at + l.blockSize : 0);
  }
  real.SetWord(kFirstInUse, kHeaderSize);
  real.SetWord(kHeaderSize + 2 * l.blockSize + kNext, 0);  // blocks 0..2 in use
  real.SetWord(kFirstFree, kHeaderSize + 3 * l.blockSize);
  real.SetWord(kInUseCount, 3);
  real.SetOwnerName(kHeaderSize, u"proc");
  // A fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  uint32_t seed = 121;
  auto next = [&] { return seed = seed * 1103515245 + 12345; };
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes = sample;
    if (next() % 4 == 0) bytes.resize(next() % (bytes.size() + 1));
    for (int f = 0, n = static_cast<int>(next() % 8); f < n && !bytes.empty(); ++f) {
      // The top three bits of the number choose which of the byte's eight bits is flipped.
      bytes[next() % bytes.size()] ^= static_cast<uint8_t>(1u << (next() >> 29));
    }
    SectionView s(bytes.data(), bytes.size());
    // Refusing a damaged section is a correct outcome; only bytes that the reader accepts are held
    // to the checks below.
    if (s.Check() != SectionView::kOk) continue;
    for (uint32_t head : {s.Word(kFirstInUse), s.Word(kFirstFree)}) {
      std::vector<uint32_t> blocks;
      if (s.List(head, blocks) != SectionView::kOk) continue;
      // More entries than there are blocks would mean that the list visits one twice.
      ASSERT_LE(blocks.size(), kBlocks);
      for (uint32_t b : blocks) {
        // Added in 64 bits: in 32 bits an offset near the top of the range would wrap to a small
        // sum and pass.
        ASSERT_LE(uint64_t{b} + s.BlockSize(), bytes.size());
        (void)s.OwnerName(b);
      }
    }
  }
}

}  // namespace
}  // namespace qeperf::test
