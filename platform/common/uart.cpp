// The four PC serial ports: a 16550A UART each, modelled on the
// National Semiconductor PC16550D data sheet (register names and bits as
// it gives them). Each UART talks to four things only: its line (bytes in,
// bytes out, the speed and format), the modem's lines (CTS, DSR, RI, DCD
// in; DTR, RTS out), its interrupt line, and the clock LineClock gives.
//
// The transmitter hands a byte from THR to the line as soon as the line
// can take it; while it cannot (a full socket buffer, a caller who stopped
// reading), THR stays full and LSR's THRE stays off. The receiver holds
// one byte (RBR) or, with the FIFO on, sixteen, and raises received data
// at the trigger level or, below it, after four character times without a
// byte in or out (the character time-out), or at once when the line says
// that its far end has nothing more on the way (UartLineIdle). IIR is
// worked out in one place,
// UpdateInterrupt, which every register access that changes state ends by
// calling; MCR's OUT2 gates the interrupt output onto the card's line.
//
// Deliberate deviations:
//  - the line never overruns the receiver: a byte that finds no room stays
//    on the line (UartReceive says so) until the receiver has room;
//  - no loopback (MCR bit 4 is stored and does nothing), no parity,
//    framing or break errors (the lines deliver bytes, not bits);
//  - the transmitter FIFO is the line's own buffer: THRE and TEMT go
//    together;
//  - the character time-out comes early when the line is idle, since a
//    host's far end tells what a wire cannot: that no byte is on its way.
// The state of each UART is kept once, guarded by the processor; the
// invariants it lives by are checked with assert.
#include <cassert>
#include <climits>

#include "platform/common/machine.h"

