/*
 * Checks a progress value that closes a fixed fraction of its remaining distance on each step.
 * Recorder stands in as the receiver: it keeps the values passed to it and returns a preset
 * answer, which Step hands back to its caller. The tests compare those values with Value() and
 * cover a null receiver and the divisors 0 and 1.
 */
#include "orulib/device/progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace oru {
namespace {

class Recorder : public OruSimpleProgress {
 public:
  OruResult Progress(uint64_t done, uint64_t total) override {
    done_.push_back(done);
    EXPECT_EQ(total, AsymptoticProgress::kScale);
    return answer;
  }
  std::vector<uint64_t> done_;
  OruResult answer = 0;
};

TEST(AsymptoticProgressTest, EachStepClosesOneNthOfTheDistanceLeft) {
  Recorder halves;
  AsymptoticProgress two(&halves, 2);
  // From 0 of 10000000, half of the rest is added each time: 5000000, then 2500000, then 1250000,
  // then 625000.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(two.Step(), 0);
  EXPECT_EQ(halves.done_, (std::vector<uint64_t>{5000000, 7500000, 8750000, 9375000}));

  // Integer division: with n larger than the distance left the value stops short of completion for good.
  Recorder thirds;
  AsymptoticProgress three(&thirds, 3);
  for (int i = 0; i < 40; ++i) three.Step();
  EXPECT_EQ(thirds.done_.front(), 3333333u);
  EXPECT_LT(three.Value(), AsymptoticProgress::kScale);
  EXPECT_EQ(thirds.done_[39], three.Value());
}

TEST(AsymptoticProgressTest, ReceiverAnswerAndDegenerateCases) {
  Recorder stop;
  stop.answer = -5;
  AsymptoticProgress stopping(&stop, 4);
  EXPECT_EQ(stopping.Step(), -5);
  // A refusing receiver does not undo the step: a quarter of 10000000 is already counted.
  EXPECT_EQ(stopping.Value(), 2500000u);

  AsymptoticProgress silent(nullptr, 2);
  EXPECT_EQ(silent.Step(), 0);
  EXPECT_EQ(silent.Value(), 5000000u);

  Recorder none;
  AsymptoticProgress zero(&none, 0);  // n 0 would divide by zero: steps do nothing
  EXPECT_EQ(zero.Step(), 0);
  EXPECT_EQ(zero.Value(), 0u);
  EXPECT_TRUE(none.done_.empty());

  Recorder one;
  AsymptoticProgress whole(&one, 1);
  whole.Step();
  EXPECT_EQ(one.done_, (std::vector<uint64_t>{10000000}));
}

}  // namespace
}  // namespace oru
