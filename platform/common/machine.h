// The PC's devices behind the hardware seam, and what they need from the
// implementation they are linked with.
//
// machine.cpp holds the I/O port bus, the interrupt vector table, the
// processor's interrupt flag and the delivery of interrupts; pic.cpp the
// two 8259 interrupt controllers; uart.cpp the four UARTs. The UARTs reach
// the outside world only through the Line procedures at the end of this
// header, which the Linux implementation (the far ends of the COM ports)
// and the deterministic one (a scripted caller) each define.
//
// The processor: whoever runs the machine's devices or an interrupt
// handler holds it. PortIn, PortOut and DisableInterrupts take it for the
// calling thread; a thread of the implementation that brings news from a
// line (a received byte, a hang-up, the clock) takes it with MachineLock.
// How it is held is the implementation's (ProcessorEnter at the end of this
// header); the devices here keep one register state each under it and know
// nothing of the host's threads. The door never includes this header; the
// Linux machine's line tests do (tests/linux).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// machine.cpp

// Takes and gives back the processor for a thread of the implementation.
// Holding it, the thread may call the Uart procedures and MachineDeliver.
void MachineLock();
void MachineUnlock();

// Runs every interrupt that can be taken now: the processor's interrupt
// flag set, and a line requested, unmasked and not blocked by one in
// service. The caller holds the processor.
void MachineDeliver();
// How many interrupts have been delivered since the start (any thread may
// read it, to tell whether a pass of its own ran one).
std::uint64_t MachineInterruptCount();

// Sees every port access of the processor (tests record the bus with it);
// 0 when nobody watches.
extern void (*BusObserver)(std::uint16_t Port, std::uint8_t Value, bool Write);

// Back to the state at power-on: empty vectors, interrupts enabled, the
// controllers and the UARTs reset. Used by the test implementation.
void ResetMachine();

// ---------------------------------------------------------------------------
// pic.cpp: the master controller at 0x20 (lines 0-7) and the slave at 0xA0
// (lines 8-15, cascaded into the master's line 2).

inline constexpr std::uint16_t PicMasterCommand = 0x20;
inline constexpr std::uint16_t PicMasterData = 0x21;
inline constexpr std::uint16_t PicSlaveCommand = 0xA0;
inline constexpr std::uint16_t PicSlaveData = 0xA1;

// The level of an interrupt line 0-15 as a device drives it.
void PicSetLine(int Line, bool Raised);
// The line that the controllers would hand the processor now, or -1.
int PicPending();
// Both controllers' request registers (the master's IRR in the low byte,
// the slave's in the high byte); guarded by the processor. 0 means that
// PicPending has nothing, which the processor tests after every access.
extern std::uint16_t PicRequests;
// The processor takes the line (the acknowledge cycle): it goes from
// requested to in service.
void PicAcknowledge(int Line);
// The vector of a line: 8 + line for 0-7, 0x70 + line - 8 for 8-15.
std::uint8_t PicVector(int Line);
std::uint8_t PicRead(std::uint16_t Port);
void PicWrite(std::uint16_t Port, std::uint8_t Value);
void ResetPics();

// ---------------------------------------------------------------------------
// uart.cpp: COM1 to COM4 (index 0 to 3) at 0x3F8, 0x2F8, 0x3E8, 0x2E8.

inline constexpr int UartCount = 4;
inline constexpr std::uint16_t UartBases[UartCount] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// Each UART decodes eight ports from its base, a multiple of 8.
inline constexpr std::uint16_t UartRegisterMask = 7;

// The UART whose registers include Port, or -1 (inline: every port access
// of the processor asks).
inline int UartAt(std::uint16_t Port) {
  // One look in a table of the ISA's ports 0-0x3FF by groups of eight.
  struct Groups {
    std::int8_t Uart[0x400 / 8];
    constexpr Groups() : Uart() {
      for (std::int8_t& Entry : Uart) Entry = -1;
      for (int Index = 0; Index < UartCount; ++Index)
        Uart[UartBases[Index] / 8] = static_cast<std::int8_t>(Index);
    }
  };
  static constexpr Groups Decode{};
  return Port < 0x400 ? Decode.Uart[Port / 8] : -1;
}
inline std::uint16_t UartBaseOf(int Uart) { return UartBases[Uart]; }

// Register offsets from the base.
inline constexpr int UartRegRbr = 0;  // in: receiver buffer register
inline constexpr int UartRegThr = 0;  // out: transmitter holding register
inline constexpr int UartRegIer = 1;  // in/out: interrupt enable register
inline constexpr int UartRegIir = 2;  // in: interrupt identification register
inline constexpr int UartRegFcr = 2;  // out: FIFO control register (16550)
inline constexpr int UartRegLcr = 3;  // in/out: line control register
inline constexpr int UartRegMcr = 4;  // in/out: modem control register
inline constexpr int UartRegLsr = 5;  // in: line status register
inline constexpr int UartRegMsr = 6;  // in: modem status register
inline constexpr int UartRegScr = 7;  // in/out: scratch register

