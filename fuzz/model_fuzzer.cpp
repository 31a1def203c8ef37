// libFuzzer target: arbitrary bytes as a Whisper model file.
#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brevane::fuzz::abortOnComplaint(brevane::fuzz::checkModelInput(data, size));
}
