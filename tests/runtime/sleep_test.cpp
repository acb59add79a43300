#include "platform/runtime/sleep.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

TEST(PreciseSleep, NeverWakesEarly) {
  using namespace std::chrono;
  for (auto wanted : {microseconds(0), microseconds(50), microseconds(700), microseconds(3000)}) {
    const auto start = steady_clock::now();
    rex::thread::PreciseSleep(wanted);
    EXPECT_GE(steady_clock::now() - start, wanted) << wanted.count() << " us";
  }
  const auto start = steady_clock::now();
  rex::thread::PreciseSleep(microseconds(-5));
  EXPECT_LT(steady_clock::now() - start, milliseconds(50));
}

}  // namespace
