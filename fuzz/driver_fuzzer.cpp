// libFuzzer target: arbitrary argument vectors through the driver.
#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return brevane::fuzz::abortOnComplaint(brevane::fuzz::checkDriverInput(data, size));
}
