// Communications and terminal output: the serial port driver, the door
// output that writes the caller's and the local screen in one call, the
// local ANSI interpreter, the terminal probes and the file display.
#pragma once

#include <atomic>
#include <cstdint>

#include "door/shorttext.h"

// ---------------------------------------------------------------------------
// serial.cpp: the driver of one 8250/16450/16550 UART.

extern bool PortOpen;
extern bool CtsFlow;
extern bool XonXoffFlow;
extern std::atomic<bool> XoffPaused;
extern std::uint16_t SecondPic;
extern std::uint16_t UartBase;
extern std::uint16_t IrqVector;
extern std::uint16_t PicMaskBit;
extern std::uint16_t PicBase;
extern std::atomic<std::uint16_t> RingHead;
extern std::atomic<std::uint16_t> RingTail;
extern std::uint8_t ReceiveRing[1024];
// Bytes dropped because they arrived while 1023 were waiting in the ring.
extern std::atomic<std::uint32_t> RingDropped;

void ComOpen(std::int16_t Port);
void ComClose();
void ComSetLine(std::int32_t Speed, std::int16_t DataBits, std::int16_t Parity,
                std::int16_t StopBits);
void ComSetSpeed(std::int32_t Speed);
void ComSetFormat(std::int16_t DataBits, std::int16_t Parity, std::int16_t StopBits);
void ComSetFifo(std::int16_t TriggerLevel);
bool ComCharWaiting();
std::uint8_t ComReadChar();
void ComSendChar(std::uint8_t Byte);
bool CarrierDetected();
void ComInterrupt();

// ---------------------------------------------------------------------------
// output.cpp: door output.

void DoorWrite(const ShortText& Text);
void DoorWriteLn(const ShortText& Text);
void DoorSetColor(std::int16_t Foreground, std::int16_t Background);
std::int16_t DoorForeground();
std::int16_t DoorBackground();
void DoorClearScreen();
void DoorGotoXY(std::int16_t Column, std::int16_t Row);
void RemoteWrite(const ShortText& Text);
void LocalWrite(const ShortText& Text);
void LocalColor(std::int16_t Foreground, std::int16_t Background);
ShortText AnsiColorString(std::int16_t Attribute);

// Conveniences for literal texts.
inline void DoorWrite(std::string_view Bytes) { DoorWrite(MakeText(Bytes)); }
inline void DoorWriteLn(std::string_view Bytes) { DoorWriteLn(MakeText(Bytes)); }

// ---------------------------------------------------------------------------
// ansi.cpp: the local ANSI interpreter.
//
// EscapeBuffer is the parser's state: empty (Idle), ESC (Escape), ESC[
// (Bracket), or ESC[ and digits and ";" (Parameters).

extern ShortText EscapeBuffer;
extern std::int16_t SavedRow;
extern std::int16_t SavedColumn;

void AnsiPutChar(std::uint8_t Byte);
// The number at the front of Text (16-bit, wrapping), which loses its
// digits.
std::uint16_t AnsiNumber(ShortText& Text);
bool IsDigit(std::uint8_t Byte);
// Back to the state at program start (tests).
void ResetAnsi();

// ---------------------------------------------------------------------------
// probe.cpp: terminal probes.

std::int16_t WaitRemoteChar(std::int16_t Seconds);
bool DetectAnsi();
bool DetectRip();

// ---------------------------------------------------------------------------
// display.cpp: file display.

void DisplayFile(const ShortText& Name, bool MorePrompt);
