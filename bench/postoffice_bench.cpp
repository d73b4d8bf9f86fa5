// The built door waiting at the post office menu in a terminal of its
// own (a pty), on a copy of the sample node in a local logon:
//  - WaitingAtTheMenu: the door's processor time over 10 s of waiting,
//    beside a busy loop measured the same way in the same run (what a
//    door that polls without pause would cost);
//  - KeyAtTheMenu: from the key "2" reaching the door's terminal to the
//    door's first output after it (the echo and the closing screen), an
//    upper bound of the time DoorGetKey takes to return the key; one door
//    per repetition, the median over the repetitions;
//  - SysopKeyAtTheMenu: the same for Home, which the wait serves on the
//    spot (the status rows switch) and goes on waiting, in one door.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Processor time a process has used so far, in seconds.
double CpuSeconds(pid_t Process) {
  std::ifstream Sched("/proc/" + std::to_string(Process) + "/schedstat");
  unsigned long long Nanos = 0;
  if (Sched >> Nanos && Nanos != 0) return Nanos / 1e9;
  std::ifstream Stat("/proc/" + std::to_string(Process) + "/stat");
  std::string Field;
  unsigned long long User = 0, System = 0;
  for (int Index = 1; Index <= 15 && Stat >> Field; ++Index) {
    if (Index == 14) User = std::stoull(Field);
    if (Index == 15) System = std::stoull(Field);
  }
  return double(User + System) / double(sysconf(_SC_CLK_TCK));
}

// The door in a pty of its own, logged on as SYSOP and waiting at the menu.
class DoorAtTheMenu {
 public:
  DoorAtTheMenu() {
    std::filesystem::copy(POSTOFFICE_SOURCE_DIR "/sample", Node.Path(),
                          std::filesystem::copy_options::recursive);
    winsize Size{};
    Size.ws_row = 25;
    Size.ws_col = 80;
    Process = forkpty(&Master, nullptr, nullptr, &Size);
    if (Process == 0) {
      if (chdir((Node / "node").c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      execl(POSTOFFICE_BINARY, POSTOFFICE_BINARY, "node.cfg", "/L", static_cast<char*>(nullptr));
      _exit(127);
    }
    Ready = Process > 0 && ReadUntil("name:", 5) && Send("SYSOP\r") && ReadUntil("Choice", 8);
    // Let the door settle into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Drain();
  }
  ~DoorAtTheMenu() {
    if (Process > 0) {
      kill(Process, SIGTERM);
      int Status;
      waitpid(Process, &Status, 0);
    }
    if (Master >= 0) close(Master);
  }

  bool Send(std::string_view Bytes) {
    return write(Master, Bytes.data(), Bytes.size()) == ssize_t(Bytes.size());
  }

  // Waits for output; false after Seconds.
  bool WaitForOutput(double Seconds) {
    pollfd Wait{Master, POLLIN, 0};
    return poll(&Wait, 1, int(Seconds * 1000)) > 0;
  }

  bool ReadUntil(std::string_view Text, double Seconds) {
    auto Deadline = Clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
    while (Clock::now() < Deadline) {
      if (!WaitForOutput(0.05)) continue;
      char Buffer[4096];
      ssize_t Got = read(Master, Buffer, sizeof Buffer);
      if (Got <= 0) return false;
      Seen.append(Buffer, std::size_t(Got));
      if (Seen.find(Text) != std::string::npos) return true;
    }
    return false;
  }

  void Drain() {
    char Buffer[4096];
    while (WaitForOutput(0) && read(Master, Buffer, sizeof Buffer) > 0) {
    }
  }

  // Seconds from sending Key to the door's first output after it.
  double TimeToReact(std::string_view Key) {
    Drain();
    auto Sent = Clock::now();
    if (!Send(Key) || !WaitForOutput(2)) return -1;
    return std::chrono::duration<double>(Clock::now() - Sent).count();
  }

  TempDir Node;
  int Master = -1;
  pid_t Process = -1;
  bool Ready = false;
  std::string Seen;
};

void WaitingAtTheMenu(benchmark::State& State) {
  for (auto _ : State) {
    DoorAtTheMenu Door;
    if (!Door.Ready) {
      State.SkipWithError("the door did not reach the menu");
      return;
    }
    pid_t Busy = fork();
    if (Busy == 0) {
      volatile unsigned long Count = 0;
      for (;;) Count = Count + 1;
    }
    double DoorBefore = CpuSeconds(Door.Process), BusyBefore = CpuSeconds(Busy);
    auto Start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double Wall = std::chrono::duration<double>(Clock::now() - Start).count();
    double DoorUsed = CpuSeconds(Door.Process) - DoorBefore;
    double BusyUsed = CpuSeconds(Busy) - BusyBefore;
    kill(Busy, SIGKILL);
    waitpid(Busy, nullptr, 0);
    State.counters["door_cpu_percent"] = 100 * DoorUsed / Wall;
    State.counters["busy_loop_cpu_percent"] = 100 * BusyUsed / Wall;
  }
}
BENCHMARK(WaitingAtTheMenu)->Iterations(1)->Unit(benchmark::kSecond);

void KeyAtTheMenu(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    auto Door = std::make_unique<DoorAtTheMenu>();
    State.ResumeTiming();
    if (!Door->Ready) {
      State.SkipWithError("the door did not reach the menu");
      return;
    }
    double Seconds = Door->TimeToReact("2");
    if (Seconds < 0) {
      State.SkipWithError("no output after the key");
      return;
    }
    State.SetIterationTime(Seconds);
  }
}
BENCHMARK(KeyAtTheMenu)
    ->Iterations(1)
    ->Repetitions(9)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void SysopKeyAtTheMenu(benchmark::State& State) {
  static std::unique_ptr<DoorAtTheMenu> Door;
  if (!Door) Door = std::make_unique<DoorAtTheMenu>();
  for (auto _ : State) {
    if (!Door->Ready) {
      State.SkipWithError("the door did not reach the menu");
      return;
    }
    double Seconds = Door->TimeToReact("\x1bOH");  // Home, as an xterm sends it
    if (Seconds < 0) {
      State.SkipWithError("no output after the key");
      return;
    }
    State.SetIterationTime(Seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
BENCHMARK(SysopKeyAtTheMenu)
    ->Iterations(1)
    ->Repetitions(40)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
