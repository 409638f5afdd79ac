// Jobs that start at once on a machine root whose default key container does not exist yet: every
// process and thread must end up using the one key pair on disk, so every file it encrypted opens.
#include <gtest/gtest.h>

#include <thread>

#include "security/tests/sealtone_test_util.h"

namespace zy::sealtone::test {
namespace {

class SealtoneRaceTest : public SealtoneTest {
 protected:
  void SetUp() override { WriteFile(Path("in.wav"), PcmWavWithFact(300)); }

  // Decrypts `name` with a job of this process on the default container; the result of the job.
  int Open(const std::string& name) {
    HSEALTONEO job = Job();
    const int r = Process(job, WPath(name), WPath(name + ".out"), SEALTONEO_DECRYPT);
    SealtoneoTerm(job);
    if (r == 0) {
      EXPECT_EQ(DataOf(ReadFile(Path(name + ".out"))), DataOf(ReadFile(Path("in.wav")))) << name;
    }
    return r;
  }
};

TEST_F(SealtoneRaceTest, EightProcessesAtOnceAllUseTheOneKeyPair) {
  constexpr int kProcesses = 8;
  std::vector<std::thread> starters;
  std::vector<int> status(kProcesses, -1);
  for (int i = 0; i < kProcesses; ++i)
    starters.emplace_back([&, i] {
      status[i] = Spawn({SEALTONE_HELPER, "encrypt", Path("in.wav"), Path("enc" + std::to_string(i) + ".wav")}).status;
    });
  for (std::thread& t : starters) t.join();
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(status[i], 0) << "process " << i;
    EXPECT_EQ(Open("enc" + std::to_string(i) + ".wav"), 0) << "file of process " << i;
  }
}

TEST_F(SealtoneRaceTest, ThreadsOfOneProcessAtOnceAllUseTheOneKeyPair) {
  constexpr int kThreads = 4, kJobs = 5;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int j = 0; j < kJobs; ++j) {
        const std::string out = "t" + std::to_string(t) + "_" + std::to_string(j) + ".wav";
        HSEALTONEO job = Job();
        if (job == nullptr || Process(job, WPath("in.wav"), WPath(out), SEALTONEO_ENCRYPT) != 0) ++failures[t];
        if (job) SealtoneoTerm(job);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    for (int j = 0; j < kJobs; ++j) EXPECT_EQ(Open("t" + std::to_string(t) + "_" + std::to_string(j) + ".wav"), 0);
  }
}

}  // namespace
}  // namespace zy::sealtone::test
