// Start-up and memory of the door in a headless local logon (the name
// piped on standard input), beside starting /bin/true in the same run.
//
// StartUp/Door times a whole process that runs the door's start-up up to
// the status rows drawn and then ends; StartUp/True the same for
// /bin/true. PeakMemory runs the real program through a whole local logon
// and reports its peak resident set.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Node() {
  static std::string Dir = [] {
    char Pattern[] = "/tmp/postoffice-bench-XXXXXX";
    std::string Path = mkdtemp(Pattern);
    std::ofstream(Path + "/node.cfg") << "GAP\r\nC:\\BBS\r\nBench Board\r\nx\r\n0\r\nlist\r\nm 1\r\n";
    std::ofstream(Path + "/list") << "SOMEBODY\r\n";
    std::ofstream(Path + "/name") << "SYSOP\n";
    return Path;
  }();
  return Dir;
}

// Runs Program with the name on standard input; returns its usage.
rusage RunOnce(const char* Program, bool Door) {
  pid_t Child = fork();
  if (Child == 0) {
    if (chdir(Node().c_str()) != 0) _exit(126);
    int Input = open("name", O_RDONLY);
    int Null = open("/dev/null", O_WRONLY);
    dup2(Input, 0);
    dup2(Null, 1);
    dup2(Null, 2);
    if (Door)
      execl(Program, Program, "node.cfg", "/L", static_cast<char*>(nullptr));
    else
      execl(Program, Program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int Status = 0;
  rusage Usage{};
  wait4(Child, &Status, 0, &Usage);
  return Usage;
}

void StartUpDoor(benchmark::State& State) {
  for (auto _ : State) RunOnce(STARTUP_PROBE, true);
}
BENCHMARK(StartUpDoor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void StartUpTrue(benchmark::State& State) {
  for (auto _ : State) RunOnce("/bin/true", false);
}
BENCHMARK(StartUpTrue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void PeakMemory(benchmark::State& State) {
  long Peak = 0;
  for (auto _ : State) {
    rusage Usage = RunOnce(POSTOFFICE_BINARY, true);
    Peak = Usage.ru_maxrss;
  }
  State.counters["PeakKiB"] = static_cast<double>(Peak);
}
BENCHMARK(PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
