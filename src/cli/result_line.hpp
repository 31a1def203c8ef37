#pragma once

#include "recognition/recognition_result.hpp"

namespace brevane {

// Writes `result` as one line of JSON on standard output: one object of
// success, text and message. Reports nothing: a record that cannot be
// written leaves no line.
void printResult(const RecognitionResult& result);

}  // namespace brevane
