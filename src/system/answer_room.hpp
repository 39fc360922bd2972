#pragma once
// The memory the "system" role's requests may hold at once, counted in bytes: each request from
// the moment it is read until its answer has gone to the engine (or failed to go). A request holds
// its own size while it is worked on, a tool that is about to build a large answer takes room for
// it first (and waits for that room), and a built answer holds its line until it is sent. While the
// room is full, or a tool waits for room, the role reads no more requests: they wait in the
// engine's socket, so an engine that reads its answers loses none of them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace system_requests {

class AnswerRoom {
 public:
  explicit AnswerRoom(std::size_t limit) : limit_(limit) {}
  AnswerRoom(const AnswerRoom&) = delete;
  AnswerRoom& operator=(const AnswerRoom&) = delete;

  // One request's share, given back when it ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept
        : room_(std::exchange(other.room_, nullptr)), base_(other.base_), extra_(other.extra_) {}
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

    // Waits until `bytes` more fit beside what the others hold (or, when they never could, until
    // no other request holds more than its own size), in the order asked. False when the blocking
    // pool asked its work to stop meanwhile: the room is then taken anyway.
    bool grow(std::size_t bytes);
    // The answer is built: from now on the request holds its line's bytes, whatever it took
    // before. Never waits.
    void hold_answer(std::size_t bytes);
    std::size_t held() const { return base_ + extra_; }
    void release();

   private:
    friend class AnswerRoom;
    Lease(AnswerRoom* room, std::size_t base) : room_(room), base_(base) {}
    AnswerRoom* room_ = nullptr;
    std::size_t base_ = 0;   // the request itself
    std::size_t extra_ = 0;  // room taken for an answer, or the answer's line
  };

  // A request just read: `bytes` are taken at once, even past the limit (the request is already
  // in memory); the role then reads no more until there is room again.
  Lease admit(std::size_t bytes);

  // Whether the role should read no more requests for now.
  bool full() const;
  std::size_t used() const;
  std::size_t limit() const { return limit_; }

 private:
  void change(std::size_t base_before, std::size_t extra_before, std::size_t base_after, std::size_t extra_after);
  bool grow(Lease& lease, std::size_t bytes);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t used_ = 0;
  std::size_t extra_ = 0;  // of every lease: room for answers and answers waiting
  std::deque<std::uint64_t> waiting_;  // tickets of the leases waiting to grow, in order
  std::uint64_t next_ticket_ = 0;
};

// What a request costs before its answer is known, besides the text of its params: its task, its
// read request and the answer it will send (measured: a little over 2 KiB each under a flood).
inline constexpr std::size_t request_cost = 4 * 1024;

// The room of the "system" role: what it may hold at once. A request above it (a long write) or
// an answer above it (a large attachment) is taken alone.
inline constexpr std::size_t answer_room_bytes = std::size_t{32} << 20;

// For the tools: makes room for `bytes` of an answer about to be built, in the request that runs
// on this thread; waits for it. Does nothing on a thread that runs no request (tests calling a tool
// directly).
void make_room(std::size_t bytes);

// Lets `make_room` reach the request's lease while this lives on this thread.
class RoomForThisThread {
 public:
  explicit RoomForThisThread(AnswerRoom::Lease& lease);
  ~RoomForThisThread();
  RoomForThisThread(const RoomForThisThread&) = delete;
  RoomForThisThread& operator=(const RoomForThisThread&) = delete;

 private:
  AnswerRoom::Lease* before_;
};

}  // namespace system_requests
