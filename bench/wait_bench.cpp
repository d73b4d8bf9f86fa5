// The built door's waits, with a remote caller on a socket handed over as
// descriptor 3 and no sysop screen, or in a local logon on a pty:
//  - TypedAheadThenTwo: 10,000 keys the menu ignores and "2" in one write;
//    the time from the write to the echo of "2", beside TwoAlone, the same
//    "2" with nothing before it, in the same run;
//  - WakeUpsAtTheMenu (remote and local): the door's wake-ups a second
//    (voluntary and involuntary context switches of all its threads) and
//    its share of a processor (CoreMilliPercent: 10 is 0.01%) over 5 s of
//    waiting, beside a process blocked in poll() for ever and one that
//    sleeps 10 ms in a loop;
//  - WakeUpsInAProbe: the same over 2.5 s of the opening screen's
//    unanswered RIP query;
//  - FirstFrameOnAPty: from starting the door in a local logon on a pty to
//    its first frame there (the name prompt drawn), beside TrueOnAPty, the
//    time from starting /bin/true on a pty to its end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const DropFile[] = {
    "COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN CALLER", "Testville, TX",
    "555-0100", "555-0101", "SECRET", "30", "5", "01/01/99", "3600", "60", "NG", "23", "Y", "",
    "7", "12/31/99", "1", "Y", "0", "0", "0", "999999", "01/01/99", "C:\\BBS\\UP", "C:\\BBS\\DN",
    "Sysop", "JC", "00:05", "Y"};

// Wake-ups (context switches) of every thread of a process so far.
long WakeUps(pid_t Process) {
  long Total = 0;
  std::string Tasks = "/proc/" + std::to_string(Process) + "/task";
  DIR* Directory = opendir(Tasks.c_str());
  if (Directory == nullptr) return -1;
  while (dirent* Entry = readdir(Directory)) {
    if (Entry->d_name[0] == '.') continue;
    std::ifstream Status(Tasks + "/" + Entry->d_name + "/status");
    std::string Line;
    while (std::getline(Status, Line))
      if (Line.find("ctxt_switches:") != std::string::npos)
        Total += std::stol(Line.substr(Line.find(':') + 1));
  }
  closedir(Directory);
  return Total;
}

// Processor time of every thread of a process so far (schedstat, in ns).
double CpuSeconds(pid_t Process) {
  double Total = 0;
  std::string Tasks = "/proc/" + std::to_string(Process) + "/task";
  DIR* Directory = opendir(Tasks.c_str());
  if (Directory == nullptr) return 0;
  while (dirent* Entry = readdir(Directory)) {
    if (Entry->d_name[0] == '.') continue;
    std::ifstream Sched(Tasks + "/" + Entry->d_name + "/schedstat");
    unsigned long long Nanos = 0;
    if (Sched >> Nanos) Total += Nanos / 1e9;
  }
  closedir(Directory);
  return Total;
}

// Reads from a descriptor until Text has come Times times or Seconds pass.
bool ReadUntil(int Descriptor, std::string& Got, const std::string& Text, int Times,
               double Seconds) {
  auto Deadline = Clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
  auto Count = [&] {
    int Found = 0;
    for (auto At = Got.find(Text); At != std::string::npos; At = Got.find(Text, At + 1)) ++Found;
    return Found;
  };
  while (Count() < Times) {
    if (Clock::now() >= Deadline) return false;
    pollfd Wait = {Descriptor, POLLIN, 0};
    if (poll(&Wait, 1, 10) <= 0) continue;
    char Buffer[65536];
    ssize_t Read = read(Descriptor, Buffer, sizeof Buffer);
    if (Read <= 0) return false;
    Got.append(Buffer, static_cast<std::size_t>(Read));
  }
  return true;
}

const std::string RipQuery = "\x1b[!";

// The door for a remote caller on a socketpair (descriptor 3), headless.
class RemoteDoor {
 public:
  RemoteDoor() {
    Node.Write("node.cfg", "GAP\r\n.\r\nThe Test Board\r\nunused\r\n0\r\nmailbox.lst\r\nmail.sh "
                           "1\r\nCOM1=fd:3\r\nCONSOLE=none\r\n");
    std::string Drop;
    for (const char* Line : DropFile) Drop += std::string(Line) + "\r\n";
    Node.Write("DOOR.SYS", Drop);
    Node.Write("mailbox.lst", "JOHN CALLER\r\n");
    int Pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair);
    Line = Pair[0];
    Process = fork();
    if (Process == 0) {
      int Null = open("/dev/null", O_RDWR);
      dup2(Null, 0);
      dup2(Null, 1);
      dup2(Null, 2);
      dup2(Pair[1], 3);
      if (chdir(Node.Path().c_str()) != 0) _exit(126);
      execl(POSTOFFICE_BINARY, POSTOFFICE_BINARY, "node.cfg", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Pair[1]);
  }
  ~RemoteDoor() {
    kill(Process, SIGKILL);
    waitpid(Process, nullptr, 0);
    close(Line);
  }
  bool AtProbe() { return ReadUntil(Line, Got, RipQuery, 1, 5); }
  // Answers both probes with a key (no RIP) and waits for the menu.
  bool ToMenu() {
    if (!AtProbe()) return false;
    Send("x");
    if (!ReadUntil(Line, Got, RipQuery, 2, 5)) return false;
    Send("x");
    return ReadUntil(Line, Got, "Your Choice : ", 1, 5);
  }
  void Send(const std::string& Bytes) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
      ssize_t Sent = send(Line, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
      if (Sent <= 0) return;
      Done += static_cast<std::size_t>(Sent);
    }
  }

  TempDir Node;
  pid_t Process = -1;
  int Line = -1;
  std::string Got;
};

