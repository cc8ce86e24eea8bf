/*
 * Checks the two helpers that start threads. RunAlongside runs two callbacks, each with its own
 * context pointer, and returns whether a second thread carried the second one. UsableProcessors
 * gives a processor count that the machine's count bounds.
 */
#include <gtest/gtest.h>

#include <thread>

#include "thread_start.h"

namespace {

struct Work {
    int value;
    std::thread::id ranOn;
    int result;
};

void Square(void* context)
{
    Work* work = static_cast<Work*>(context);
    work->result = work->value * work->value;
    work->ranOn = std::this_thread::get_id();
}

}  // namespace

// Both pieces run to the end before RunAlongside returns, each on its own
// data; with threads built, the second on another thread.
TEST(ThreadStart, RunAlongsideRunsBothAndJoins)
{
    for (int round = 0; round < 50; ++round) {
        // Results start at -1, which no square equals, so a piece that never ran fails its check.
        Work here{round, {}, -1};
        Work beside{round + 1, {}, -1};
        const bool twoThreads = RunAlongside(Square, &here, Square, &beside);
        EXPECT_EQ(here.result, round * round);
        EXPECT_EQ(beside.result, (round + 1) * (round + 1));
        EXPECT_EQ(here.ranOn, std::this_thread::get_id());
        EXPECT_EQ(twoThreads, THREADS_BUILT);
        // Without a second thread both pieces run on the calling thread, so the ids differ exactly
        // when twoThreads is true.
        EXPECT_EQ(beside.ranOn != std::this_thread::get_id(), twoThreads);
    }
}

TEST(ThreadStart, UsableProcessorsIsAtLeastOneAndAtMostTheMachines)
{
    const int usable = UsableProcessors();
    EXPECT_GE(usable, 1);
    const unsigned machine = std::thread::hardware_concurrency();
    if (machine > 0 && THREADS_BUILT) {
        EXPECT_LE(usable, static_cast<int>(machine));
    }
}
