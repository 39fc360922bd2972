#pragma once
// The memory the "system" role's requests may hold at once, counted in bytes: each request from
// the moment it is read until its answer has gone to the engine (or failed to go). A request holds
// its own size while it is worked on, a tool that is about to build a large answer takes room for
// it first (and waits for that room), and a built answer holds its line until it is sent. While the
// room is full, or a tool waits for room, the role reads no more requests: they wait in the
// engine's socket, so an engine that reads its answers loses none of them.

#include "system/json_text.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace system_requests {

// The buffers of large answers that went, kept a moment for the next large answers (the next
// chunks of a file being read): memory fresh from the system costs more per byte than building the
// answer in it (a 4 MiB chunk's answer took several times as long in fresh memory as in memory
// used before). Buffers not taken again within a moment go back to the system.
class KeptBuffers {
 public:
  using Clock = std::chrono::steady_clock;
  // Only buffers of `least` bytes and more are kept (smaller ones come back from the heap as
  // cheaply), and `most` bytes of them at once.
  KeptBuffers(std::size_t least, std::size_t most) : least_(least), most_(most) {}
  KeptBuffers(const KeptBuffers&) = delete;
  KeptBuffers& operator=(const KeptBuffers&) = delete;

  // An empty buffer with room for `bytes`: the smallest kept one large enough, else a new one.
  std::string take(std::size_t bytes);
  // Keeps the buffer of an answer that went, when it is large and there is room among the kept.
  // True when the caller should start letting kept buffers go (`let_go` until it gives false):
  // nothing was kept before, or the one letting go had stopped.
  bool keep(std::string buffer);
  // Lets go of the buffers not taken for `idle` (all of them for zero). False once none is kept:
  // the next `keep` asks for letting go again.
  bool let_go(Clock::duration idle);
  std::size_t bytes() const;

 private:
  struct Kept {
    std::string buffer;
    Clock::time_point since;
  };
  const std::size_t least_;
  const std::size_t most_;
  mutable std::mutex mutex_;
  std::vector<Kept> kept_;
  std::size_t bytes_ = 0;
  bool letting_go_ = false;
};

class AnswerRoom {
 public:
  // Half the room's bytes at most are kept in buffers of answers that went, each of 1 MiB or more;
  // they count in the room, and go when a tool needs their room.
  explicit AnswerRoom(std::size_t limit) : limit_(limit), buffers_(std::size_t{1} << 20, limit / 2) {}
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
    // The buffers the room kept from answers that went; none without a room.
    KeptBuffers* buffers() const { return room_ ? &room_->buffers_ : nullptr; }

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
  // The buffers of large answers that went, for the next ones.
  KeptBuffers& buffers() { return buffers_; }
  // Keeps the buffer of an answer that went while what the room holds and keeps stays within its
  // bytes; as `KeptBuffers::keep`.
  bool keep(std::string buffer);

 private:
  void change(std::size_t base_before, std::size_t extra_before, std::size_t base_after, std::size_t extra_after);
  bool grow(Lease& lease, std::size_t bytes);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t used_ = 0;
  std::size_t extra_ = 0;              // of every lease: room for answers and answers waiting
  std::deque<std::uint64_t> waiting_;  // tickets of the leases waiting to grow, in order
  std::uint64_t next_ticket_ = 0;
  KeptBuffers buffers_;
};

// What a request costs before its answer is known, besides the text of its params: its task, its
// read request and the answer it will send (measured: a little over 2 KiB each under a flood).
inline constexpr std::size_t request_cost = std::size_t{4} * 1024;

// The room of the "system" role: what it may hold at once. A request above it (a long write) or
// an answer above it (a large attachment) is taken alone.
inline constexpr std::size_t answer_room_bytes = std::size_t{32} << 20;

// For the tools: makes room for `bytes` of an answer about to be built, in the request that runs
// on this thread; waits for it. Does nothing on a thread that runs no request (tests calling a tool
// directly).
void make_room(std::size_t bytes);

// What an answer's params and its request line add around a service's answer at most, before it
// and after it.
inline constexpr std::size_t answer_front_bytes = 128;
inline constexpr std::size_t answer_back_bytes = 8;

// For the tools: a writer for a large answer about to be built (after `make_room`), in a buffer
// the role kept from an answer that went when it has one, with room around the text for the
// answer's params and line, so the answer is sent from where it was written.
JsonWriter answer_writer(std::size_t expected_size);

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