namespace {

// Register offsets from the base.
constexpr int UartRegRbr = 0;  // in: receiver buffer register
constexpr int UartRegThr = 0;  // out: transmitter holding register
constexpr int UartRegIer = 1;  // in/out: interrupt enable register
constexpr int UartRegIir = 2;  // in: interrupt identification register
constexpr int UartRegFcr = 2;  // out: FIFO control register (16550)
constexpr int UartRegLcr = 3;  // in/out: line control register
constexpr int UartRegMcr = 4;  // in/out: modem control register
constexpr int UartRegLsr = 5;  // in: line status register
constexpr int UartRegMsr = 6;  // in: modem status register
constexpr int UartRegScr = 7;  // in/out: scratch register

// The divisor latch: with LCR's DLAB set, offsets 0 and 1.
constexpr int UartRegDll = 0;  // in/out: divisor latch, low byte
constexpr int UartRegDlm = 1;  // in/out: divisor latch, high byte

// IER bits.
constexpr std::uint8_t UartIerErbfi = 0x01;  // received data available
constexpr std::uint8_t UartIerEtbei = 0x02;  // transmitter holding register empty
constexpr std::uint8_t UartIerElsi = 0x04;   // receiver line status
constexpr std::uint8_t UartIerEdssi = 0x08;  // modem status
constexpr std::uint8_t UartIerMask = 0x0F;

// IIR values, by priority.
constexpr std::uint8_t UartIirNone = 0x01;         // bit 0: no interrupt pending
constexpr std::uint8_t UartIirLineStatus = 0x06;   // receiver line status
constexpr std::uint8_t UartIirReceived = 0x04;     // received data available
constexpr std::uint8_t UartIirTimeout = 0x0C;      // character time-out (16550)
constexpr std::uint8_t UartIirThre = 0x02;         // transmitter holding register empty
constexpr std::uint8_t UartIirModemStatus = 0x00;  // modem status
constexpr std::uint8_t UartIirFifosOn = 0xC0;      // bits 6-7: FIFOs enabled

// FCR bits.
constexpr std::uint8_t UartFcrEnable = 0x01;        // FIFO enable
constexpr std::uint8_t UartFcrClearReceive = 0x02;  // receiver FIFO reset
constexpr std::uint8_t UartFcrTriggerMask = 0xC0;   // receiver trigger: 1, 4, 8, 14 bytes

// MCR bits (DTR and RTS are ModemDtr and ModemRts).
constexpr std::uint8_t UartMcrOut2 = 0x08;  // gates INTRPT onto the bus
constexpr std::uint8_t UartMcrMask = 0x1F;

// LSR bits.
constexpr std::uint8_t UartLsrDr = 0x01;    // data ready
constexpr std::uint8_t UartLsrThre = 0x20;  // transmitter holding register empty
constexpr std::uint8_t UartLsrTemt = 0x40;  // transmitter empty
constexpr std::uint8_t UartLsrErrors = 0x9E;  // bits cleared by reading LSR

// MSR bits: deltas below, the modem's lines above.
constexpr std::uint8_t UartMsrDcts = 0x01;
constexpr std::uint8_t UartMsrDdsr = 0x02;
constexpr std::uint8_t UartMsrTeri = 0x04;  // trailing edge of RI
constexpr std::uint8_t UartMsrDdcd = 0x08;
constexpr std::uint8_t UartMsrDeltas = 0x0F;
constexpr std::uint8_t UartMsrLines = 0xF0;

constexpr int UartFifoSize = 16;
constexpr int UartStandardLines[UartCount] = {4, 3, 4, 3};
// The divisor the BIOS programs at start (2400 bit/s) and its format (8N1).
constexpr std::uint16_t UartDivisorAtStart = 48;
constexpr std::uint8_t UartLcrAtStart = 0x03;
// A modem is on every port, switched on and idle: CTS and DSR, no carrier.
constexpr std::uint8_t UartMsrAtStart = ModemCts | ModemDsr;

// Everything is guarded by the processor.
struct Uart {
  std::uint8_t Ier = 0, Lcr = UartLcrAtStart, Mcr = 0, Scr = 0;
  std::uint8_t Lsr = UartLsrThre | UartLsrTemt, Msr = UartMsrAtStart;
  std::uint8_t Dll = UartDivisorAtStart & 0xFF, Dlm = UartDivisorAtStart >> 8;
  std::uint8_t Iir = UartIirNone;
  bool FifoOn = false;
  std::uint8_t Trigger = 1;
  std::uint8_t Received[UartFifoSize];
  int ReceivedHead = 0, ReceivedCount = 0;
  bool ThrFull = false;
  std::uint8_t Thr = 0;
  bool ThreInterrupt = false;   // THRE is pending as an interrupt source
  bool TimeoutPending = false;  // the character time-out indication
  std::uint64_t LastActivity = 0;  // a byte went into or out of the receiver
  bool Output = false;  // INTRPT, gated by OUT2
  std::uint16_t FormatDivisor = 0;  // what the line was last told
  std::uint8_t FormatLcr = 0xFF;
};

Uart Uarts[UartCount];
// The interrupt line each card is jumpered to.
int JumperedLine[UartCount] = {UartStandardLines[0], UartStandardLines[1], UartStandardLines[2],
                               UartStandardLines[3]};

std::uint16_t Divisor(const Uart& Chip) {
  return static_cast<std::uint16_t>(Chip.Dll | (Chip.Dlm << 8));
}

// What the UART lives by: the receiver FIFO never holds more than it
// can, and its indices stay inside it.
void CheckInvariants([[maybe_unused]] const Uart& Chip) {
  assert(Chip.ReceivedCount >= 0 && Chip.ReceivedCount <= (Chip.FifoOn ? UartFifoSize : 1));
  assert(Chip.ReceivedHead >= 0 && Chip.ReceivedHead < UartFifoSize);
  assert(((Chip.Lsr & UartLsrDr) != 0) == (Chip.ReceivedCount > 0));
  assert(Chip.ThrFull == !(Chip.Lsr & UartLsrThre));
}

int TriggerLevel(std::uint8_t Fcr) {
  switch (Fcr & UartFcrTriggerMask) {
    case 0x00: return 1;
    case 0x40: return 4;
    case 0x80: return 8;
    default: return 14;
  }
}

bool ReceivedDataAvailable(const Uart& Chip) {
  return Chip.FifoOn ? Chip.ReceivedCount >= Chip.Trigger : Chip.ReceivedCount > 0;
}

// Drives the card's interrupt line: the OR of every UART jumpered to it.
void DriveLine(int Line) {
  bool Raised = false;
  for (int Index = 0; Index < UartCount; ++Index)
    if (JumperedLine[Index] == Line && Uarts[Index].Output) Raised = true;
  PicSetLine(Line, Raised);
}

// Works out IIR from IER and the UART's state, by priority, and drives
// the interrupt output; every state change ends here.
void UpdateInterrupt(Uart& Chip) {
  int Index = static_cast<int>(&Chip - Uarts);
  std::uint8_t Ier = Chip.Ier, Lsr = Chip.Lsr, Msr = Chip.Msr;
  std::uint8_t Iir = UartIirNone;
  if ((Ier & UartIerElsi) && (Lsr & UartLsrErrors))
    Iir = UartIirLineStatus;
  else if ((Ier & UartIerErbfi) && ReceivedDataAvailable(Chip))
    Iir = UartIirReceived;
  else if ((Ier & UartIerErbfi) && Chip.TimeoutPending)
    Iir = UartIirTimeout;
  else if ((Ier & UartIerEtbei) && Chip.ThreInterrupt)
    Iir = UartIirThre;
  else if ((Ier & UartIerEdssi) && (Msr & UartMsrDeltas))
    Iir = UartIirModemStatus;
  Chip.Iir = static_cast<std::uint8_t>(Iir | (Chip.FifoOn ? UartIirFifosOn : 0));
  bool Output = (Iir & UartIirNone) == 0 && (Chip.Mcr & UartMcrOut2);
  if (Output != Chip.Output) {
    Chip.Output = Output;
    DriveLine(JumperedLine[Index]);
  }
  CheckInvariants(Chip);
}

void SetLsrBits(Uart& Chip, std::uint8_t Set, std::uint8_t Clear) {
  Chip.Lsr = static_cast<std::uint8_t>((Chip.Lsr & ~Clear) | Set);
}

// THR moves to the line when the line can take it.
void Transmit(int Index) {
  Uart& Chip = Uarts[Index];
  if (!Chip.ThrFull || !LineCanSend(Index)) return;
  LineSend(Index, Chip.Thr);
  Chip.ThrFull = false;
  Chip.ThreInterrupt = true;
  SetLsrBits(Chip, UartLsrThre | UartLsrTemt, 0);
}

void TellFormat(int Index) {
  Uart& Chip = Uarts[Index];
  std::uint8_t Lcr = Chip.Lcr;
  if (Lcr & UartLcrDlab) return;
  if (Divisor(Chip) == Chip.FormatDivisor && Lcr == Chip.FormatLcr) return;
  Chip.FormatDivisor = Divisor(Chip);
  Chip.FormatLcr = Lcr;
  LineSetFormat(Index, Chip.FormatDivisor, Lcr);
}

void ClearReceiver(Uart& Chip) {
  Chip.ReceivedHead = 0;
  Chip.ReceivedCount = 0;
  Chip.TimeoutPending = false;
  SetLsrBits(Chip, 0, UartLsrDr);
}

std::uint8_t ReadReceiver(int Index) {
  Uart& Chip = Uarts[Index];
  std::uint8_t Byte = 0;
  if (Chip.ReceivedCount > 0) {
    Byte = Chip.Received[Chip.ReceivedHead];
    Chip.ReceivedHead = (Chip.ReceivedHead + 1) % UartFifoSize;
    --Chip.ReceivedCount;
    Chip.LastActivity = LineClock();
    if (Chip.ReceivedCount == 0) SetLsrBits(Chip, 0, UartLsrDr);
    LineReceiverRead(Index);
  }
  Chip.TimeoutPending = false;
  return Byte;
}

std::uint8_t ReadIir(Uart& Chip) {
  std::uint8_t Iir = Chip.Iir;
  // Reading IIR while it reports THRE clears that source.
  if ((Iir & 0x0F) == UartIirThre) Chip.ThreInterrupt = false;
  return Iir;
}

void WriteFcr(Uart& Chip, std::uint8_t Value) {
  bool On = (Value & UartFcrEnable) != 0;
  // Switching the FIFOs on or off empties them, as does the reset bit.
  if (On != Chip.FifoOn || (Value & UartFcrClearReceive)) ClearReceiver(Chip);
  Chip.FifoOn = On;
  Chip.Trigger = static_cast<std::uint8_t>(TriggerLevel(Value));
}

void WriteMcr(int Index, std::uint8_t Value) {
  Uart& Chip = Uarts[Index];
  std::uint8_t Old = Chip.Mcr;
  Value &= UartMcrMask;
  Chip.Mcr = Value;
  constexpr std::uint8_t ModemBits = ModemDtr | ModemRts;
  if ((Old ^ Value) & ModemBits) LineSetModemControl(Index, Value & ModemBits);
}

void WriteThr(int Index, std::uint8_t Value) {
  Uart& Chip = Uarts[Index];
  Chip.Thr = Value;  // a byte written over a full THR replaces it, as on the chip
  Chip.ThrFull = true;
  Chip.ThreInterrupt = false;
  SetLsrBits(Chip, 0, UartLsrThre | UartLsrTemt);
  Transmit(Index);
}

}  // namespace

