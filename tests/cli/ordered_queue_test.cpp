// The ordered queue alone: whatever the number of workers and the order in
// which they finish, every item comes out once, in the order it went in,
// and never more than the capacity is held.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "ordered_queue.h"

namespace {

// One unit of work. `number` is its place in input order, which the test checks on output.
struct Item {
    int number;
    int worked;  // times a worker had it
    int delay;   // yields before the worker finishes it
};

// A worker loop: it runs until TakeWork returns false, then exits. While it holds an item it
// counts itself in `inFlight` and raises `most` to the highest count seen.
void Work(OrderedQueue<Item>* queue, std::atomic<int>* inFlight, std::atomic<int>* most)
{
    uint64_t ticket = 0;
    Item* item = nullptr;
    while (queue->TakeWork(&ticket, &item)) {
        const int now = ++*inFlight;
        int seen = most->load();
        // On failure, compare_exchange_weak reloads `seen`. The loop stops once the stored maximum
        // is at least `now`.
        while (now > seen && !most->compare_exchange_weak(seen, now)) {
        }
        // A random delay: the items finish out of order.
        for (int y = 0; y < item->delay; ++y) {
            std::this_thread::yield();
        }
        // Each item must come out with `worked` == 1, showing it was handed to exactly one worker
        // once.
        ++item->worked;
        --*inFlight;
        // Finish comes after the item's work and the count drop, which lets the queue release the
        // item in order.
        queue->Finish(ticket);
    }
}

TEST(OrderedQueue, ItemsComeOutOnceInTheOrderTheyWentInWhateverTheWorkers)
{
    // A fixed seed makes the delays, and so each run, repeatable.
    std::mt19937 random(27);
    for (int workers = 1; workers <= 16; ++workers) {
        for (size_t capacity : {size_t{1}, size_t{3}, size_t{32}}) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", capacity " +
                         std::to_string(capacity));
            const int count = 400;
            std::vector<int> delays(count);
            for (int& delay : delays) {
                // About one item in three yields up to 199 times; the rest finish at once.
                delay = static_cast<int>(random() % 3 == 0 ? random() % 200 : 0);
            }
            OrderedQueue<Item> queue(capacity);
            std::atomic<int> inFlight{0};
            std::atomic<int> most{0};
            std::thread producer([&] {
                for (int n = 0; n < count; ++n) {
                    ASSERT_TRUE(queue.Put(Item{n, 0, delays[static_cast<size_t>(n)]}));
                }
                // Ending the input makes idle workers' TakeWork return false and, once everything
                // is taken out, TakeInOrder return QUEUE_ENDED.
                queue.EndInput();
            });
            std::vector<std::thread> pool;
            pool.reserve(static_cast<size_t>(workers));
            for (int w = 0; w < workers; ++w) {
                pool.emplace_back(Work, &queue, &inFlight, &most);
            }
            std::vector<int> out;
            Item item{};
            QueueTake took;
            size_t held = 0;
            // Any result other than an item or the end (a timeout while the next item is still
            // unfinished) just loops.
            while ((took = queue.TakeInOrder(&item, std::chrono::milliseconds(50))) !=
                   QUEUE_ENDED) {
                if (took == QUEUE_ITEM) {
                    EXPECT_EQ(item.worked, 1) << item.number;
                    out.push_back(item.number);
                }
                bool ended = false;
                // Items put minus items taken out is what the queue holds at that moment. Its
                // maximum must never exceed the capacity.
                held = std::max(held, static_cast<size_t>(queue.PutCount(&ended)) - out.size());
            }
            producer.join();
            for (std::thread& t : pool) {
                t.join();
            }
            ASSERT_EQ(out.size(), static_cast<size_t>(count));
            for (int n = 0; n < count; ++n) {
                ASSERT_EQ(out[static_cast<size_t>(n)], n);
            }
            EXPECT_LE(held, capacity);
            // Workers can only hold items the queue holds, so at most min(workers, capacity) run
            // at once.
            EXPECT_LE(most.load(), std::min(workers, static_cast<int>(capacity)));
        }
    }
}

TEST(OrderedQueue, CloseWakesAProducerAtAFullQueueAndWorkersWithNothingToTake)
{
    OrderedQueue<Item> queue(2);
    ASSERT_TRUE(queue.Put(Item{0, 0, 0}));
    ASSERT_TRUE(queue.Put(Item{1, 0, 0}));
    std::atomic<bool> putReturned{false};
    bool putResult = true;
    std::thread producer([&] {
        // With two items already held by a capacity-2 queue, this Put blocks until Close.
        putResult = queue.Put(Item{2, 0, 0});  // full: waits
        putReturned = true;
    });
    uint64_t ticket = 0;
    Item* taken = nullptr;
    ASSERT_TRUE(queue.TakeWork(&ticket, &taken));
    ASSERT_TRUE(queue.TakeWork(&ticket, &taken));
    bool workResult = true;
    std::thread worker([&] { workResult = queue.TakeWork(&ticket, &taken); });  // nothing: waits
    EXPECT_FALSE(putReturned.load());
    queue.Close();
    producer.join();
    worker.join();
    EXPECT_FALSE(putResult);
    EXPECT_FALSE(workResult);
    Item item{};
    // After Close, the two items taken but never finished are not delivered.
    EXPECT_EQ(queue.TakeInOrder(&item, std::chrono::milliseconds(0)), QUEUE_ENDED);
}

TEST(OrderedQueue, TheOldestUnfinishedHoldsBackTheOnesAfterIt)
{
    OrderedQueue<Item> queue(4);
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(queue.Put(Item{n, 0, 0}));
    }
    queue.EndInput();
    uint64_t tickets[3];
    Item* items[3];
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(queue.TakeWork(&tickets[n], &items[n]));
    }
    uint64_t none = 0;
    Item* nothing = nullptr;
    EXPECT_FALSE(queue.TakeWork(&none, &nothing)) << "all taken and the input ended";
    queue.Finish(tickets[2]);
    queue.Finish(tickets[1]);
    Item item{};
    // Items 1 and 2 are finished, but item 0 is not, so nothing comes out yet.
    EXPECT_EQ(queue.TakeInOrder(&item, std::chrono::milliseconds(0)), QUEUE_WAITING);
    queue.Finish(tickets[0]);
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(queue.TakeInOrder(&item, std::chrono::milliseconds(0)), QUEUE_ITEM);
        EXPECT_EQ(item.number, n);
    }
    EXPECT_EQ(queue.TakeInOrder(&item, std::chrono::milliseconds(0)), QUEUE_ENDED);
}

}  // namespace
