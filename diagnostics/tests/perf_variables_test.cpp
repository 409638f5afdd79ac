/*
 * Checks two kinds of state that outlast a call: port names kept in the registry, and interval
 * start times kept under a caller's key. The interval test moves a fake local clock by hand,
 * starts and ends intervals, and reads the resulting counter words from the shared sections. Its
 * steps build on each other, since a word keeps its last value until a later interval changes it.
 */
#include <filesystem>

#include "diagnostics/tests/perf_test_fixture.h"
#include "platform/os/file_mapping.h"
#include "testsupport/scoped.h"

namespace qeperf::test {
namespace {

SYSTEMTIME g_local{};
SYSTEMTIME SteppedLocal() { return g_local; }
// SYSTEMTIME has the weekday as its third field, so 1 is Monday and 14 is the day of the month.
void At(WORD hour, WORD minute, WORD second, WORD ms) { g_local = {2026, 12, 1, 14, hour, minute, second, ms}; }

// The caller owns the returned array and releases it with VariantClear.
VARIANT Names(const std::vector<const char16_t*>& names) {
  VARIANT v{};
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  LONG i = 0;
  for (const char16_t* n : names) {
    BSTR b = SysAllocString(n);
    SafeArrayPutElement(v.parray, &i, b);
    // SafeArrayPutElement stores its own copy of a BSTR, so this one has to be freed here.
    SysFreeString(b);
    ++i;
  }
  return v;
}

class PerfVariablesTest : public PerfTest {
 protected:
  uint32_t Word(const char16_t* section, uint32_t slot) {
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, section);
    // A value that no check expects, so a section that was never made fails the comparison instead
    // of passing as 0.
    if (!h) return 0xDEAD;
    auto* v = static_cast<const uint32_t*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
    // The counter words begin 88 bytes into the block, so slot 0 is word 22.
    const uint32_t w = v[(16 + 72) / 4 + slot];
    UnmapViewOfFile(v);
    CloseHandle(h);
    return w;
  }
};

TEST_F(PerfVariablesTest, PortNamesStoredAndObjectRegisteredWhenChanged) {
  const std::string ini = root_.path() + "/perflib/WyIntegrationPerf/QeLogMgrPerf.ini";
  // A null second member marks a step that must change nothing; the second step has the first
  // one's names in reverse, so order does not count as a change.
  const std::pair<std::vector<const char16_t*>, const char16_t*> steps[] = {
      {{u"1", u"2", u"3"}, u"1;2;3;"},
      {{u"3", u"2", u"1"}, nullptr},  // the same names: nothing stored, nothing registered
      {{u"1", u"2", u"4"}, u"1;2;4;"},
  };
  for (const auto& [names, stored] : steps) {
    // Removed before each step, so that its presence afterwards shows whether this very call
    // registered the object.
    std::filesystem::remove(ini);
    VARIANT v = Names(names);
    EXPECT_EQ(QePerf_RegisterPerformanceVariable(1, v), 0);
    VariantClear(&v);
    std::u16string text;
    EXPECT_TRUE(RegReadString(kVariablesKey, u"Ports", text));
    EXPECT_EQ(std::filesystem::exists(ini), stored != nullptr);
    if (stored) {
      EXPECT_EQ(text, stored);
    }
  }
  VARIANT empty{};
  EXPECT_EQ(QePerf_RegisterPerformanceVariable(3, empty), E_INVALIDARG);
  EXPECT_EQ(QePerf_RegisterPerformanceVariable(1, empty), E_INVALIDARG);  // not a string array
}

TEST_F(PerfVariablesTest, IntervalsOverASteppedClock) {
  // The guard puts the real clock back even when a failed assertion leaves the test early.
  zy::testsupport::Scoped clock([] { SetClockForTest(nullptr, SteppedLocal); },
                               [] { SetClockForTest(nullptr, nullptr); });
  // Maps the object up front, so the first check reads a true 0 although the interval before it
  // sets nothing.
  ASSERT_EQ(QePerf_InitPerformanceCounters(4), 0);
  // Across an hour: nothing set.
  At(10, 59, 59, 900);
  EXPECT_EQ(QePerf_StartIntervalCounter(4, 0, 0, u"Call17"), 0);
  // Only 200 ms have passed, but the hour went from 10 to 11, and that alone drops the interval.
  At(11, 0, 0, 100);
  EXPECT_EQ(QePerf_EndIntervalCounter(4, 0, 0, u"Call17"), 0);
  EXPECT_EQ(Word(u"Global\\WyVoicePerf_PERF_DATA", 0), 0u);
  // 1.75 s: 1750 on a scale -3 counter, 1 on a scale 0 one.
  At(10, 15, 0, 250);
  EXPECT_EQ(QePerf_StartIntervalCounter(4, 0, 0, u"Call17"), 0);
  EXPECT_EQ(QePerf_StartIntervalCounter(6, 0, 0, u"Call17"), 0);
  // From 0.250 s to 2.000 s is 1750 ms; the scale 0 counter drops the fraction of 1.75 instead of
  // rounding up.
  At(10, 15, 2, 0);
  EXPECT_EQ(QePerf_EndIntervalCounter(4, 0, 0, u"Call17"), 0);
  EXPECT_EQ(QePerf_EndIntervalCounter(6, 0, 0, u"Call17"), 0);
  EXPECT_EQ(Word(u"Global\\WyVoicePerf_PERF_DATA", 0), 1750u);
  EXPECT_EQ(Word(u"Global\\WyKELPPerf_PERF_DATA", 0), 1u);
  // A second start replaces the first start time; on a current count both count.
  At(10, 20, 0, 0);
  QePerf_StartIntervalCounter(4, 0, 0, u"k");
  QePerf_StartIntervalCounter(1, 5, 0, u"k");
  At(10, 20, 1, 0);
  QePerf_StartIntervalCounter(4, 0, 0, u"k");
  QePerf_StartIntervalCounter(1, 5, 0, u"k");
  EXPECT_EQ(Word(u"Global\\WyIntegrationPerf_PERF_DATA", 1 + 2 + 2 + 3 + 1), 2u);  // "Ports Idle Current"
  At(10, 20, 1, 500);
  QePerf_EndIntervalCounter(4, 0, 0, u"k");
  // Measured from the second start at 1.000 s; the first start would have given 1500.
  EXPECT_EQ(Word(u"Global\\WyVoicePerf_PERF_DATA", 0), 500u);
  QePerf_EndIntervalCounter(1, 5, 0, u"k");
  // One end takes one from the count, although two starts were made under the same key.
  EXPECT_EQ(Word(u"Global\\WyIntegrationPerf_PERF_DATA", 1 + 2 + 2 + 3 + 1), 1u);
  // Never started: nothing changes.
  EXPECT_EQ(QePerf_EndIntervalCounter(4, 0, 0, u"never"), 0);
  EXPECT_EQ(Word(u"Global\\WyVoicePerf_PERF_DATA", 0), 500u);
  // A clear of call17 removes Call17's records of every address.
  QePerf_StartIntervalCounter(4, 0, 0, u"Call17");
  QePerf_StartIntervalCounter(4, 1, 0, u"Call17");
  // Keys match without regard to case, and counters 0 and 1 both lose their records.
  EXPECT_EQ(QePerf_ClearIntervalCounter(u"call17"), 0);
  At(10, 20, 5, 0);
  QePerf_EndIntervalCounter(4, 0, 0, u"Call17");
  // A surviving record would have given 3500, from 1.500 s to 5.000 s.
  EXPECT_EQ(Word(u"Global\\WyVoicePerf_PERF_DATA", 0), 500u);
  // Bad arguments.
  EXPECT_EQ(QePerf_StartIntervalCounter(4, 0, 0, u""), E_INVALIDARG);
  EXPECT_EQ(QePerf_StartIntervalCounter(4, 32, 0, u"k"), E_INVALIDARG);
  EXPECT_EQ(QePerf_EndIntervalCounter(9, 0, 0, u"k"), E_INVALIDARG);
  EXPECT_EQ(QePerf_ClearIntervalCounter(nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace qeperf::test
