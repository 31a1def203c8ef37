#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brevane::fuzz {

// Each check runs one input and returns what is wrong with the outcome, or ""
// when it is right. The fuzzers abort on a complaint; the test suite replays
// every kept input through the same checks.

// The bytes as an audio file, recognized through the driver in-process with a
// model loaded once: exactly one valid JSON line.
std::string checkAudioInput(const uint8_t* data, size_t size);

// The bytes as an argument vector (arguments separated by NUL bytes) run
// through the driver in-process: exactly one valid JSON line, exit status 0 or 1.
std::string checkDriverInput(const uint8_t* data, size_t size);

// The bytes as a Whisper model.bin beside a small vocabulary: loading gives
// a decoder or a described error, and a decoder turns a second of sound into
// some text, none, or a described error.
std::string checkModelInput(const uint8_t* data, size_t size);

// For the fuzz targets: prints a complaint and aborts, so that libFuzzer keeps
// the input as a finding; returns 0 when there is none.
int abortOnComplaint(const std::string& complaint);

}  // namespace brevane::fuzz
