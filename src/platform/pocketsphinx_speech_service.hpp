#pragma once

#include <memory>

#include "platform/engine.hpp"
#include "platform/model_catalog.hpp"
#include "platform/speech_service.hpp"

namespace brevane::platform {

// The on-device speech service: a language is supported when its model is
// installed; recognition decodes on a worker thread and delivers the outcome
// on the main queue. Linux asks no permission, so authorization is granted.
class PocketSphinxSpeechService : public SpeechService {
 public:
  using EngineLoader = std::function<std::variant<const Engine*, SpeechError>()>;

  explicit PocketSphinxSpeechService(ModelCatalog catalog, EngineLoader engine = loadEngine);

  std::shared_ptr<PlatformRecognizer> makeRecognizer(const Locale& locale) override;
  void requestAuthorization(std::function<void(int status)> callback) override;

 private:
  ModelCatalog catalog_;
  EngineLoader engine_;
};

}  // namespace brevane::platform