std::uint8_t UartRead(int Index, int Offset) {
  Uart& Chip = Uarts[Index];
  if ((Chip.Lcr & UartLcrDlab) && Offset == UartRegDll) return Chip.Dll;
  if ((Chip.Lcr & UartLcrDlab) && Offset == UartRegDlm) return Chip.Dlm;
  std::uint8_t Value = 0xFF;
  switch (Offset) {
    case UartRegRbr: Value = ReadReceiver(Index); break;
    // These change nothing: no interrupt to work out again.
    case UartRegIer: return Chip.Ier;
    case UartRegLcr: return Chip.Lcr;
    case UartRegMcr: return Chip.Mcr;
    case UartRegScr: return Chip.Scr;
    case UartRegIir: Value = ReadIir(Chip); break;
    case UartRegLsr:
      Transmit(Index);
      Value = Chip.Lsr;
      SetLsrBits(Chip, 0, UartLsrErrors);
      break;
    case UartRegMsr:
      Value = Chip.Msr;
      Chip.Msr = Value & UartMsrLines;
      break;
    default: break;
  }
  UpdateInterrupt(Chip);
  return Value;
}

void UartWrite(int Index, int Offset, std::uint8_t Value) {
  Uart& Chip = Uarts[Index];
  if ((Chip.Lcr & UartLcrDlab) && Offset == UartRegDll) {
    Chip.Dll = Value;
    return;
  }
  if ((Chip.Lcr & UartLcrDlab) && Offset == UartRegDlm) {
    Chip.Dlm = Value;
    return;
  }
  switch (Offset) {
    case UartRegThr: WriteThr(Index, Value); break;
    case UartRegIer: {
      std::uint8_t Old = Chip.Ier;
      Chip.Ier = Value & UartIerMask;
      // Enabling the THRE interrupt with THR empty raises it at once.
      if ((Value & UartIerEtbei) && !(Old & UartIerEtbei) && !Chip.ThrFull)
        Chip.ThreInterrupt = true;
      break;
    }
    case UartRegFcr: WriteFcr(Chip, Value); break;
    case UartRegLcr:
      Chip.Lcr = Value;
      TellFormat(Index);
      break;
    case UartRegMcr: WriteMcr(Index, Value); break;
    case UartRegScr: Chip.Scr = Value; break;
    default: break;  // LSR and MSR are read-only
  }
  UpdateInterrupt(Chip);
}

