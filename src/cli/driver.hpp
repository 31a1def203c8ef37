#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/speech_service.hpp"

namespace brevane {

// Runs `brevane recognize -i <audio-file> [-l <language>]` for the argument
// vector (element 0 the invocation name): writes exactly one JSON line and
// returns the exit status, 1 when the command line is rejected, 0 otherwise.
int runDriver(const std::vector<std::string>& arguments,
              std::shared_ptr<service::SpeechService> service);

}  // namespace brevane
