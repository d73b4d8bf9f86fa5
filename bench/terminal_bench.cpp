// Writing the 1 MiB screen file with the sysop's screen shown on a real
// terminal (a tmux pane of 80 x 25) against the same write kept in memory
// only, in the same run: the screen is refreshed from the cells, not per
// byte, so showing it must cost little. Each iteration starts the probe
// in a fresh pane and takes the time the probe measured itself.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

double WriteSeconds(const char* Mode) {
  std::string Socket = "postoffice-bench-" + std::to_string(getpid());
  std::string Result = "/tmp/" + Socket + "-" + Mode;
  std::remove(Result.c_str());
  std::string Tmux = "tmux -u -f /dev/null -L " + Socket;
  std::string Start = Tmux + " new-session -d -x 80 -y 25 '" SCREEN_WRITE_PROBE " " + Mode + " " +
                      Result + "; sleep 5'";
  if (std::system(Start.c_str()) != 0) return -1;
  std::string Nanoseconds;
  for (int Wait = 0; Wait < 500 && Nanoseconds.empty(); ++Wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(Result) >> Nanoseconds;
  }
  int Ignored = std::system((Tmux + " kill-server >/dev/null 2>&1").c_str());
  (void)Ignored;
  std::remove(Result.c_str());
  return Nanoseconds.empty() ? -1 : std::stod(Nanoseconds) / 1e9;
}

void ScreenFileWrite(benchmark::State& State, const char* Mode) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
    State.SkipWithError("tmux is not installed");
    return;
  }
  for (auto _ : State) {
    double Seconds = WriteSeconds(Mode);
    if (Seconds < 0) {
      State.SkipWithError("the probe did not report");
      return;
    }
    State.SetIterationTime(Seconds);
  }
  State.SetBytesProcessed(State.iterations() * (1 << 20));
}

BENCHMARK_CAPTURE(ScreenFileWrite, Headless, "headless")->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScreenFileWrite, OnTerminal, "terminal")->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
