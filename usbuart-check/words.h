// The tool's words for what it saw: Windows errors, requests, answers and port bits.
#pragma once

#include <cstdint>
#include <string>

#include "usbuart-check/kernel32_seen.h"

namespace words {

// "board 3"
std::string Board(int number);

// "1 reading", "60 readings"
std::string Count(long n, const std::string& thing);

// Two hexadecimal digits: "5A".
std::string Hex(uint8_t byte);

// The system's message for a Windows error and its number: "File not found. (error 2)", or the
// number alone when the system has no message for it. Windows gives the text, so this one is
// the tool's Windows side's (kernel32_seen.cpp); the native tests give one of their own.
std::string Error(uint32_t error);

// A request as the README's traces write it, in hexadecimal: "port0<-5A", "reg16<-00",
// "port1->" for a read.
std::string Request(const uint8_t request[3]);

// What became of one exchange: "done", "answers 5A", "answered 1 of 3 bytes", "failed: ...".
std::string Outcome(const seen::Exchange& e);

// Whether a read brought the port's byte (byte 1 of the answer) back.
inline bool Answered(const seen::Exchange& e) { return e.done && e.returned >= 2; }

// The output pins of both ports, highest bit first as a byte is written, and below them their
// bits for the two bytes read:
//   R07 R06 R05 R04 R03 R02 R01 R00  R13 R12 R11 R10
//     0   1   0   1   1   0   1   0    1   1   0   0
std::string PinNames();
std::string PinBits(uint8_t port0, uint8_t port1);

// "5 us", "1.25 ms": a duration in microseconds, in a unit a person reads at a glance.
std::string Duration(double us);

}  // namespace words
