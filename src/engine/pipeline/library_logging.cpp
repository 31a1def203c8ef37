#include "engine/pipeline/library_logging.hpp"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <sphinxbase/err.h>
}

namespace brevane::engine {

namespace {
void discardFfmpegLog(void*, int, const char*, va_list) {}
}  // namespace

void silenceLibraryLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting the stream to none is the only switch that also covers the
    // messages PocketSphinx prints while it parses a bad model file.
    err_set_logfp(nullptr);
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(discardFfmpegLog);
  });
}

}  // namespace brevane::engine
