/*
 * Drives a recognizer against a fake speech service and the real main run loop, and checks what
 * its completion receives. A test sets up the fake, starts a request and, unless the failure is
 * delivered at once, runs the loop until something stops it; then it reads the recorded deliveries
 * and the fake's counters. The fake has to be configured before the request starts, and the tests
 * that loop over cases replace it and clear the deliveries each time.
 */
#include "recognition/speech_recognizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/run_loop.hpp"
#include "support/fake_speech_service.hpp"

namespace brevane {
namespace {

using engine::SpeechError;
using service::SpeechResult;
using testing::FakeSpeechService;
using testing::HandlerCall;

// Values copied out of the record, which the completion gets by reference, so that they can be
// checked after the call has returned.
struct Delivery {
  bool success;
  std::string text;
  std::string message;
};

class SpeechRecognizerTest : public ::testing::Test {
 protected:
  // Starts a request whose completion records every delivery.
  void start(const std::string& language = "en-US") {
    // On a repeated start this also lets go of the previous case's recognizer.
    recognizer = SpeechRecognizer::create(service);
    recognizer->recognizeSpeech(platform::fileUrlFromPath("/audio/clip.wav"), language,
                                [this](const RecognitionResult& r) {
                                  deliveries.push_back({r.success(), r.text(), r.message()});
                                });
  }

  std::shared_ptr<FakeSpeechService> service = std::make_shared<FakeSpeechService>();
  // Held here for as long as the loop runs: dropping it ends the request without a delivery.
  std::shared_ptr<SpeechRecognizer> recognizer;
  std::vector<Delivery> deliveries;
};

TEST_F(SpeechRecognizerTest, UnsupportedLanguageIsDeliveredBeforeReturningWithoutAuthorization) {
  service->supportsLanguage = false;
  start("xx_Weird-1");
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_FALSE(deliveries[0].success);
  EXPECT_EQ(deliveries[0].text, "");
  EXPECT_EQ(deliveries[0].message, "不支持的语言: xx_Weird-1");
  // The service is asked with the language exactly as the caller wrote it, odd characters and all.
  EXPECT_EQ(service->localesAsked, std::vector<std::string>{"xx_Weird-1"});
  EXPECT_EQ(service->authorizationRequests, 0);
}

TEST_F(SpeechRecognizerTest, MemoryThatRunsOutOnTheMainThreadIsARecognitionError) {
  // The model lookup reads model files on this thread.
  service->outOfMemory = true;
  start("zh-CN");
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_FALSE(deliveries[0].success);
  EXPECT_EQ(deliveries[0].message, "识别错误: 内存不足");
  EXPECT_EQ(service->authorizationRequests, 0);
}

// The table leaves out 3, the authorized status. Values outside the known ones, such as -1 and
// 1000, end with the same message as 4.
TEST_F(SpeechRecognizerTest, EveryStatusButAuthorizedFinishesWithItsMessageAndNoTask) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "语音识别尚未授权"}, {1, "用户拒绝访问语音识别"}, {2, "设备不支持语音识别"},
      {4, "未知错误"},         {-1, "未知错误"},             {1000, "未知错误"},
  };
  for (const auto& [status, message] : cases) {
    SCOPED_TRACE(status);
    // A new fake for each case, so that the check for no request can't be affected by an earlier
    // one.
    service = std::make_shared<FakeSpeechService>();
    service->authorizationStatus = status;
    deliveries.clear();
    start();
    // Unlike an unsupported language, a refused authorization is reported from the loop, not from
    // inside the starting call.
    EXPECT_TRUE(deliveries.empty()) << "delivered before the main loop ran";
    platform::mainRunLoop().run();  // returns only once the recognizer stops it
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(deliveries[0].success);
    EXPECT_EQ(deliveries[0].text, "");
    EXPECT_EQ(deliveries[0].message, message);
    EXPECT_FALSE(service->request.has_value());
  }
}

