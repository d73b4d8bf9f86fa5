// Remote callers of the built door, each on a socket of its own as a board
// hands one over (descriptor 3), each door with a node of its own:
//  - KeyToEcho/<speed>: twenty doors started at once and waiting at the
//    post office menu; a caller's key ("2") to the first byte of its echo,
//    one key per door (fresh processes, first echo), beside a plain echo
//    program (cat) on a socketpair measured the same way in the same run;
//  - ManyDoorsAtTheMenu: 256 doors at the menu at once: the processor
//    they use together over ten seconds, in percent of one core, beside a
//    busy loop measured the same way; then the key to its echo at twenty
//    of them.
// Each figure is reported as door_* beside reference_* (median and max
// over the doors, in microseconds). POSTOFFICE_UNDER_TEST names another
// build of the door to measure (a side-by-side run before and after).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* DoorBinary() {
  const char* Other = std::getenv("POSTOFFICE_UNDER_TEST");
  return Other != nullptr && *Other != '\0' ? Other : POSTOFFICE_BINARY;
}

// Processor time a process has used so far, in seconds.
double CpuSeconds(pid_t Process) {
  std::ifstream Sched("/proc/" + std::to_string(Process) + "/schedstat");
  unsigned long long Nanos = 0;
  return Sched >> Nanos ? static_cast<double>(Nanos) / 1e9 : 0;
}

// A DOOR.SYS for a caller on COM1 at Speed.
std::string DoorSys(int Speed) {
  std::string Rate = std::to_string(Speed);
  const std::string Lines[] = {
      "COM1:", Rate, "8", "1", Rate, "Y", "Y", "Y", "Y", "JOHN CALLER", "Testville, TX",
      "555-0100", "555-0101", "SECRET", "30", "5", "01/01/99", "3600", "60", "GR", "23", "Y", "",
      "7", "12/31/99", "1", "Y", "0", "0", "0", "999999", "01/01/99", "C:\\BBS\\UP", "C:\\BBS\\DN",
      "Sysop", "JC", "00:05", "Y"};
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\r\n";
  return Text;
}

// A process whose descriptor 3 (the door) or standard input and output (a
// plain echo program) is the far end of the caller's socketpair.
class Callee {
 public:
  Callee(bool Door, int Speed) {
    if (Door) {
      Node.Write("node.cfg",
                 "GAP\r\n.\r\nThe Test Board\r\nunused\r\n0\r\nmailbox.lst\r\nmail.sh 1\r\n"
                 "COM1=fd:3\r\nCONSOLE=none\r\n");
      Node.Write("DOOR.SYS", DoorSys(Speed));
      Node.Write("mailbox.lst", "SOMEBODY ELSE\r\nJOHN CALLER\r\n");
    }
    int Pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) return;
    Line = Pair[0];
    Process = fork();
    if (Process == 0) {
      int Null = open("/dev/null", O_RDWR);
      if (Door) {
        dup2(Null, 0);
        dup2(Null, 1);
        dup2(Pair[1], 3);
      } else {
        dup2(Pair[1], 0);
        dup2(Pair[1], 1);
      }
      dup2(Null, 2);
      if (chdir(Node.Path().c_str()) != 0) _exit(126);
      if (Door)
        execl(DoorBinary(), DoorBinary(), "node.cfg", static_cast<char*>(nullptr));
      else
        execl("/bin/cat", "cat", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Pair[1]);
  }
  ~Callee() {
    if (Process > 0) {
      kill(Process, SIGKILL);
      waitpid(Process, nullptr, 0);
    }
    if (Line >= 0) close(Line);
  }
  Callee(const Callee&) = delete;
  Callee& operator=(const Callee&) = delete;

  // Reads what has come; false when the line ended.
  bool Take(int Milliseconds) {
    pollfd Wait = {Line, POLLIN, 0};
    if (poll(&Wait, 1, Milliseconds) <= 0) return true;
    char Buffer[8192];
    ssize_t Got = read(Line, Buffer, sizeof Buffer);
    if (Got <= 0) return false;
    Seen.append(Buffer, static_cast<std::size_t>(Got));
    return true;
  }
  bool AtTheMenu() const { return Seen.find("Your Choice") != std::string::npos; }

  // Microseconds from the key to the first byte after it; -1 after 2 s.
  double KeyToFirstByte(char Key) {
    while (Waiting() && Take(0)) {
    }
    auto Sent = Clock::now();
    if (send(Line, &Key, 1, MSG_NOSIGNAL) != 1) return -1;
    pollfd Wait = {Line, POLLIN, 0};
    if (poll(&Wait, 1, 2000) <= 0) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - Sent).count();
  }

  TempDir Node;
  int Line = -1;
  pid_t Process = -1;
  std::string Seen;

 private:
  bool Waiting() {
    pollfd Wait = {Line, POLLIN, 0};
    return poll(&Wait, 1, 0) > 0;
  }
};

