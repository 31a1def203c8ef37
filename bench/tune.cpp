// Decodes a list of recordings with several recognizer settings and prints each
// setting's word error rate per kind of recording and its decoding time, to
// choose settings that hold across speakers, microphones and codecs.
//   brevane_tune LIST SETTINGS...
// LIST has one recording a line: kind, path and reference, separated by tabs.
// Each SETTINGS is a blank-separated list of PocketSphinx flags and values;
// "" is the engine's defaults. The model loads once per setting, and the
// recordings are decoded on one thread, so times compare decoding alone.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/pipeline/transcriber.hpp"
#include "engine/pocketsphinx/pocketsphinx_recognizer.hpp"
#include "service/model_catalog.hpp"

using namespace brevane::engine;
using brevane::platform::Locale;

namespace {

struct Recording {
  std::string kind, path, reference;
};

std::vector<std::string> words(const std::string& text) {
  std::string cleaned;
  for (char c : text) {
    cleaned += std::isalpha(static_cast<unsigned char>(c)) || c == '\''
                   ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                   : ' ';
  }
  std::istringstream in(cleaned);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIST SETTINGS...\n", argv[0]);
    return 2;
  }
  std::vector<Recording> recordings;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    Recording r;
    if (std::getline(fields, r.kind, '\t') && std::getline(fields, r.path, '\t') &&
        std::getline(fields, r.reference)) {
      recordings.push_back(r);
    }
  }
  const auto model = std::get<PocketSphinxModel>(
      *brevane::service::ModelCatalog({}, {"/usr/share/pocketsphinx/model"}).find(Locale{"en-US"}));
  std::printf("%zu recordings\n| settings | ", recordings.size());
  std::map<std::string, int> kinds;
  for (const Recording& r : recordings) kinds[r.kind];
  for (const auto& [kind, unused] : kinds) std::printf("WER %s | ", kind.c_str());
  std::printf("WER all | decode CPU s |\n|---|");
  for (size_t i = 0; i <= kinds.size() + 1; ++i) std::printf("---|");
  std::printf("\n");

  for (int s = 2; s < argc; ++s) {
    std::vector<std::string> settings;
    std::istringstream in(argv[s]);
    for (std::string w; in >> w;) settings.push_back(w);
    auto loaded = PocketSphinxRecognizer::factory(model, settings)();
    if (std::holds_alternative<SpeechError>(loaded)) {
      std::printf("| %s | cannot load |\n", argv[s]);
      continue;
    }
    auto recognizer = std::get<std::shared_ptr<UtteranceRecognizer>>(loaded);
    const RecognizerFactory reuse = [recognizer]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> { return recognizer; };
    std::map<std::string, std::pair<size_t, size_t>> errors;  // kind -> errors, words
    const double start = cpuSeconds();
    for (const Recording& r : recordings) {
      const auto outcome = transcribeFile(reuse, PocketSphinxRecognizer::audioSettings(model), TextWriter(), r.path, {}, nullptr, 1);
      const std::string hypothesis =
          std::holds_alternative<std::string>(outcome) ? std::get<std::string>(outcome) : "";
      const auto ref = words(r.reference);
      errors[r.kind].first += editDistance(ref, words(hypothesis));
      errors[r.kind].second += ref.size();
    }
    const double seconds = cpuSeconds() - start;
    size_t allErrors = 0, allWords = 0;
    std::printf("| %s | ", argv[s][0] ? argv[s] : "(defaults)");
    for (const auto& [kind, counts] : errors) {
      std::printf("%.3f | ", static_cast<double>(counts.first) / counts.second);
      allErrors += counts.first;
      allWords += counts.second;
    }
    std::printf("%.3f | %.1f |\n", static_cast<double>(allErrors) / allWords, seconds);
    std::fflush(stdout);
  }
  return 0;
}
