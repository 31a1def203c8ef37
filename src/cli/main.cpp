/*
 * Prepares the process before anything else, then lets runDriver's status become the exit status.
 */
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  brevane::platform::prepareProcess();
  const std::vector<std::string> arguments(argv, argv + argc);
  return brevane::runDriver(arguments, brevane::service::defaultSpeechService());
}
