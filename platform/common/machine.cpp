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
// This caller of the machine is in a section that DisableInterrupts began
// and holds the processor for it until EnableInterrupts. Each context that
// runs the processor (the door, a line's interrupt) has its own; initial-
// exec, as the platform is only ever linked into programs and every byte
// sent reads it.
thread_local bool InSection [[gnu::tls_model("initial-exec")]] = false;
// The last port read and its value (port << 8 | value), to tell a polling
// loop; NotPolled after any write.
std::atomic<std::uint32_t> LastRead{NotPolled};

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
  LastRead.store(NotPolled, std::memory_order_relaxed);
  bool Disabled = InSection;
  InSection = false;
  ProcessorLeave();
  if (Disabled) ProcessorLeave();
}

namespace {

// A read that finds the same value at the same port as the last read,
// outside a handler and a disabled section: the processor polls and
// nothing changes, and the line may wait for news.
void NoteRead(std::uint16_t Port, int Uart, std::uint8_t Value) {
  std::uint32_t Read = static_cast<std::uint32_t>(Port) << 8 | Value;
  bool Again = LastRead.load(std::memory_order_relaxed) == Read;
  LastRead.store(Read, std::memory_order_relaxed);
  if (Again && Uart >= 0 && !ProcessorHeld()) LineIdle(Uart);
}

// A read: the line's news first on the test platform, then the device,
// then the interrupts it may have raised.
[[gnu::noinline]] std::uint8_t ReadWithProcessor(std::uint16_t Port, int Uart) {
  ProcessorEnter();
  if (LineIsSynchronous) LineSync();
  std::uint8_t Value = BusRead(Port, Uart);
  if (BusObserver != nullptr) BusObserver(Port, Value, false);
  MachineDeliver();
  ProcessorLeave();
  return Value;
}

[[gnu::noinline]] void WriteWithProcessor(std::uint16_t Port, int Uart, std::uint8_t Value) {
  ProcessorEnter();
  if (LineIsSynchronous) LineSync();
  if (BusObserver != nullptr) BusObserver(Port, Value, true);
  BusWrite(Port, Uart, Value);
  MachineDeliver();
  ProcessorLeave();
}

}  // namespace

// A UART register that a read leaves unchanged is read without the
// processor, except where the bus is watched or the line's news must come
// first (the test platform).
std::uint8_t PortIn(std::uint16_t Port) {
  int Uart = UartAt(Port);
  std::uint8_t Value;
  if (Uart < 0 || LineIsSynchronous || BusObserver != nullptr ||
      !UartQuietRead(Uart, Port & UartRegisterMask, Value))
    Value = ReadWithProcessor(Port, Uart);
  NoteRead(Port, Uart, Value);
  return Value;
}

// A write that changes nothing is left out.
// A write that changes nothing is left out; a UART write inside a disabled
// section, which holds the processor already (a byte sent), goes straight
// to the UART.
void PortOut(std::uint16_t Port, std::uint8_t Value) {
  LastRead.store(NotPolled, std::memory_order_relaxed);
  int Uart = UartAt(Port);
  if (Uart < 0 || LineIsSynchronous || BusObserver != nullptr)
    return WriteWithProcessor(Port, Uart, Value);
  if (UartWriteChangesNothing(Uart, Port & UartRegisterMask, Value)) return;
  if (!InSection) return WriteWithProcessor(Port, Uart, Value);
  UartWrite(Uart, Port & UartRegisterMask, Value);
  if (PicRequests != 0) MachineDeliver();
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

// The first DisableInterrupts of a section takes the processor, and the
// section's EnableInterrupts gives it back.
void DisableInterrupts() {
  if (!InSection) {
    ProcessorEnter();
    InSection = true;
  }
  InterruptsEnabled = false;
}

void EnableInterrupts() {
  // The interrupts that came during the section run before the hold ends.
  if (!InSection) ProcessorEnter();
  InterruptsEnabled = true;
  MachineDeliver();
  InSection = false;
  ProcessorLeave();
}

const char* OpenCallerLine(int Port, int InterruptLine) {
  if (Port < 1 || Port > UartCount) return nullptr;
  ProcessorEnter();
  UartSetInterruptLine(Port - 1, InterruptLine);
  ProcessorLeave();
  return LineOpen(Port - 1);
}