// The divisor latch: with LCR's DLAB set, offsets 0 and 1.
inline constexpr int UartRegDll = 0;  // in/out: divisor latch, low byte
inline constexpr int UartRegDlm = 1;  // in/out: divisor latch, high byte

// IER bits.
inline constexpr std::uint8_t UartIerErbfi = 0x01;  // received data available
inline constexpr std::uint8_t UartIerEtbei = 0x02;  // transmitter holding register empty
inline constexpr std::uint8_t UartIerElsi = 0x04;   // receiver line status
inline constexpr std::uint8_t UartIerEdssi = 0x08;  // modem status
inline constexpr std::uint8_t UartIerMask = 0x0F;

// IIR values, by priority.
inline constexpr std::uint8_t UartIirNone = 0x01;         // bit 0: no interrupt pending
inline constexpr std::uint8_t UartIirLineStatus = 0x06;   // receiver line status
inline constexpr std::uint8_t UartIirReceived = 0x04;     // received data available
inline constexpr std::uint8_t UartIirTimeout = 0x0C;      // character time-out (16550)
inline constexpr std::uint8_t UartIirThre = 0x02;         // transmitter holding register empty
inline constexpr std::uint8_t UartIirModemStatus = 0x00;  // modem status
inline constexpr std::uint8_t UartIirFifosOn = 0xC0;      // bits 6-7: FIFOs enabled

// FCR bits.
inline constexpr std::uint8_t UartFcrEnable = 0x01;        // FIFO enable
inline constexpr std::uint8_t UartFcrClearReceive = 0x02;  // receiver FIFO reset
inline constexpr std::uint8_t UartFcrTriggerMask = 0xC0;   // receiver trigger: 1, 4, 8, 14 bytes

// LCR bits.
inline constexpr std::uint8_t UartLcrWordLength = 0x03;  // data bits minus 5
inline constexpr std::uint8_t UartLcrStopBits = 0x04;    // 2 stop bits (1.5 with 5 data bits)
inline constexpr std::uint8_t UartLcrParity = 0x08;      // parity enable
inline constexpr std::uint8_t UartLcrEvenParity = 0x10;  // even parity select
inline constexpr std::uint8_t UartLcrStickParity = 0x20; // stick parity
inline constexpr std::uint8_t UartLcrDlab = 0x80;        // divisor latch access

// MCR bits (DTR and RTS are ModemDtr and ModemRts below).
inline constexpr std::uint8_t UartMcrOut2 = 0x08;  // gates INTRPT onto the bus
inline constexpr std::uint8_t UartMcrMask = 0x1F;

// LSR bits.
inline constexpr std::uint8_t UartLsrDr = 0x01;    // data ready
inline constexpr std::uint8_t UartLsrThre = 0x20;  // transmitter holding register empty
inline constexpr std::uint8_t UartLsrTemt = 0x40;  // transmitter empty
inline constexpr std::uint8_t UartLsrErrors = 0x9E;  // bits cleared by reading LSR

// MSR bits: deltas below, the modem's lines above.
inline constexpr std::uint8_t UartMsrDcts = 0x01;
inline constexpr std::uint8_t UartMsrDdsr = 0x02;
inline constexpr std::uint8_t UartMsrTeri = 0x04;  // trailing edge of RI
inline constexpr std::uint8_t UartMsrDdcd = 0x08;
inline constexpr std::uint8_t UartMsrDeltas = 0x0F;
inline constexpr std::uint8_t UartMsrLines = 0xF0;


// A register access from the processor; Offset 0 to 7 from the base.
std::uint8_t UartRead(int Uart, int Offset);
void UartWrite(int Uart, int Offset, std::uint8_t Value);
// The registers of each UART that a read may leave unchanged, byte N
// holding offset N's (IER, LCR, MCR, LSR, MSR, SCR): the UART's own and
// only store of them, written with the processor held and read by the bus
// without it (uart.cpp). Byte 0 (RBR and THR, which are never read so)
// holds UartQuietOffsets of the others, worked out with every change.
extern std::atomic<std::uint64_t> UartRegisters[UartCount];

// Bit N set when a read of offset N changes nothing and cannot wait on the
// line: LCR, MCR, SCR, IER (divisor latch access off), and LSR and MSR
// while they hold nothing that a read clears or moves (errors, a full THR,
// deltas).
constexpr std::uint8_t UartQuietOffsets(std::uint64_t Registers) {
  auto Byte = [Registers](int At) { return static_cast<std::uint8_t>(Registers >> (8 * At)); };
  unsigned Quiet = 1u << UartRegLcr | 1u << UartRegMcr | 1u << UartRegScr;
  if (!(Byte(UartRegLcr) & UartLcrDlab)) Quiet |= 1u << UartRegIer;
  if (!(Byte(UartRegLsr) & UartLsrErrors) && (Byte(UartRegLsr) & UartLsrThre))
    Quiet |= 1u << UartRegLsr;
  if (!(Byte(UartRegMsr) & UartMsrDeltas)) Quiet |= 1u << UartRegMsr;
  return static_cast<std::uint8_t>(Quiet);
}

