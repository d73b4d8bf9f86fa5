// The scripted caller behind the UARTs of the deterministic platform.
//
// Each COM port has a modem (carrier, CTS, DSR) and a wire: bytes the test
// makes the caller send wait on the wire and reach the UART one character
// time after another, at the speed and format the UART was given, as soon
// as the processor touches the bus at or after their time (LineSync) or
// the clock's advance asks the line for its next event. What the UART
// sends is kept as a string; answerers send scripted replies to queries.
// Everything happens on the test's one thread, in the order the clock
// gives, so every run is the same.
#include <algorithm>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "platform/common/machine.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"

namespace {

constexpr std::uint64_t NanosPerMilli = 1000000;
constexpr int MsrOffset = 6;  // the modem status register: reading it clears the deltas

struct ScriptedBytes {
  std::uint64_t At;  // ms: the caller starts sending
  std::string Bytes;
};

struct ModemEvent {
  std::uint64_t At;  // ms
  std::uint8_t Line;
  bool On;
};

struct Answerer {
  std::string Query, Answer;
  std::uint64_t After;
};

struct ScriptedLine {
  std::deque<ScriptedBytes> Script;
  std::uint64_t WireFree = 0;      // ns: the wire is busy with the last byte until then
  std::uint64_t NextByteDone = 0;  // ns: the byte at the front is complete (0: not begun)
  std::vector<ModemEvent> Modem;
  std::uint8_t Lines = ModemDcd | ModemCts | ModemDsr;
  std::vector<Answerer> Answerers;
  std::string Sent;
  std::uint16_t Divisor = 0;
  std::uint8_t Format = 0;
  std::uint8_t Control = 0;
};

ScriptedLine Lines[UartCount];
int Current = 0;
const char* OpenFailure = nullptr;
bool Syncing = false;
std::uint64_t LastIdleNow = UINT64_MAX;
std::vector<TestBusAccess> BusLog;

void RecordAccess(std::uint16_t Port, std::uint8_t Value, bool Write) {
  BusLog.push_back({Port, Value, Write});
}

std::uint64_t NowNanos() { return TestNow() * NanosPerMilli; }

std::uint64_t CeilMillis(std::uint64_t Nanos) { return (Nanos + NanosPerMilli - 1) / NanosPerMilli; }

// Moves due modem changes into the UART.
void DeliverModem(int Uart) {
  ScriptedLine& Line = Lines[Uart];
  std::uint64_t Now = TestNow();
  bool Changed = false;
  auto Due = [Now](const ModemEvent& Event) { return Event.At <= Now; };
  for (const ModemEvent& Event : Line.Modem)
    if (Due(Event)) {
      Line.Lines = static_cast<std::uint8_t>(Event.On ? Line.Lines | Event.Line
                                                      : Line.Lines & ~Event.Line);
      Changed = true;
    }
  if (!Changed) return;
  Line.Modem.erase(std::remove_if(Line.Modem.begin(), Line.Modem.end(), Due), Line.Modem.end());
  UartSetModemLines(Uart, Line.Lines);
}

// The time the front byte of the wire is complete, or UINT64_MAX.
std::uint64_t FrontByteDone(int Uart) {
  ScriptedLine& Line = Lines[Uart];
  if (Line.Script.empty()) return UINT64_MAX;
  if (Line.NextByteDone == 0) {
    std::uint64_t Start = std::max(Line.WireFree, Line.Script.front().At * NanosPerMilli);
    Line.NextByteDone = Start + UartCharacterTime(Uart);
  }
  return Line.NextByteDone;
}

// Hands the UART every byte that is complete by now, while it has room;
// the interrupt runs between bytes when the processor can take it.
void DeliverBytes(int Uart) {
  ScriptedLine& Line = Lines[Uart];
  while (FrontByteDone(Uart) <= NowNanos()) {
    ScriptedBytes& Front = Line.Script.front();
    if (!UartReceive(Uart, static_cast<std::uint8_t>(Front.Bytes.front()))) {
      MachineDeliver();
      if (!UartReceive(Uart, static_cast<std::uint8_t>(Front.Bytes.front()))) return;
    }
    Line.WireFree = Line.NextByteDone;
    Line.NextByteDone = 0;
    Front.Bytes.erase(0, 1);
    if (Front.Bytes.empty()) Line.Script.pop_front();
    MachineDeliver();
  }
}

void SyncAll() {
  if (Syncing) return;
  Syncing = true;
  for (int Uart = 0; Uart < UartCount; ++Uart) {
    DeliverModem(Uart);
    DeliverBytes(Uart);
    UartAdvance(Uart);
  }
  MachineDeliver();
  Syncing = false;
}

// The line's part in the clock's advance: takes what is due, then gives
// the next time something will happen (ms).
std::uint64_t NextLineEvent() {
  MachineLock();
  SyncAll();
  std::uint64_t Next = UINT64_MAX;
  for (int Uart = 0; Uart < UartCount; ++Uart) {
    for (const ModemEvent& Event : Lines[Uart].Modem) Next = std::min(Next, Event.At);
    std::uint64_t Byte = FrontByteDone(Uart);
    if (Byte != UINT64_MAX) Next = std::min(Next, CeilMillis(Byte));
    std::uint64_t Deadline = UartDeadline(Uart);
    if (Deadline != UINT64_MAX) Next = std::min(Next, CeilMillis(Deadline));
  }
  MachineUnlock();
  return Next;
}

// The front byte has started on the wire: its start time has come.
bool FrontBegun(int Uart) {
  const ScriptedLine& Line = Lines[Uart];
  return !Line.Script.empty() &&
         std::max(Line.WireFree, Line.Script.front().At * NanosPerMilli) <= NowNanos();
}

// Puts bytes into the script in order of their time, after those of the
// same time. Bytes that go in front of the front entry make it a new
// front, whose finish time has to be worked out afresh (the one kept was
// for the old front's byte). A text whose first byte is already on the
// wire keeps its place: the line carries one text after another.
void Schedule(int Uart, std::uint64_t At, std::string_view Bytes) {
  if (Bytes.empty()) return;
  ScriptedLine& Line = Lines[Uart];
  auto First = Line.Script.begin();
  if (FrontBegun(Uart)) ++First;
  auto Place = std::upper_bound(
      First, Line.Script.end(), At,
      [](std::uint64_t Time, const ScriptedBytes& Entry) { return Time < Entry.At; });
  if (Place == Line.Script.begin()) Line.NextByteDone = 0;
  Line.Script.insert(Place, ScriptedBytes{At, std::string(Bytes)});
}

}  // namespace

