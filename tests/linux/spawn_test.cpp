// Running a child program on the Linux machine without a caller's line:
// what SpawnRun reports, and what the child is given and what of it is
// left once it has ended.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"
#include "tests/support/tempdir.h"

void ResetSettings();  // platform/common/settings.cpp

namespace {

struct SpawnCase {
  const char* Name;
  const char* Program;
  std::string Tail;  // the DOS command tail
  int Result;
};

void PrintTo(const SpawnCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SpawnResult : public testing::TestWithParam<SpawnCase> {};

TEST_P(SpawnResult, IsTheProgramsOutcome) {
  const SpawnCase& Case = GetParam();
  EXPECT_EQ(SpawnRun(Case.Program, Case.Tail.c_str(), 0), Case.Result);
}

// A descriptor the door has open without close-on-exec.
int OpenDoorDescriptor() {
  static const int Descriptor = open("/dev/null", O_RDONLY);
  return Descriptor;
}

const SpawnCase SpawnCases[] = {
    {"ExitCode", "", " /c exit 3", 3},
    {"EndedBySignal", "", " /c kill -KILL $$", 128 + SIGKILL},
    {"NotFound", "/nonexistent/sh", " /c exit 0", -1},
    // The child has none of the door's descriptors beyond 0 to 2.
    {"NoDoorDescriptors", "", " /c test ! -e /proc/self/fd/" + std::to_string(OpenDoorDescriptor()),
     0},
    // Its own process group: the door's group is not the child's.
    {"OwnProcessGroup", "",
     " /c test \"$(ps -o pgid= -p $$ | tr -d ' ')\" != " + std::to_string(getpgrp()), 0},
};
INSTANTIATE_TEST_SUITE_P(Spawn, SpawnResult, testing::ValuesIn(SpawnCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

bool Gone(pid_t Pid) { return kill(Pid, 0) != 0 && errno == ESRCH; }

// What the program leaves running in its group, even what ignores SIGHUP,
// ends with it.
TEST(Spawn, EndsWhatTheProgramLeftRunning) {
  TempDir Dir;
  std::string Tail =
      " /c (trap '' HUP; exec sleep 600) & echo $! > " + Dir / "left.pid" + "; sleep 0.2";
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(SpawnRun("", Tail.c_str(), 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
  pid_t Left = static_cast<pid_t>(std::atoi(ReadFile(Dir / "left.pid").c_str()));
  ASSERT_GT(Left, 0);
  EXPECT_TRUE(Gone(Left));
}

// MAILLINE: raw or terminal, the name in any case; anything else is
// refused with a message and changes nothing.
TEST(Spawn, MailLineSettingTakesRawOrTerminal) {
  ResetSettings();
  EXPECT_FALSE(ChildGetsRawLine());
  EXPECT_EQ(PlatformSetting("maILline", "raw"), nullptr);
  EXPECT_TRUE(ChildGetsRawLine());
  EXPECT_STREQ(PlatformSetting("MAILLINE", "RAW"), "raw or terminal is expected");
  EXPECT_TRUE(ChildGetsRawLine());
  EXPECT_EQ(PlatformSetting("MAILLINE", "terminal"), nullptr);
  EXPECT_FALSE(ChildGetsRawLine());
  ResetSettings();
}

}  // namespace
