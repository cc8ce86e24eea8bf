// A bounded FIFO whose items are worked on in any order and taken out in the
// order they went in: one producer puts items in, any number of workers each
// take the oldest item nobody has taken and mark it finished, and one
// consumer takes the oldest item once it is finished. Every lock and wait of
// scan's threads is in here; the rest of scan sees plain calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

enum QueueTake {
    QUEUE_ITEM,     // an item is given
    QUEUE_WAITING,  // none ready within the wait: ask again
    QUEUE_ENDED,    // the producer ended and everything was taken (or the queue closed)
};

template <typename T> class OrderedQueue {
  public:
    // At most `capacity` items (1 or more) between Put and TakeInOrder.
    explicit OrderedQueue(size_t capacity) : slots_(capacity), finished_(capacity, false) {}

    OrderedQueue(const OrderedQueue&) = delete;
    OrderedQueue& operator=(const OrderedQueue&) = delete;

    // Producer: waits for room, then moves `item` in; false once closed.
    bool Put(T&& item)
    {
        std::unique_lock<std::mutex> guard(lock_);
        room_.wait(guard, [this] { return closed_ || tail_ - head_ < slots_.size(); });
        if (closed_) {
            return false;
        }
        slots_[Index(tail_)] = std::move(item);
        finished_[Index(tail_)] = false;
        ++tail_;
        work_.notify_one();
        return true;
    }

    // Producer: nothing more comes.
    void EndInput()
    {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        work_.notify_all();
        ready_.notify_all();
    }

    // Worker: waits for the oldest item nobody took. The item is the worker's
    // until it calls Finish(ticket); false when there will be none.
    bool TakeWork(uint64_t* ticket, T** item)
    {
        std::unique_lock<std::mutex> guard(lock_);
        work_.wait(guard, [this] { return closed_ || taken_ < tail_ || ended_; });
        if (closed_ || taken_ == tail_) {
            return false;
        }
        *ticket = taken_++;
        *item = &slots_[Index(*ticket)];
        return true;
    }

    void Finish(uint64_t ticket)
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_[Index(ticket)] = true;
        if (ticket == head_) {
            ready_.notify_one();
        }
    }

    // Consumer: waits up to `wait` for the oldest item to be finished and
    // moves it out into `item`.
    template <typename Rep, typename Period>
    QueueTake TakeInOrder(T* item, std::chrono::duration<Rep, Period> wait)
    {
        std::unique_lock<std::mutex> guard(lock_);
        const bool woken = ready_.wait_for(guard, wait, [this] {
            return closed_ || (head_ < tail_ && finished_[Index(head_)]) ||
                   (ended_ && head_ == tail_);
        });
        if (closed_ || (ended_ && head_ == tail_)) {
            return QUEUE_ENDED;
        }
        if (!woken) {
            return QUEUE_WAITING;
        }
        *item = std::move(slots_[Index(head_)]);
        ++head_;
        room_.notify_one();
        return QUEUE_ITEM;
    }

    // Anyone: wakes every wait for good; items not taken are dropped.
    void Close()
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        work_.notify_all();
        ready_.notify_all();
        room_.notify_all();
    }

    // Items put in so far, and whether the producer ended.
    uint64_t PutCount(bool* ended)
    {
        std::lock_guard<std::mutex> guard(lock_);
        *ended = ended_;
        return tail_;
    }

  private:
    size_t Index(uint64_t n) const
    {
        return static_cast<size_t>(n % slots_.size());
    }

    std::mutex lock_;
    std::condition_variable room_;   // Put: a slot is free, or closed
    std::condition_variable work_;   // TakeWork: an item to take, the end, or closed
    std::condition_variable ready_;  // TakeInOrder: the oldest is finished, the end, or closed
    std::vector<T> slots_;
    std::vector<bool> finished_;
    // [head_, taken_) being worked on or finished, [taken_, tail_) waiting.
    uint64_t head_ = 0;
    uint64_t taken_ = 0;
    uint64_t tail_ = 0;
    bool ended_ = false;
    bool closed_ = false;
};
