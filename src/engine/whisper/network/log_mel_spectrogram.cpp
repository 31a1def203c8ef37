#include "engine/whisper/network/log_mel_spectrogram.hpp"

#include <algorithm>
#include <cmath>

#include "engine/compute/matrix_products.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr size_t kFrameSamples = 400;
constexpr size_t kBins = kFrameSamples / 2 + 1;
constexpr double kPi = 3.14159265358979323846;
constexpr float kLeastPower = 1e-10f;
constexpr float kDynamicRange = 8.0f;  // decades

// The mel scale with a linear part below 1 kHz (15 mels) and a logarithmic
// one above: hertz a mel below, and the natural log of the ratio of
// frequencies a mel above.
constexpr double kLinearStep = 200.0 / 3;
constexpr double kLogStep = 0.06875177742094912;  // ln(6.4) / 27

double hertzToMel(double hertz) {
  return hertz < 1000 ? hertz / kLinearStep : 15 + std::log(hertz / 1000) / kLogStep;
}

double melToHertz(double mel) {
  return mel < 15 ? mel * kLinearStep : 1000 * std::exp(kLogStep * (mel - 15));
}

// Triangular filters between consecutive band edges, equally spaced in mel
// from 0 Hz to half the sample rate, each scaled to unit area.
std::vector<float> melFilters(size_t bands) {
  const double top = hertzToMel(LogMelSpectrogram::kSampleRate / 2.0);
  std::vector<double> edges(bands + 2);
  for (size_t i = 0; i < edges.size(); ++i) {
    edges[i] = melToHertz(top * static_cast<double>(i) / static_cast<double>(bands + 1));
  }
  std::vector<float> filters(kBins * bands);
  for (size_t band = 0; band < bands; ++band) {
    const double low = edges[band], centre = edges[band + 1], high = edges[band + 2];
    for (size_t bin = 0; bin < kBins; ++bin) {
      const double hertz =
          static_cast<double>(bin) * LogMelSpectrogram::kSampleRate / kFrameSamples;
      const double rising = (hertz - low) / (centre - low);
      const double falling = (high - hertz) / (high - centre);
      const double weight = std::max(0.0, std::min(rising, falling));
      filters[bin * bands + band] = static_cast<float>(weight * 2.0 / (high - low));
    }
  }
  return filters;
}

}  // namespace

LogMelSpectrogram::LogMelSpectrogram(size_t melBins)
    : melBins_(melBins), transform_(kFrameSamples * 2 * kBins), filters_(melFilters(melBins)) {
  for (size_t n = 0; n < kFrameSamples; ++n) {
    const double window = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n) / kFrameSamples);
    for (size_t k = 0; k < kBins; ++k) {
      const double angle = 2 * kPi * static_cast<double>((k * n) % kFrameSamples) / kFrameSamples;
      transform_[n * 2 * kBins + k] = static_cast<float>(window * std::cos(angle));
      transform_[n * 2 * kBins + kBins + k] = static_cast<float>(window * std::sin(angle));
    }
  }
}

void LogMelSpectrogram::compute(const float* samples, size_t count, compute::ComputeThreads& threads,
                                std::vector<float>& features) const {
  count = std::min(count, kWindowSamples);
  // One frame per hop that starts inside the audio; the frames after them
  // hold 0, a power of 1e-4 once scaled, rather than the window's floor:
  // read with the floor there, real recordings come out less accurate.
  const size_t sounding = count / kHop;
  const auto sample = [&](long long j) {
    if (j < 0) j = -j;
    return static_cast<size_t>(j) < count ? samples[j] : 0.0f;
  };
  std::vector<float> frames(sounding * kFrameSamples);
  for (size_t t = 0; t < sounding; ++t) {
    const long long start = static_cast<long long>(t * kHop) - kFrameSamples / 2;
    for (size_t n = 0; n < kFrameSamples; ++n) {
      frames[t * kFrameSamples + n] = sample(start + static_cast<long long>(n));
    }
  }

  features.assign(kFrames * melBins_, 0.0f);
  std::vector<float> spectrum(sounding * 2 * kBins);
  std::vector<float> power(sounding * kBins);
  threads.run(sounding, [&](size_t begin, size_t end) {
    const size_t rows = end - begin;
    compute::floatProduct(false, rows, 2 * kBins, kFrameSamples, 1.0f,
                          &frames[begin * kFrameSamples], kFrameSamples, transform_.data(),
                          2 * kBins, 0.0f, &spectrum[begin * 2 * kBins], 2 * kBins);
    for (size_t t = begin; t < end; ++t) {
      const float* row = &spectrum[t * 2 * kBins];
      for (size_t k = 0; k < kBins; ++k) {
        power[t * kBins + k] = row[k] * row[k] + row[kBins + k] * row[kBins + k];
      }
    }
    compute::floatProduct(false, rows, melBins_, kBins, 1.0f, &power[begin * kBins], kBins,
                          filters_.data(), melBins_, 0.0f, &features[begin * melBins_], melBins_);
  });
  float loudest = -HUGE_VALF;
  for (size_t i = 0; i < sounding * melBins_; ++i) {
    features[i] = std::log10(std::max(features[i], kLeastPower));
    loudest = std::max(loudest, features[i]);
  }
  const float floor = loudest - kDynamicRange;
  for (size_t i = 0; i < sounding * melBins_; ++i) {
    features[i] = (std::max(features[i], floor) + 4.0f) / 4.0f;
  }
}

}  // namespace brevane::engine::whisper