// Such a read: true with its value; false when the processor must read.
inline bool UartQuietRead(int Uart, int Offset, std::uint8_t& Value) {
  std::uint64_t Registers = UartRegisters[Uart].load(std::memory_order_acquire);
  if (!(Registers & (1u << Offset))) return false;
  Value = static_cast<std::uint8_t>(Registers >> (8 * Offset));
  return true;
}
// A write that would change nothing (MCR to the value it holds).
inline bool UartWriteChangesNothing(int Uart, int Offset, std::uint8_t Value) {
  std::uint64_t Registers = UartRegisters[Uart].load(std::memory_order_relaxed);
  return Offset == UartRegMcr &&
         static_cast<std::uint8_t>(Registers >> (8 * UartRegMcr)) == (Value & UartMcrMask);
}

// A byte arrives from the line: false when the receiver has no room for
// it (the line keeps it and offers it again later).
bool UartReceive(int Uart, std::uint8_t Byte);
// Bytes arrive from the line: as many as the receiver has room for go in
// at once, with one look at the clock; gives how many (the line keeps the
// rest).
std::size_t UartReceiveBytes(int Uart, const std::uint8_t* Bytes, std::size_t Count);
// Time went on: a 16550 character time-out may be due.
void UartAdvance(int Uart);
// The line has handed over all that its far end had: the receiver need not
// wait four character times to tell the processor of bytes below its
// trigger level, since nothing more is on the way. The character time-out
// is due at once.
void UartLineIdle(int Uart);
// The clock time (ns) at which UartAdvance would next change something,
// or UINT64_MAX.
std::uint64_t UartDeadline(int Uart);
// The time of one character at the UART's speed and format, in ns.
std::uint64_t UartCharacterTime(int Uart);
// The modem's lines as MSR bits 4-7 (CTS, DSR, RI, DCD); changes set the
// MSR's delta bits.
void UartSetModemLines(int Uart, std::uint8_t Lines);
// The interrupt line the card is jumpered to (0: the port's standard one,
// 4 for COM1 and COM3, 3 for COM2 and COM4).
void UartSetInterruptLine(int Uart, int Line);
int UartInterruptLine(int Uart);
void ResetUarts();

// MSR bits as the modem drives them.
inline constexpr std::uint8_t ModemCts = 0x10;
inline constexpr std::uint8_t ModemDsr = 0x20;
inline constexpr std::uint8_t ModemRi = 0x40;
inline constexpr std::uint8_t ModemDcd = 0x80;
// MCR bits as the UART drives the modem.
inline constexpr std::uint8_t ModemDtr = 0x01;
inline constexpr std::uint8_t ModemRts = 0x02;

// ---------------------------------------------------------------------------
// What the implementation gives the processor (platform/linux/processor.cpp,
// platform/test/processor.cpp).

// Takes the processor for the calling thread; holds nest. True when the
// thread held it already (an access from an interrupt handler or from a
// section with interrupts disabled).
bool ProcessorEnter();
// Gives back the hold that the last ProcessorEnter took.
void ProcessorLeave();
// The calling thread holds the processor.
bool ProcessorHeld();

// ---------------------------------------------------------------------------
// What the implementation gives the UARTs (platform/linux/line*.cpp,
// platform/test/line.cpp). All are called with the processor held, except
// LineOpen and LineIdle.

// Opens the far end of a UART (OpenCallerLine): 0, or why it cannot be
// opened, as a text that names the port. Called without the processor.
const char* LineOpen(int Uart);
// True where the lines' news comes only when the processor uses the bus
// (the scripted caller of the tests): every port access then first takes
// what is due with LineSync. False on Linux, where the lines' threads bring
// news by themselves.
extern const bool LineIsSynchronous;
void LineSync();
// The clock, in nanoseconds: monotonic on Linux, the scripted clock in
// tests.
std::uint64_t LineClock();
// The line can take a byte now (the transmitter is empty).
bool LineCanSend(int Uart);
void LineSend(int Uart, std::uint8_t Byte);
// The UART's speed and character format changed: the divisor latch (0
// counts as 65536 on the chip; the line decides what it makes of it) and
// the LCR.
void LineSetFormat(int Uart, std::uint16_t Divisor, std::uint8_t Lcr);
// DTR and RTS (ModemDtr, ModemRts) changed.
void LineSetModemControl(int Uart, std::uint8_t Lines);
// The receiver took bytes out of its FIFO: there may be room for bytes
// that the line keeps, and the character time-out starts again.
void LineReceiverRead(int Uart);
// The processor reads the same register again and again and finds nothing
// new (a polling loop): wait a little for news from the line (Linux), or
// let the clock move (tests). Called without the processor.
void LineIdle(int Uart);