bool UartReceive(int Index, std::uint8_t Byte) {
  Uart& Chip = Uarts[Index];
  int Room = Chip.FifoOn ? UartFifoSize : 1;
  if (Chip.ReceivedCount >= Room) return false;
  Chip.Received[(Chip.ReceivedHead + Chip.ReceivedCount) % UartFifoSize] = Byte;
  ++Chip.ReceivedCount;
  Chip.LastActivity = LineClock();
  Chip.TimeoutPending = false;
  SetLsrBits(Chip, UartLsrDr, 0);
  UpdateInterrupt(Chip);
  return true;
}

std::uint64_t UartCharacterTime(int Index) {
  const Uart& Chip = Uarts[Index];
  std::uint8_t Lcr = Chip.Lcr;
  std::uint64_t DataBits = 5 + (Lcr & UartLcrWordLength);
  // Bits in halves, for the 1.5 stop bits of a 5-bit word.
  std::uint64_t Halves = 2 * (1 + DataBits + ((Lcr & UartLcrParity) ? 1 : 0));
  if (Lcr & UartLcrStopBits)
    Halves += DataBits == 5 ? 3 : 4;
  else
    Halves += 2;
  // A latch of 0 is what the driver writes for a speed above 115200 bit/s
  // (115200 / speed rounds to 0). Counted as the chip's 65536 it would make
  // a character last 5.7 s and hold a caller's key in the FIFO for 23 s
  // before the time-out; the board asked for more than the chip can do,
  // so the line is timed at the chip's fastest, a latch of 1.
  std::uint64_t Latch = Divisor(Chip) == 0 ? 1 : Divisor(Chip);
  return Halves * Latch * 1000000000ull / (2 * 115200ull);
}

