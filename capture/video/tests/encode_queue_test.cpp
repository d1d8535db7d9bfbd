/*
 * Checks that an EncodeQueue gives back its encoder's first failure through finish(), with that
 * failure's own message. A scripted encoder runs one injected step, either on each encode or only
 * on flush. Each case picks a step that returns or throws, along with the message it expects.
 */
#include "capture/video/encode_queue.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvalen::video {
namespace {

// An encoder whose every step does what the case asks.
class ScriptedEncoder : public FrameEncoder {
public:
  // step_ runs in encode when on_flush is false and in flush when it is true; the other call
  // returns an empty error code.
  explicit ScriptedEncoder(std::function<std::error_code()> step, bool on_flush)
      : step_(std::move(step)), on_flush_(on_flush) {}
  void describe(AVCodecParameters&) const override {}
  std::error_code encode(const std::uint8_t*, std::int64_t, std::vector<PacketPtr>&) override {
    return on_flush_ ? std::error_code{} : step_();
  }
  std::error_code flush(std::vector<PacketPtr>&) override { return on_flush_ ? step_() : std::error_code{}; }

private:
  std::function<std::error_code()> step_;
  bool on_flush_;
};

struct FailureCase {
  const char* name;
  std::function<std::error_code()> step;
  bool on_flush;  // the failure comes with the encoder's last packets
  std::string reported;
};

class EncodeQueueFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The first failure reaches the recording with its own words, whether the
// encoder returned it or threw it, during the frames or at their end.
TEST_P(EncodeQueueFailureTest, ReachesTheCallerWithItsReason) {
  const FailureCase& c = GetParam();
  // The sink accepts every batch of packets, so any error finish() reports comes from the encoder.
  EncodeQueue queue(std::make_unique<ScriptedEncoder>(c.step, c.on_flush),
                    [](std::vector<PacketPtr>&) { return std::error_code{}; });
  // The encoder ignores the pixels, so 16 zero bytes serve for the one frame pushed at position 0.
  const std::vector<std::uint8_t> pixels(16);
  queue.push(0, pixels);
  const std::error_code error = queue.finish();
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message(), c.reported);
}

// The cases fix the wording: a returned or thrown system error gives its code's message, a
// runtime_error its what() text, and bad_alloc the system's out-of-memory message. The last lambda
// names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Failures, EncodeQueueFailureTest,
    ::testing::Values(
        FailureCase{"returned", [] { return std::make_error_code(std::errc::io_error); }, false, "Input/output error"},
        FailureCase{"thrown_text", []() -> std::error_code { throw std::runtime_error("the codec gave up"); }, false,
                    "the codec gave up"},
        FailureCase{
            "thrown_system_error",
            []() -> std::error_code { throw std::system_error(std::make_error_code(std::errc::no_space_on_device)); },
            false, "No space left on device"},
        FailureCase{"out_of_memory", []() -> std::error_code { throw std::bad_alloc(); }, false,
                    "Cannot allocate memory"},
        FailureCase{"at_the_end_returned", [] { return std::make_error_code(std::errc::io_error); }, true,
                    "Input/output error"},
        FailureCase{"at_the_end_thrown", []() -> std::error_code { throw std::runtime_error("flush failed"); }, true,
                    "flush failed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvalen::video