using Callees = std::vector<std::unique_ptr<Callee>>;

// Starts Count doors and waits until every one shows the menu: the RIP
// query at the opening screen and at the menu goes unanswered, so each
// waits its three seconds, all at once.
bool StartDoors(Callees& Doors, int Count, int Speed) {
  for (int Index = 0; Index < Count; ++Index)
    Doors.push_back(std::make_unique<Callee>(true, Speed));
  auto Deadline = Clock::now() + std::chrono::seconds(40);
  for (auto& Door : Doors)
    while (!Door->AtTheMenu())
      if (Clock::now() > Deadline || !Door->Take(20)) return false;
  // Let every door settle into its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto& Door : Doors) Door->Take(0);
  return true;
}

struct Spread {
  double Median = 0, Max = 0;
};

Spread SpreadOf(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  if (Values.empty()) return {};
  return {Values[Values.size() / 2], Values.back()};
}

// The first echo at each of the first Count callees, one after the other.
bool FirstEchoes(Callees& Ends, std::size_t Count, char Key, Spread& Result) {
  std::vector<double> Trips;
  for (std::size_t Index = 0; Index < Count && Index < Ends.size(); ++Index) {
    double Micros = Ends[Index]->KeyToFirstByte(Key);
    if (Micros < 0) return false;
    Trips.push_back(Micros);
  }
  Result = SpreadOf(Trips);
  return true;
}

// Twenty plain echo programs on socketpairs, fresh, measured the same way.
Spread PlainEchoes() {
  Callees Echoes;
  for (int Index = 0; Index < 20; ++Index) Echoes.push_back(std::make_unique<Callee>(false, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Spread Result;
  FirstEchoes(Echoes, 20, 'k', Result);
  return Result;
}

void Report(benchmark::State& State, const char* Name, Spread Door, Spread Reference) {
  State.counters[std::string("door_") + Name + "_median_us"] = Door.Median;
  State.counters[std::string("door_") + Name + "_max_us"] = Door.Max;
  State.counters[std::string("reference_") + Name + "_median_us"] = Reference.Median;
  State.counters[std::string("reference_") + Name + "_max_us"] = Reference.Max;
}

void KeyToEcho(benchmark::State& State) {
  int Speed = static_cast<int>(State.range(0));
  for (auto _ : State) {
    Callees Doors;
    if (!StartDoors(Doors, 20, Speed)) {
      State.SkipWithError("a door did not reach the menu");
      return;
    }
    Spread Door;
    if (!FirstEchoes(Doors, 20, '2', Door)) {
      State.SkipWithError("no echo of the key");
      return;
    }
    Report(State, "echo", Door, PlainEchoes());
  }
}
BENCHMARK(KeyToEcho)->Arg(38400)->Arg(115200)->Iterations(1)->Unit(benchmark::kSecond);

void ManyDoorsAtTheMenu(benchmark::State& State) {
  for (auto _ : State) {
    Callees Doors;
    if (!StartDoors(Doors, 256, 38400)) {
      State.SkipWithError("a door did not reach the menu");
      return;
    }
    pid_t Busy = fork();
    if (Busy == 0) {
      volatile unsigned long Count = 0;
      for (;;) Count = Count + 1;
    }
    std::vector<double> Before;
    for (auto& Door : Doors) Before.push_back(CpuSeconds(Door->Process));
    double BusyBefore = CpuSeconds(Busy);
    auto Start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double Wall = std::chrono::duration<double>(Clock::now() - Start).count();
    double Used = 0;
    for (std::size_t Index = 0; Index < Doors.size(); ++Index)
      Used += CpuSeconds(Doors[Index]->Process) - Before[Index];
    double BusyUsed = CpuSeconds(Busy) - BusyBefore;
    kill(Busy, SIGKILL);
    waitpid(Busy, nullptr, 0);
    State.counters["door_cpu_percent_of_a_core"] = 100 * Used / Wall;
    State.counters["reference_cpu_percent_of_a_core"] = 100 * BusyUsed / Wall;
    Spread Door;
    if (!FirstEchoes(Doors, 20, '2', Door)) {
      State.SkipWithError("no echo of the key");
      return;
    }
    Report(State, "echo_of_256", Door, PlainEchoes());
  }
}
BENCHMARK(ManyDoorsAtTheMenu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
