// Throughput of LocalWrite into the local screen's cells, for a 1 MiB ANSI
// screen file (a colour change every few bytes, cursor moves, line ends),
// beside a plain memcpy of the same bytes in the same run. The closing
// line gives both in MiB/s and their ratio.
//
// The cells are those of the deterministic platform (headless): nothing is
// drawn on a terminal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "bench/screen_file.h"

namespace {

const std::string& ScreenFile() {
  static const std::string File = MakeScreenFile();
  return File;
}

// The file as the texts LocalWrite takes, 255 bytes at a time.
const std::vector<ShortText>& ScreenTexts() {
  static const std::vector<ShortText> Texts = [] {
    std::vector<ShortText> Result;
    std::string_view File = ScreenFile();
    for (std::size_t At = 0; At < File.size(); At += ShortTextCapacity)
      Result.push_back(MakeText(File.substr(At, ShortTextCapacity)));
    return Result;
  }();
  return Texts;
}

void LocalWriteScreenFile(benchmark::State& State) {
  TestReset();
  ResetSetupRecords();
  ResetAnsi();
  ConsoleSetWindow(1, 1, ScreenColumns, 23);
  const std::vector<ShortText>& Texts = ScreenTexts();
  for (auto _ : State) {
    for (const ShortText& Text : Texts) LocalWrite(Text);
    benchmark::DoNotOptimize(VideoMemory());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * FileSize);
}
BENCHMARK(LocalWriteScreenFile)->Unit(benchmark::kMillisecond);

void MemcpyScreenFile(benchmark::State& State) {
  const std::string& File = ScreenFile();
  std::vector<char> Target(FileSize);
  for (auto _ : State) {
    std::memcpy(Target.data(), File.data(), FileSize);
    benchmark::DoNotOptimize(Target.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * FileSize);
}
BENCHMARK(MemcpyScreenFile)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's bytes per second for the closing line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& Each : Runs) {
      auto Found = Each.counters.find("bytes_per_second");
      if (Each.run_type == Run::RT_Iteration && Found != Each.counters.end())
        Rates[Each.benchmark_name()] = Found->second.value;
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Rates;
};

}  // namespace

int main(int ArgCount, char** Args) {
  benchmark::Initialize(&ArgCount, Args);
  if (benchmark::ReportUnrecognizedArguments(ArgCount, Args)) return 1;
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  auto Local = Reporter.Rates.find("LocalWriteScreenFile");
  auto Copy = Reporter.Rates.find("MemcpyScreenFile");
  if (Local != Reporter.Rates.end() && Copy != Reporter.Rates.end() && Local->second > 0)
    std::printf("LocalWrite %.1f MiB/s, memcpy %.1f MiB/s, memcpy/LocalWrite %.1f\n",
                Local->second / (1 << 20), Copy->second / (1 << 20), Copy->second / Local->second);
  return 0;
}