// ---------------------------------------------------------------------------
// What the UARTs ask of their lines.

const bool LineIsSynchronous = true;

void LineSync() { SyncAll(); }

std::uint64_t LineClock() { return NowNanos(); }

const char* LineOpen(int Uart) {
  Current = Uart;
  return OpenFailure;
}

bool LineCanSend(int) { return true; }

void LineSend(int Uart, std::uint8_t Byte) {
  ScriptedLine& Line = Lines[Uart];
  Line.Sent.push_back(static_cast<char>(Byte));
  for (const Answerer& Answer : Line.Answerers)
    if (Line.Sent.size() >= Answer.Query.size() &&
        Line.Sent.compare(Line.Sent.size() - Answer.Query.size(), Answer.Query.size(),
                          Answer.Query) == 0)
      Schedule(Uart, TestNow() + Answer.After, Answer.Answer);
}

void LineSetFormat(int Uart, std::uint16_t Divisor, std::uint8_t Lcr) {
  Lines[Uart].Divisor = Divisor;
  Lines[Uart].Format = Lcr;
}

void LineSetModemControl(int Uart, std::uint8_t Control) { Lines[Uart].Control = Control; }

void LineReceiverRead(int) {}

// A polling processor lets time pass: 1 ms a poll (events fall on whole
// milliseconds, so none is passed over), unless something else moved the
// clock since the last poll.
void LineIdle(int) {
  if (TestNow() != LastIdleNow) {
    LastIdleNow = TestNow();
    return;
  }
  TestAdvance(1);
  LastIdleNow = TestNow();
}

// ---------------------------------------------------------------------------
// Test controls.

void ResetTestLine() {
  for (ScriptedLine& Line : Lines) Line = ScriptedLine{};
  Current = 0;
  OpenFailure = nullptr;
  Syncing = false;
  LastIdleNow = UINT64_MAX;
  BusLog.clear();
  BusObserver = nullptr;
  ResetMachine();
  // The modems are on before the program starts: their lines show
  // without deltas.
  MachineLock();
  for (int Uart = 0; Uart < UartCount; ++Uart) {
    UartSetModemLines(Uart, Lines[Uart].Lines);
    UartRead(Uart, MsrOffset);
  }
  MachineUnlock();
  TestAddEventSource(NextLineEvent);
}

void TestLineUse(int Port) {
  if (Port >= 1 && Port <= UartCount) Current = Port - 1;
}

void TestLineSend(std::string_view Bytes) { TestLineSendAt(TestNow(), Bytes); }

void TestLineSendAt(std::uint64_t Milliseconds, std::string_view Bytes) {
  Schedule(Current, Milliseconds, Bytes);
}

void TestLineCarrierAt(std::uint64_t Milliseconds, bool On) {
  Lines[Current].Modem.push_back({Milliseconds, ModemDcd, On});
}

void TestLineCtsAt(std::uint64_t Milliseconds, bool On) {
  Lines[Current].Modem.push_back({Milliseconds, ModemCts, On});
}

void TestLineAnswer(std::string_view Query, std::uint64_t AfterMilliseconds,
                    std::string_view Answer) {
  Lines[Current].Answerers.push_back({std::string(Query), std::string(Answer), AfterMilliseconds});
}

const std::string& TestLineSent() { return Lines[Current].Sent; }

std::string TestLineTakeSent() {
  std::string Taken;
  Taken.swap(Lines[Current].Sent);
  return Taken;
}

std::size_t TestLineWaiting() {
  std::size_t Count = 0;
  for (const ScriptedBytes& Bytes : Lines[Current].Script) Count += Bytes.Bytes.size();
  return Count;
}

std::uint16_t TestLineDivisor() { return Lines[Current].Divisor; }
std::uint8_t TestLineFormat() { return Lines[Current].Format; }
bool TestLineDtr() { return (Lines[Current].Control & ModemDtr) != 0; }
bool TestLineRts() { return (Lines[Current].Control & ModemRts) != 0; }

void TestLineFailOpen(const char* Reason) { OpenFailure = Reason; }

void TestBusRecord(bool On) {
  BusLog.clear();
  BusObserver = On ? RecordAccess : nullptr;
}

const std::vector<TestBusAccess>& TestBusLog() { return BusLog; }