// An error outweighs a result that comes with it, and non-final results are dropped: "hel",
// "hello" and then the final text give one record, holding the final text.
TEST_F(SpeechRecognizerTest, HandlerCallsBecomeExactlyOneRecord) {
  const SpeechResult finalResult{true, "hello \"world\""};
  const struct {
    const char* name;
    std::vector<HandlerCall> script;
    Delivery expected;
  } cases[] = {
      {"final result", {{finalResult, {}}}, {true, "hello \"world\"", "识别成功"}},
      {"error", {{{}, SpeechError{"坏了"}}}, {false, "", "识别错误: 坏了"}},
      {"result and error", {{finalResult, SpeechError{"坏了"}}}, {false, "", "识别错误: 坏了"}},
      {"neither", {{{}, {}}}, {false, "", "无结果且无错误"}},
      {"non-final then final",
       {{SpeechResult{false, "hel"}, {}}, {SpeechResult{false, "hello"}, {}}, {finalResult, {}}},
       {true, "hello \"world\"", "识别成功"}},
      {"empty final", {{SpeechResult{true, ""}, {}}}, {true, "", "识别成功"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service = std::make_shared<FakeSpeechService>();
    service->script = c.script;
    deliveries.clear();
    start();
    platform::mainRunLoop().run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].success, c.expected.success);
    EXPECT_EQ(deliveries[0].text, c.expected.text);
    EXPECT_EQ(deliveries[0].message, c.expected.message);

    ASSERT_TRUE(service->request.has_value());
    EXPECT_EQ(service->request->url.path, "/audio/clip.wav");
    EXPECT_FALSE(service->request->shouldReportPartialResults);
    // The fake holds the task weakly and the recognizer is still alive here, so expiry shows that
    // finishing, not destruction, let the task go. It is cancelled once even after success.
    EXPECT_TRUE(service->task.expired()) << "finishing releases the task";
    EXPECT_EQ(service->taskCancels, 1);
  }
}

TEST_F(SpeechRecognizerTest, HandlerCallAfterFinishDeliversNothingAndStopsTheLoopAgain) {
  service->script = {{{}, SpeechError{"first"}}};
  start();
  platform::mainRunLoop().run();
  ASSERT_EQ(deliveries.size(), 1u);

  // Posted so that the late call arrives while the loop is running, as the stop it causes has to
  // end that run.
  platform::mainRunLoop().post([this] { service->handler(SpeechResult{true, "late"}, {}); });
  platform::mainRunLoop().run();  // would never return without the second stop
  EXPECT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(service->taskCancels, 1) << "no task is left to cancel";
}

TEST_F(SpeechRecognizerTest, DestructionReleasesTaskAndCompletionWithoutCancelOrCall) {
  service->script = {{SpeechResult{false, "partial"}, {}}};
  // A non-final result doesn't finish the request, so the recognizer wouldn't stop the loop; the
  // fake has to.
  service->stopLoopAfterScript = true;
  // After the local pointer is reset, only the completion's capture keeps this value alive, so its
  // expiry proves that the completion was destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> completionHold = sentinel;
  // Created by hand, not through start(), because the completion has to capture the sentinel.
  recognizer = SpeechRecognizer::create(service);
  recognizer->recognizeSpeech(platform::fileUrlFromPath("a.wav"), "en-US",
                              [this, sentinel](const RecognitionResult&) {
                                deliveries.push_back({});
                              });
  sentinel.reset();
  platform::mainRunLoop().run();
  ASSERT_FALSE(service->task.expired()) << "still recognizing after a non-final result";

  recognizer.reset();
  EXPECT_TRUE(service->task.expired());
  EXPECT_EQ(service->taskCancels, 0);
  EXPECT_TRUE(completionHold.expired());
  EXPECT_TRUE(deliveries.empty());

  // The fake still has the handler after the recognizer is gone, so calling it must neither touch
  // the recognizer nor deliver.
  service->handler(SpeechResult{true, "after destruction"}, {});  // ignored
  EXPECT_TRUE(deliveries.empty());
}

}  // namespace
}  // namespace brevane
