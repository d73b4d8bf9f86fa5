// The PC's hardware seam: the I/O port bus, the interrupt vector table, the
// processor's interrupt flag and the delivery of hardware interrupts.
//
// The bus decodes the four UARTs (uart.cpp) and the two interrupt
// controllers (pic.cpp); every other port reads 0xFF and takes writes
// without effect, as an empty ISA slot does. An interrupt is delivered when
// a line is requested, unmasked and not blocked in the controllers and the
// processor's interrupt flag is set: the flag is cleared, the line's
// vector runs, and the flag is set again, as INT and IRET do.
//
// One thread at a time holds "the processor" (ProcessorEnter, which the
// implementation provides): the door's thread for each port access and
// from DisableInterrupts to EnableInterrupts, a line's thread while it
// hands the UART a byte and runs the interrupt that follows. So a handler
// never runs inside a section with interrupts disabled, nor beside another
// handler, and the interrupts that came during such a section run at
// EnableInterrupts. Every hold is short: no thread holds the processor
// across a wait.
//
// Deliberate deviations:
//  - a vector that holds no handler acts as the BIOS's default for an
//    unexpected hardware interrupt: it masks the line and ends it;
//  - a processor that reads one port again and again without news lets
//    the line wait a little (LineIdle), so polling loops do not burn a
//    host processor.
#include <atomic>
#include <cstdint>

#include "platform/common/host.h"
#include "platform/common/machine.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t PicEndOfInterrupt = 0x20;  // OCW2: non-specific EOI
constexpr std::uint32_t NotPolled = UINT32_MAX;

bool InterruptsEnabled = true;  // the processor's IF; guarded by the processor
InterruptHandler Vectors[256];  // guarded by the processor
std::atomic<std::uint64_t> Delivered{0};
// DisableInterrupts took the processor and EnableInterrupts gives it back;
// guarded by the processor.
bool CliHolds = false;
// The last port read and its value (port << 8 | value), to tell a polling
// loop; NotPolled after any write. Guarded by the processor.
std::uint32_t LastRead = NotPolled;

void UnexpectedInterrupt(int Line) {
  std::uint16_t Data = Line < 8 ? PicMasterData : PicSlaveData;
  PicWrite(Data, static_cast<std::uint8_t>(PicRead(Data) | (1u << (Line % 8))));
  if (Line >= 8) PicWrite(PicSlaveCommand, PicEndOfInterrupt);
  PicWrite(PicMasterCommand, PicEndOfInterrupt);
}

bool IsPicPort(std::uint16_t Port) {
  return Port == PicMasterCommand || Port == PicMasterData || Port == PicSlaveCommand ||
         Port == PicSlaveData;
}

std::uint8_t BusRead(std::uint16_t Port, int Uart) {
  if (Uart >= 0) return UartRead(Uart, Port & UartRegisterMask);
  return IsPicPort(Port) ? PicRead(Port) : 0xFF;
}

void BusWrite(std::uint16_t Port, int Uart, std::uint8_t Value) {
  if (Uart >= 0)
    UartWrite(Uart, Port & UartRegisterMask, Value);
  else if (IsPicPort(Port))
    PicWrite(Port, Value);
}

}  // namespace

void (*BusObserver)(std::uint16_t Port, std::uint8_t Value, bool Write) = nullptr;

void MachineLock() { ProcessorEnter(); }
void MachineUnlock() { ProcessorLeave(); }

namespace {

// Runs the interrupts that can be taken now, the first of them Line, as
// long as the interrupt flag lets them.
[[gnu::noinline]] void DeliverFrom(int Line) {
  for (; Line >= 0 && InterruptsEnabled; Line = PicPending()) {
    PicAcknowledge(Line);
    Delivered.fetch_add(1, std::memory_order_relaxed);
    InterruptHandler Handler = Vectors[PicVector(Line)];
    InterruptsEnabled = false;
    if (Handler != nullptr)
      Handler();
    else
      UnexpectedInterrupt(Line);
    InterruptsEnabled = true;
  }
}

}  // namespace

void MachineDeliver() {
  if (!InterruptsEnabled || PicRequests == 0) return;
  int Line = PicPending();
  if (Line >= 0) DeliverFrom(Line);
}

std::uint64_t MachineInterruptCount() { return Delivered.load(std::memory_order_relaxed); }

void ResetMachine() {
  ProcessorEnter();
  for (InterruptHandler& Vector : Vectors) Vector = nullptr;
  InterruptsEnabled = true;
  ResetPics();
  ResetUarts();
  LastRead = NotPolled;
  bool Disabled = CliHolds;
  CliHolds = false;
  ProcessorLeave();
  if (Disabled) ProcessorLeave();
}

// A read: the line's news first on the test platform, then the device,
// then the interrupts it may have raised. The same value read again from
// the same port, outside a handler and a disabled section, is a polling
// loop, and the line may wait for news.
std::uint8_t PortIn(std::uint16_t Port) {
  int Uart = UartAt(Port);
  bool Nested = ProcessorEnter();
  if (LineIsSynchronous) LineSync();
  std::uint8_t Value = BusRead(Port, Uart);
  if (BusObserver != nullptr) BusObserver(Port, Value, false);
  MachineDeliver();
  std::uint32_t Read = static_cast<std::uint32_t>(Port) << 8 | Value;
  bool Again = LastRead == Read;
  LastRead = Read;
  ProcessorLeave();
  if (Again && !Nested && Uart >= 0) LineIdle(Uart);
  return Value;
}

void PortOut(std::uint16_t Port, std::uint8_t Value) {
  int Uart = UartAt(Port);
  ProcessorEnter();
  if (LineIsSynchronous) LineSync();
  LastRead = NotPolled;
  if (BusObserver != nullptr) BusObserver(Port, Value, true);
  BusWrite(Port, Uart, Value);
  MachineDeliver();
  ProcessorLeave();
}

InterruptHandler GetInterruptVector(std::uint8_t Vector) {
  ProcessorEnter();
  InterruptHandler Handler = Vectors[Vector];
  ProcessorLeave();
  return Handler;
}

void SetInterruptVector(std::uint8_t Vector, InterruptHandler Handler) {
  ProcessorEnter();
  Vectors[Vector] = Handler;
  ProcessorLeave();
}

void DisableInterrupts() {
  ProcessorEnter();
  if (CliHolds)
    ProcessorLeave();  // held since the first DisableInterrupts
  else
    CliHolds = true;
  InterruptsEnabled = false;
}

void EnableInterrupts() {
  // The hold taken by DisableInterrupts ends here, after the interrupts
  // that came during the section have run.
  ProcessorEnter();
  InterruptsEnabled = true;
  MachineDeliver();
  bool Held = CliHolds;
  CliHolds = false;
  ProcessorLeave();
  if (Held) ProcessorLeave();
}

const char* OpenCallerLine(int Port, int InterruptLine) {
  if (Port < 1 || Port > UartCount) return nullptr;
  ProcessorEnter();
  UartSetInterruptLine(Port - 1, InterruptLine);
  ProcessorLeave();
  return LineOpen(Port - 1);
}
