// The caller's line on Linux, end to end through the door's own driver:
// output over a socketpair with DoorWrite beside write(2) of the same
// bytes, a caller's key to the door's echo beside a plain socketpair round
// trip, and the processor a door uses while it waits for a key.
//
// The line runs at 115200 bit/s (divisor 1), the speed a board locks for
// a socket and the fastest the UART's divisor allows; a single key reaches
// the ring after the 16550's character time-out of four character times
// (0.35 ms at that speed), as it would on a real line. The sysop's screen
// is headless (CONSOLE=none), as for a door whose caller is on standard
// input and output, so that no terminal drawing is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t MiB = 1 << 20;
int CallerEnd = -1;  // the test's end of the caller's socketpair
double EchoMedian = 0, PlainMedian = 0;
double DoorWriteRate = 0, PlainWriteRate = 0;  // MiB/s

// Opens COM1 on a socketpair, as the start-up would for a caller.
void StartDoor() {
  int Pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, Pair);
  CallerEnd = Pair[1];
  PlatformSetting("COM1", ("fd:" + std::to_string(Pair[0])).c_str());
  Caller.ComPort = 1;
  Caller.BaudRate = 115200;
  Caller.MinutesAllowed = 600;
  std::uint16_t Hundredths;
  DosGetTime(StartTime.Hour, StartTime.Minute, StartTime.Second, Hundredths);
  if (const char* Problem = OpenCallerLine(1, 0)) std::fprintf(stderr, "%s\n", Problem);
  ComOpen(1);
  ComSetLine(115200, 8, 0, 1);
}

// Reads Count bytes from a descriptor.
void Swallow(int Descriptor, std::size_t Count) {
  static char Buffer[65536];
  while (Count > 0) {
    ssize_t Got = read(Descriptor, Buffer, std::min(Count, sizeof Buffer));
    if (Got <= 0) return;
    Count -= static_cast<std::size_t>(Got);
  }
}

// MiB/s for Bytes since Start.
double Rate(std::size_t Bytes, std::chrono::steady_clock::time_point Start) {
  double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  return Seconds > 0 ? static_cast<double>(Bytes) / MiB / Seconds : 0;
}

ShortText TextLine() {
  std::string Text;
  while (Text.size() + 80 <= 255) Text += std::string(78, 'x') + "\r\n";
  return MakeText(Text);
}

void BM_DoorWrite1MiB(benchmark::State& State) {
  ShortText Line = TextLine();
  std::size_t Lines = MiB / Line.Length;
  auto Start = std::chrono::steady_clock::now();
  for (auto _ : State) {
    std::thread Reader(Swallow, CallerEnd, Lines * Line.Length);
    for (std::size_t Index = 0; Index < Lines; ++Index) DoorWrite(Line);
    Reader.join();
  }
  DoorWriteRate = Rate(State.iterations() * Lines * Line.Length, Start);
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Lines * Line.Length));
}
BENCHMARK(BM_DoorWrite1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Write1MiB(benchmark::State& State) {
  int Pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, Pair);
  ShortText Line = TextLine();
  std::size_t Lines = MiB / Line.Length;
  auto Start = std::chrono::steady_clock::now();
  for (auto _ : State) {
    std::thread Reader(Swallow, Pair[1], Lines * Line.Length);
    for (std::size_t Index = 0; Index < Lines; ++Index) {
      ssize_t Ignored = write(Pair[0], Line.Text, Line.Length);
      (void)Ignored;
    }
    Reader.join();
  }
  PlainWriteRate = Rate(State.iterations() * Lines * Line.Length, Start);
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Lines * Line.Length));
  close(Pair[0]);
  close(Pair[1]);
}
BENCHMARK(BM_Write1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double>& Values) {
  std::sort(Values.begin(), Values.end());
  return Values.empty() ? 0 : Values[Values.size() / 2];
}