// The door in a local logon on a pty of its own, waiting at the menu.
class LocalDoor {
 public:
  LocalDoor() {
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
    Ready = ReadUntil(Master, Got, "name:", 1, 5) && write(Master, "SYSOP\r", 6) == 6 &&
            ReadUntil(Master, Got, "Choice", 1, 8);
  }
  ~LocalDoor() {
    kill(Process, SIGKILL);
    waitpid(Process, nullptr, 0);
    close(Master);
  }
  TempDir Node;
  pid_t Process = -1;
  int Master = -1;
  bool Ready = false;
  std::string Got;
};

// Counts a process's wake-ups and processor share over Seconds.
void Measure(benchmark::State& State, pid_t Process, double Seconds) {
  long Before = WakeUps(Process);
  double Cpu = CpuSeconds(Process);
  std::this_thread::sleep_for(std::chrono::milliseconds(int(Seconds * 1000)));
  State.counters["WakeUpsPerSecond"] = double(WakeUps(Process) - Before) / Seconds;
  // Thousandths of a percent of one core (0.01% is 10).
  State.counters["CoreMilliPercent"] = (CpuSeconds(Process) - Cpu) / Seconds * 100 * 1000;
}

void TypedAhead(benchmark::State& State, int Keys) {
  for (auto _ : State) {
    RemoteDoor Door;
    if (!Door.ToMenu()) {
      State.SkipWithError("the door did not reach the menu");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::size_t Before = Door.Got.size();
    auto Start = Clock::now();
    Door.Send(std::string(static_cast<std::size_t>(Keys), 'x') + "2");
    bool Answered = ReadUntil(Door.Line, Door.Got, "2\r\n", 1, 5) && Door.Got.size() > Before;
    State.SetIterationTime(std::chrono::duration<double>(Clock::now() - Start).count());
    if (!Answered) State.SkipWithError("\"2\" was not answered");
  }
}

void TypedAheadThenTwo(benchmark::State& State) { TypedAhead(State, 10000); }
void TwoAlone(benchmark::State& State) { TypedAhead(State, 0); }

void WakeUpsAtTheMenuRemote(benchmark::State& State) {
  for (auto _ : State) {
    RemoteDoor Door;
    if (!Door.ToMenu()) return State.SkipWithError("the door did not reach the menu");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Measure(State, Door.Process, 5);
  }
}

void WakeUpsAtTheMenuLocal(benchmark::State& State) {
  for (auto _ : State) {
    LocalDoor Door;
    if (!Door.Ready) return State.SkipWithError("the door did not reach the menu");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Measure(State, Door.Process, 5);
  }
}

void WakeUpsInAProbe(benchmark::State& State) {
  for (auto _ : State) {
    RemoteDoor Door;
    if (!Door.AtProbe()) return State.SkipWithError("no probe");
    Measure(State, Door.Process, 2.5);
  }
}

// The references: a process blocked in poll() for ever, and one that
// sleeps 10 ms in a loop.
pid_t Reference(bool Sleeper) {
  pid_t Process = fork();
  if (Process == 0) {
    for (;;) {
      if (Sleeper)
        poll(nullptr, 0, 10);
      else
        poll(nullptr, 0, -1);
    }
  }
  return Process;
}

void ReferenceBlockedInPoll(benchmark::State& State) {
  for (auto _ : State) {
    pid_t Process = Reference(false);
    Measure(State, Process, 5);
    kill(Process, SIGKILL);
    waitpid(Process, nullptr, 0);
  }
}

void ReferenceSleeps10Ms(benchmark::State& State) {
  for (auto _ : State) {
    pid_t Process = Reference(true);
    Measure(State, Process, 5);
    kill(Process, SIGKILL);
    waitpid(Process, nullptr, 0);
  }
}

// Starts Program on a pty and reads until Text shows, or until the end
// when Text is empty; the time it took.
double TimeOnAPty(const char* Program, const char* Argument1, const char* Argument2,
                  const std::string& Text, const std::string& Directory) {
  winsize Size{};
  Size.ws_row = 25;
  Size.ws_col = 80;
  int Master = -1;
  auto Start = Clock::now();
  pid_t Process = forkpty(&Master, nullptr, nullptr, &Size);
  if (Process == 0) {
    if (chdir(Directory.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm", 1);
    execl(Program, Program, Argument1, Argument2, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string Got;
  if (Text.empty()) {
    char Buffer[4096];
    while (read(Master, Buffer, sizeof Buffer) > 0) {
    }
  } else {
    ReadUntil(Master, Got, Text, 1, 5);
  }
  double Took = std::chrono::duration<double>(Clock::now() - Start).count();
  kill(Process, SIGKILL);
  waitpid(Process, nullptr, 0);
  close(Master);
  return Took;
}

void FirstFrameOnAPty(benchmark::State& State) {
  TempDir Node;
  std::filesystem::copy(POSTOFFICE_SOURCE_DIR "/sample", Node.Path(),
                        std::filesystem::copy_options::recursive);
  for (auto _ : State)
    State.SetIterationTime(
        TimeOnAPty(POSTOFFICE_BINARY, "node.cfg", "/L", "name:", Node / "node"));
}

void TrueOnAPty(benchmark::State& State) {
  for (auto _ : State) State.SetIterationTime(TimeOnAPty("/bin/true", nullptr, nullptr, "", "/"));
}

BENCHMARK(TrueOnAPty)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstFrameOnAPty)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoAlone)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(TypedAheadThenTwo)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceBlockedInPoll)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ReferenceSleeps10Ms)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(WakeUpsAtTheMenuRemote)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(WakeUpsAtTheMenuLocal)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(WakeUpsInAProbe)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