std::uint64_t UartDeadline(int Index) {
  const Uart& Chip = Uarts[Index];
  if (!Chip.FifoOn || Chip.ReceivedCount == 0 || Chip.TimeoutPending) return UINT64_MAX;
  return Chip.LastActivity + 4 * UartCharacterTime(Index);
}

void UartAdvance(int Index) {
  Uart& Chip = Uarts[Index];
  Transmit(Index);
  if (UartDeadline(Index) <= LineClock()) Chip.TimeoutPending = true;
  UpdateInterrupt(Chip);
}

void UartLineIdle(int Index) {
  Uart& Chip = Uarts[Index];
  if (!Chip.FifoOn || Chip.ReceivedCount == 0 || Chip.TimeoutPending) return;
  Chip.TimeoutPending = true;
  UpdateInterrupt(Chip);
}

void UartSetModemLines(int Index, std::uint8_t Lines) {
  Uart& Chip = Uarts[Index];
  std::uint8_t Msr = Chip.Msr;
  std::uint8_t Old = Msr & UartMsrLines;
  Lines &= UartMsrLines;
  std::uint8_t Changed = Old ^ Lines;
  std::uint8_t Deltas = Msr & UartMsrDeltas;
  if (Changed & ModemCts) Deltas |= UartMsrDcts;
  if (Changed & ModemDsr) Deltas |= UartMsrDdsr;
  if ((Old & ModemRi) && !(Lines & ModemRi)) Deltas |= UartMsrTeri;
  if (Changed & ModemDcd) Deltas |= UartMsrDdcd;
  Chip.Msr = static_cast<std::uint8_t>(Lines | Deltas);
  UpdateInterrupt(Chip);
}

void UartSetInterruptLine(int Index, int Line) {
  if (Line == 0) Line = UartStandardLines[Index];
  if (Line == JumperedLine[Index]) return;
  int Old = JumperedLine[Index];
  JumperedLine[Index] = Line;
  DriveLine(Old);
  DriveLine(Line);
}

int UartInterruptLine(int Index) { return JumperedLine[Index]; }

void ResetUarts() {
  for (int Index = 0; Index < UartCount; ++Index) {
    Uart& Chip = Uarts[Index];
    Chip.Ier = 0;
    Chip.Lcr = UartLcrAtStart;
    Chip.Mcr = 0;
    Chip.Scr = 0;
    Chip.Lsr = UartLsrThre | UartLsrTemt;
    Chip.Msr = UartMsrAtStart;
    Chip.Dll = UartDivisorAtStart & 0xFF;
    Chip.Dlm = UartDivisorAtStart >> 8;
    Chip.Iir = UartIirNone;
    Chip.FifoOn = false;
    Chip.Trigger = 1;
    Chip.ReceivedHead = Chip.ReceivedCount = 0;
    Chip.ThrFull = false;
    Chip.ThreInterrupt = false;
    Chip.TimeoutPending = false;
    Chip.LastActivity = 0;
    JumperedLine[Index] = UartStandardLines[Index];
    Chip.Output = false;
    Chip.FormatDivisor = 0;
    Chip.FormatLcr = 0xFF;
  }
  for (int Line = 0; Line < 16; ++Line) PicSetLine(Line, false);
}