// The far end types a key; the door takes it with DoorGetKey (or, for the
// driver alone, WaitRemoteChar) and echoes it with DoorWrite; the far end
// reads the echo.
void KeyToEcho(benchmark::State& State, bool DriverOnly) {
  std::atomic<bool> Done{false};
  std::thread Door([&] {
    while (!Done.load()) {
      std::uint8_t Key = DriverOnly ? static_cast<std::uint8_t>(WaitRemoteChar(100)) : DoorGetKey();
      if (Key == 'q') break;
      char Echo[2] = {static_cast<char>(Key), 0};
      DoorWrite(std::string_view(Echo, 1));
    }
  });
  std::vector<double> Trips;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    ssize_t Ignored = write(CallerEnd, "k", 1);
    char Echo;
    Ignored = read(CallerEnd, &Echo, 1);
    (void)Ignored;
    double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(Seconds);
    Trips.push_back(Seconds * 1e6);
  }
  Done.store(true);
  ssize_t Ignored = write(CallerEnd, "q", 1);
  (void)Ignored;
  Door.join();
  double Middle = Median(Trips);
  if (!DriverOnly) EchoMedian = Middle;
  State.counters["median_us"] = Middle;
}

void BM_KeyToEcho(benchmark::State& State) { KeyToEcho(State, false); }
BENCHMARK(BM_KeyToEcho)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);
void BM_KeyToEchoThroughTheDriver(benchmark::State& State) { KeyToEcho(State, true); }
BENCHMARK(BM_KeyToEchoThroughTheDriver)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_PlainRoundTrip(benchmark::State& State) {
  int Pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, Pair);
  std::thread Echoer([&] {
    char Byte;
    while (read(Pair[1], &Byte, 1) == 1 && Byte != 'q') {
      ssize_t Ignored = write(Pair[1], &Byte, 1);
      (void)Ignored;
    }
  });
  std::vector<double> Trips;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    char Byte = 'k';
    ssize_t Ignored = write(Pair[0], &Byte, 1);
    Ignored = read(Pair[0], &Byte, 1);
    (void)Ignored;
    double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(Seconds);
    Trips.push_back(Seconds * 1e6);
  }
  ssize_t Ignored = write(Pair[0], "q", 1);
  (void)Ignored;
  Echoer.join();
  close(Pair[0]);
  close(Pair[1]);
  PlainMedian = Median(Trips);
  State.counters["median_us"] = PlainMedian;
}
BENCHMARK(BM_PlainRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

double ProcessorSeconds() {
  rusage Usage;
  getrusage(RUSAGE_SELF, &Usage);
  return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
         static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// A door in DoorGetKey for ten seconds, all of the process's threads
// counted (the line's reader and writer too).
void BM_WaitingForAKey(benchmark::State& State) {
  for (auto _ : State) {
    std::thread Caller([] {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      ssize_t Ignored = write(CallerEnd, "k", 1);
      (void)Ignored;
    });
    double Before = ProcessorSeconds();
    auto Start = std::chrono::steady_clock::now();
    DoorGetKey();
    double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.counters["cpu_percent"] = (ProcessorSeconds() - Before) / Wall * 100.0;
    Caller.join();
  }
}
BENCHMARK(BM_WaitingForAKey)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int Count, char** Arguments) {
  PlatformStart(1, Arguments);
  PlatformSetting("CONSOLE", "none");
  ConsoleSelect(1);
  StartDoor();
  benchmark::Initialize(&Count, Arguments);
  benchmark::RunSpecifiedBenchmarks();
  if (EchoMedian > 0)
    std::printf("key to echo: median %.0f us, plain socketpair round trip %.0f us\n", EchoMedian,
                PlainMedian);
  if (DoorWriteRate > 0)
    std::printf("1 MiB: DoorWrite %.1f MiB/s, write(2) %.1f MiB/s, ratio %.2f\n", DoorWriteRate,
                PlainWriteRate, DoorWriteRate / PlainWriteRate);
  benchmark::Shutdown();
  ComClose();
  LineClose(1);
  return 0;
}
