// Storing exported messages: 10,000 message files of 50 KB through the message backup (zip, pack
// into the message database, delete), beside the same work with libzip and a plain pack file. The fixed
// pauses around making each message file are left out (the run keeps them): the work alone is timed.
// Target: within 1.5x of libzip alone. Three repetitions of one pass each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/run/form_main.h"
#include "main/run/orvane_messages.h"
#include "platform/os/temp_machine_root.h"
#include "ratio.h"
#include "testbed/messages.h"

namespace fs = std::filesystem;
using namespace zy::mainrun;

namespace {

constexpr int kMessages = 10000;
constexpr size_t kAudioBytes = 37 * 1024;  // about 50 KB once encoded with its headers

// Writes the messages into `folder` as the export program names them.
void WriteMessages(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kMessages; ++i) {
    const auto m = zy::testbed::MakeMessage("bench.user", "{OBJ}", static_cast<uint64_t>(i) * 5 + 1, kAudioBytes, 3);
    std::ofstream(folder / ("bench.user_" + m.id + ".eml"), std::ios::binary) << m.bytes;
  }
}

void BM_StoreMessages(benchmark::State& state) {
  zy::TempMachineRoot root;
  ProgramInfo app;
  app.folder = root.path() + "/program";
  app.baseName = "PelvastExportZem12";
  fs::create_directories(app.folder + "/JovExport");
  fs::create_directories(root.path() + "/Backups");
  fs::copy_file(fs::path(ZY_STAGE_BIN) / "EmptyMessages.mdb", app.folder + "/EmptyMessages.mdb");
  const fs::path ready = root.path() + "/ready";
  // The export stands in as a move of prepared files into the work folder.
  std::ofstream(app.folder + "/JovExport/CallExport.sh")
      << "#!/bin/sh\nfind \"" << ready.string() << "\" -name '*.eml' -exec mv -t \"$2\" {} +\n";
  fs::permissions(app.folder + "/JovExport/CallExport.sh", fs::perms::owner_all);
  const auto pause = modOrvaneMessages::SetFilePause([](uint32_t) {});
  for (auto _ : state) {
    state.PauseTiming();
    WriteMessages(ready);
    frmMain form(app);
    form.lRowPauseMs = 0;
    form.strMessageDBPath = root.path() + "/Backups/first.MDB";
    state.ResumeTiming();
    modOrvaneMessages::StartNewMessageFile(form);
    std::string alias = "bench.user";
    modOrvaneMessages::ExportMessages(form, alias, "{OBJ}");
    modOrvaneMessages::CloseMessageFile();
    state.PauseTiming();
    if (form.log.lErrorCount != 0) state.SkipWithError("the backup logged errors");
    fs::remove_all(root.path() + "/Backups");
    fs::create_directories(root.path() + "/Backups");
    state.ResumeTiming();
  }
  modOrvaneMessages::SetFilePause(pause);
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_StoreMessages)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The same work done with libzip and plain files: each message zipped, its archive appended to one
// pack file, archive and message deleted, and the pack synced once at the end, as the backup's file
// is. Making the message files is not timed, as on the other side.
void BM_ZipWithLibzipAlone(benchmark::State& state) {
  zy::TempMachineRoot root;
  const fs::path folder = root.path() + "/files";
  const std::string pack = root.path() + "/pack";
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    state.PauseTiming();
    WriteMessages(folder);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().string());
    state.ResumeTiming();
    const int out = ::open(pack.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (const std::string& f : files) {
      int err = 0;
      const std::string archive = f + ".ZIP";
      zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
      zip_source_t* src = zip_source_file(za, f.c_str(), 0, -1);
      zip_file_add(za, fs::path(f).filename().c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
      zip_close(za);
      const int in = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
        if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) state.SkipWithError("pack write failed");
      ::close(in);
      fs::remove(archive);
      fs::remove(f);
    }
    if (::fsync(out) != 0) state.SkipWithError("pack sync failed");
    ::close(out);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ZipWithLibzipAlone)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

ZY_BENCH_RATIO("BM_StoreMessages", "BM_ZipWithLibzipAlone", 1.5);

}  // namespace
