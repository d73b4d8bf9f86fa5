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
// One thread at a time holds "the processor": the door's thread for each
// port access and from DisableInterrupts to EnableInterrupts, a line's
// thread while it hands the UART a byte and runs the interrupt that
// follows. So a handler never runs inside a section with interrupts
// disabled, nor beside another handler, and the interrupts that came
// during such a section run at EnableInterrupts.
//
// Deliberate deviations:
//  - a vector that holds no handler acts as the BIOS's default for an
//    unexpected hardware interrupt: it masks the line and ends it;
//  - a processor that reads one port again and again without news lets
//    the line wait a little (LineIdle), so polling loops do not burn a
//    host processor.
#include <atomic>
#include <mutex>

#include "platform/common/host.h"
#include "platform/common/machine.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t PicEndOfInterrupt = 0x20;  // OCW2: non-specific EOI

std::mutex Processor;
thread_local int HeldDepth = 0;            // this thread's hold on the processor
thread_local bool HeldForCli = false;      // taken by DisableInterrupts
bool InterruptsEnabled = true;             // the processor's IF; guarded by Processor
InterruptHandler Vectors[256];             // guarded by Processor
std::atomic<std::uint64_t> Delivered{0};

// The last port this thread read, to tell a polling loop.
thread_local int PolledPort = -1;
thread_local std::uint8_t PolledValue = 0;

void Take() {
  if (HeldDepth++ == 0) Processor.lock();
}

void Give() {
  if (--HeldDepth == 0) Processor.unlock();
}

void UnexpectedInterrupt(int Line) {
  std::uint16_t Data = Line < 8 ? PicMasterData : PicSlaveData;
  PicWrite(Data, static_cast<std::uint8_t>(PicRead(Data) | (1u << (Line % 8))));
  if (Line >= 8) PicWrite(PicSlaveCommand, PicEndOfInterrupt);
  PicWrite(PicMasterCommand, PicEndOfInterrupt);
}

std::uint8_t BusRead(std::uint16_t Port) {
  int Uart = UartAt(Port);
  if (Uart >= 0) return UartRead(Uart, Port - UartBaseOf(Uart));
  if (Port == PicMasterCommand || Port == PicMasterData || Port == PicSlaveCommand ||
      Port == PicSlaveData)
    return PicRead(Port);
  return 0xFF;
}

void BusWrite(std::uint16_t Port, std::uint8_t Value) {
  int Uart = UartAt(Port);
  if (Uart >= 0) {
    UartWrite(Uart, Port - UartBaseOf(Uart), Value);
  } else if (Port == PicMasterCommand || Port == PicMasterData || Port == PicSlaveCommand ||
             Port == PicSlaveData) {
    PicWrite(Port, Value);
  }
}

// A read of the same port with the same value as this thread's last
// access: the processor polls and nothing changes.
void NoteRead(std::uint16_t Port, int Uart, std::uint8_t Value) {
  bool Again = PolledPort == Port && PolledValue == Value;
  PolledPort = Port;
  PolledValue = Value;
  if (Again && Uart >= 0 && HeldDepth == 0) LineIdle(Uart);
}

}  // namespace

void (*BusObserver)(std::uint16_t Port, std::uint8_t Value, bool Write) = nullptr;

void MachineLock() { Take(); }
void MachineUnlock() { Give(); }

void MachineDeliver() {
  while (InterruptsEnabled) {
    int Line = PicPending();
    if (Line < 0) return;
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

std::uint64_t MachineInterruptCount() { return Delivered.load(std::memory_order_relaxed); }

void ResetMachine() {
  Take();
  for (InterruptHandler& Vector : Vectors) Vector = nullptr;
  InterruptsEnabled = true;
  ResetPics();
  ResetUarts();
  PolledPort = -1;
  bool Disabled = HeldForCli;
  HeldForCli = false;
  Give();
  if (Disabled) Give();
}

std::uint8_t PortIn(std::uint16_t Port) {
  std::uint8_t Value;
  int Uart = UartAt(Port);
  if (!LineIsSynchronous && Uart >= 0 && UartPeek(Uart, Port - UartBaseOf(Uart), Value)) {
    NoteRead(Port, Uart, Value);
    return Value;
  }
  Take();
  if (LineIsSynchronous) LineSync();
  Value = BusRead(Port);
  if (BusObserver != nullptr) BusObserver(Port, Value, false);
  MachineDeliver();
  Give();
  NoteRead(Port, Uart, Value);
  return Value;
}

void PortOut(std::uint16_t Port, std::uint8_t Value) {
  PolledPort = -1;
  int Uart = UartAt(Port);
  if (!LineIsSynchronous && Uart >= 0 && UartWriteIsIdle(Uart, Port - UartBaseOf(Uart), Value))
    return;
  Take();
  if (LineIsSynchronous) LineSync();
  if (BusObserver != nullptr) BusObserver(Port, Value, true);
  BusWrite(Port, Value);
  MachineDeliver();
  Give();
}

InterruptHandler GetInterruptVector(std::uint8_t Vector) {
  Take();
  InterruptHandler Handler = Vectors[Vector];
  Give();
  return Handler;
}

void SetInterruptVector(std::uint8_t Vector, InterruptHandler Handler) {
  Take();
  Vectors[Vector] = Handler;
  Give();
}

void DisableInterrupts() {
  if (!HeldForCli) {
    Take();
    HeldForCli = true;
  }
  InterruptsEnabled = false;
}

void EnableInterrupts() {
  Take();
  InterruptsEnabled = true;
  MachineDeliver();
  Give();
  if (HeldForCli) {
    HeldForCli = false;
    Give();
  }
}

const char* OpenCallerLine(int Port, int InterruptLine) {
  if (Port < 1 || Port > UartCount) return nullptr;
  Take();
  UartSetInterruptLine(Port - 1, InterruptLine);
  Give();
  return LineOpen(Port - 1);
}
