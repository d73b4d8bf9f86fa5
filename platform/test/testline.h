// The scripted caller of the deterministic platform, for tests only.
//
// Behind each COM port sits a caller's modem with carrier, CTS and DSR
// on, that takes every byte the UART sends. The controls below act on the
// port that OpenCallerLine named last (COM1 after TestReset; TestLineUse
// changes it). Bytes the caller sends go over the line one after another,
// each taking one character time at the UART's speed and format, so a
// byte sent at a time T reaches the UART one character time later. The
// UART takes them as the processor touches the bus or the clock advances
// to them (the line takes part in TestNextEvent), and its interrupt runs
// synchronously there.
//
// A processor that polls a UART register without finding news moves the
// clock by 1 ms (at most to the next scripted event), so busy waits on the
// tick counter come to an end as they do on a PC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Back to the state after power-on, for TestReset: every port with a fresh
// modem, nothing scripted, the machine (vectors, controllers, UARTs) reset.
void ResetTestLine();

// The port (1-4) the controls act on.
void TestLineUse(int Port);

// The caller sends Bytes now, or starting at a time on the clock (ms).
// The wire carries them in order of time, bytes of the same time in the
// order scheduled; bytes timed before others that have not started yet go
// first, and a text that has begun on the wire is never cut into.
void TestLineSend(std::string_view Bytes);
void TestLineSendAt(std::uint64_t Milliseconds, std::string_view Bytes);

// The modem's carrier (DCD) and clear-to-send (CTS), now or at a time.
void TestLineCarrierAt(std::uint64_t Milliseconds, bool On);
void TestLineCtsAt(std::uint64_t Milliseconds, bool On);

// The caller's terminal answers: each time the bytes the door sent end
// with Query, Answer is sent AfterMilliseconds later.
void TestLineAnswer(std::string_view Query, std::uint64_t AfterMilliseconds,
                    std::string_view Answer);

// What the door sent on the line since the last reset or take; Take
// empties it.
const std::string& TestLineSent();
std::string TestLineTakeSent();

// How many bytes the caller has sent that have not reached the UART yet.
std::size_t TestLineWaiting();

// What the UART last told the line: the divisor and LCR, DTR and RTS.
std::uint16_t TestLineDivisor();
std::uint8_t TestLineFormat();
bool TestLineDtr();
bool TestLineRts();

// Makes OpenCallerLine fail with Reason (0: succeed again).
void TestLineFailOpen(const char* Reason);

// The processor's port accesses, in order, while recording is on (off
// after TestReset).
struct TestBusAccess {
  std::uint16_t Port;
  std::uint8_t Value;
  bool Write;
};
void TestBusRecord(bool On);
const std::vector<TestBusAccess>& TestBusLog();
