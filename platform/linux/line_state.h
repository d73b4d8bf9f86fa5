// The far end of one COM port on Linux, shared by line.cpp (the threads
// that carry bytes between the far end and the UART) and line_open.cpp
// (opening the far end, its termios and telnet set-up), the child's relay
// and the telnet guard. Outside platform/linux only the telnet guard's fuzz
// target includes this header.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct telnet_t;
union telnet_event_t;

enum class FarEndKind { None, Stdio, Device, Raw, Telnet };

inline constexpr std::uint32_t LineSendCapacity = 65536;  // the transmit buffer, a power of 2

struct FarEnd {
  FarEndKind Kind = FarEndKind::None;
  int Uart = -1;
  int In = -1, Out = -1;  // the same descriptor except for stdio
  bool Socket = false;
  bool OwnDescriptor = false;  // opened by the door, closed at the end
  // Terminal settings to give back at the end (stdio on a terminal, a
  // serial device).
  bool RestoreTerminal = false;
  termios SavedTerminal{};
  bool ModemLinesReadable = false;  // TIOCMGET works (a real serial port)
  telnet_t* Telnet = nullptr;
  std::mutex TelnetLock;  // libtelnet's state, and Encoded
  std::string Encoded;    // telnet output waiting for the writer

  // Transmit buffer: written under the processor, read by the writer.
  std::uint8_t Send[LineSendCapacity];
  // Each index on a cache line of its own: the door and the writer each
  // write one of them for every byte or chunk.
  alignas(64) std::atomic<std::uint32_t> SendTail{0};
  alignas(64) std::atomic<std::uint32_t> SendHead{0};
  alignas(64) std::atomic<bool> WriterIdle{false};
  std::atomic<bool> SendBlocked{false};  // THR waits for room in the buffer
  // When the door's thread last sent a byte itself (LineClock), for a
  // writer asleep with nothing to write; guarded by the processor.
  std::uint64_t SentAtOnceAt = 0;

  std::atomic<bool> Gone{false};        // the far end closed: no carrier
  std::atomic<bool> HangUp{false};      // asked for from outside (SIGHUP)
  std::atomic<bool> HandedOver{false};  // a child program has the line
  std::atomic<bool> Stop{false};
  bool ReaderParked = false;  // the UART is full; guarded by the processor
  bool CarriageReturn = false;  // telnet: the last byte in was CR
  bool ClientBinary = false;    // telnet: the client sends in binary mode
  // A child program's line (child_line.cpp): the far side of its pty
  // until it has started, the door's side that the reader relays (closed
  // by the reader when the door asks), news for the child's parent (an
  // eventfd), the relay drained (the pty's far side closed by everyone),
  // and the modes the door had on a terminal line that it gave the child.
  int ChildEnd = -1;
  std::atomic<int> BridgeEnd{-1};
  int ChildNews = -1;
  std::atomic<bool> BridgeDrained{false};
  std::atomic<bool> ReleaseRelay{false};  // the door asks the reader to close it
  bool GaveTerminal = false;
  termios DoorTerminal{};
  int ReaderWake = -1, WriterWake = -1;  // eventfds
  std::thread Reader, Writer;
};

extern FarEnd FarEnds[4];

// line_open.cpp
// Opens the far end that the port's setting names; 0 or why not.
const char* OpenFarEnd(FarEnd& End, int Port);
// Speed and format, DTR and RTS, onto a serial device.
void DeviceSetFormat(FarEnd& End, std::uint16_t Divisor, std::uint8_t Lcr);
void DeviceSetModemControl(FarEnd& End, std::uint8_t Lines);
// The device's CTS, DSR, RI and DCD as MSR bits 4-7.
std::uint8_t DeviceModemLines(FarEnd& End);
// Gives back the terminal settings (async-signal-safe).
void RestoreTerminalOf(FarEnd& End);
// Telnet: the start of negotiation, and bytes to send encoded.
void TelnetStart(FarEnd& End);
void TelnetEncode(FarEnd& End, const std::uint8_t* Bytes, std::size_t Count);
// Telnet: decodes bytes from the far end into Data (CR LF and CR NUL as
// one CR); commands are answered, never data.
void TelnetDecode(FarEnd& End, const char* Bytes, std::size_t Count, std::string& Data);
void TelnetFree(FarEnd& End);

// line.cpp
void WakeWriter(FarEnd& End);
// The far end that carries the caller, or nullptr.
FarEnd* CallerFarEnd();

// child_line.cpp: what the reader does while a child program has the line.
// The events to wait for on the relay's pty (0: it is not to be polled),
// and whether the reader must look again soon (the caller's side is
// behind with the child's output).
short RelayEvents(FarEnd& End, const std::string& Pending, bool& LookSoon);
// The caller's bytes to the child's pty, as far as it takes them now.
void ForwardToChild(FarEnd& End, std::string& Pending);
// The child's output to the caller; notes the relay drained at its end.
void ForwardFromChild(FarEnd& End);
// The door has asked for the relay's end: closes its pty.
void CloseRelay(FarEnd& End);
// Wakes the child's parent (the carrier went, the relay drained).
void TellChildParent(FarEnd& End);

// telnet_guard.cpp: the cutting of subnegotiations too long for
// libtelnet's buffer.
struct TelnetGuard {
  bool Cutting = false;  // libtelnet passes the rest of a cut one as data
};
// False for an event that carries bytes of a cut subnegotiation.
bool TelnetEventPasses(TelnetGuard& Guard, const telnet_event_t& Event);
