#pragma once

#include <memory>

#include "service/engine_loader.hpp"
#include "service/model_catalog.hpp"
#include "service/speech_service.hpp"

namespace brevane::service {

// The on-device speech service: a language is supported when its model is
// installed; recognition decodes on a worker thread and delivers the outcome
// on the main queue. Linux asks no permission, so authorization is granted.
class OnDeviceSpeechService : public SpeechService {
 public:
  using EngineLoader = std::function<std::variant<const engine::Engine*, engine::SpeechError>()>;

  explicit OnDeviceSpeechService(ModelCatalog catalog, EngineLoader engine = loadEngine);

  std::shared_ptr<PlatformRecognizer> makeRecognizer(const platform::Locale& locale) override;
  void requestAuthorization(std::function<void(int status)> callback) override;

 private:
  ModelCatalog catalog_;
  EngineLoader engine_;
};

}  // namespace brevane::service
