#pragma once

namespace brevane::engine {

// Silences PocketSphinx and FFmpeg for the rest of the process. Safe to call
// from any thread, any number of times; it must run before either library
// is first used, because PocketSphinx prints while it loads a model.
void silenceLibraryLogging();

}  // namespace brevane::engine
