// libFuzzer target: arbitrary bytes as an audio file.
#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brevane::fuzz::abortOnComplaint(brevane::fuzz::checkAudioInput(data, size));
}
