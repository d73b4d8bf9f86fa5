// What the fuzz targets share: a private directory for the files a target
// writes, a fresh door and platform for every input, and the check that a
// set-up step ended the way the door allows (fields written, or a message
// and exit code 0), never any other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The target's directory, made on first use and removed at exit; no
// trailing "/".
const std::string& FuzzDirectory();

// Writes Bytes as the file Name in the directory, replacing it.
void FuzzWriteFile(const std::string& Name, const std::uint8_t* Bytes, std::size_t Count);
void FuzzWriteFile(const std::string& Name, std::string_view Bytes);

// The platform and every global record back to their state at program
// start.
void FuzzResetDoor();

// Runs a set-up step; true when it ended the program (DosExit), with the
// exit code in Code.
bool FuzzRunStep(void (*Step)(), int& Code);

// Stops the run with a report on standard error; libFuzzer keeps the input.
[[noreturn]] void FuzzFail(const char* What, std::string_view Detail = {});

// The set-up step ended as the door allows: returned with nothing on the
// console, or ended with exit code 0 after a failure message (two bells,
// the bullet, a text, a line end).
void FuzzCheckSetupOutcome(bool Halted, int Code, bool QuietReturn = true);

// Every text of the caller record and the configuration is a sound
// ShortText: the byte after its last character is 0.
void FuzzCheckRecords();
