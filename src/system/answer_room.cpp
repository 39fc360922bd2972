/*
 * Keeps count of the bytes that requests and their answers hold, makes tools wait when a large
 * answer would not fit, and keeps large used buffers for reuse. A lease's two shares are mirrored
 * in the room's totals, and a change to them wakes the waiting tools. RoomForThisThread puts a
 * request's lease within reach of make_room and answer_writer on its thread. The room's lock may
 * be held while the buffers' lock is taken, never the other way round.
 */
#include "system/answer_room.hpp"

#include "runtime/runtime.hpp"

#include <chrono>

namespace system_requests {

AnswerRoom::Lease& AnswerRoom::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The share held so far is given back before the other is taken over; without the self-check,
    // a lease assigned to itself would lose its own.
    release();
    room_ = std::exchange(other.room_, nullptr);
    base_ = other.base_;
    extra_ = other.extra_;
  }
  return *this;
}

bool AnswerRoom::Lease::grow(std::size_t bytes) { return room_ ? room_->grow(*this, bytes) : true; }

void AnswerRoom::Lease::hold_answer(std::size_t bytes) {
  if (!room_) return;
  // The line replaces both shares: a request of 4096 bytes that took 1 MiB and built a 300-byte
  // line holds 300 from here on.
  room_->change(base_, extra_, 0, bytes);
  base_ = 0;
  extra_ = bytes;
}

void AnswerRoom::Lease::release() {
  if (!room_) return;
  room_->change(base_, extra_, 0, 0);
  room_ = nullptr;
  base_ = extra_ = 0;
}

AnswerRoom::Lease AnswerRoom::admit(std::size_t bytes) {
  change(0, 0, bytes, 0);
  return Lease(this, bytes);
}

bool AnswerRoom::full() const {
  std::lock_guard lock(mutex_);
  // A waiting tool makes the room full even below the limit, or new requests could keep taking the
  // bytes it waits for.
  return used_ >= limit_ || !waiting_.empty();
}

std::size_t AnswerRoom::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void AnswerRoom::change(std::size_t base_before, std::size_t extra_before, std::size_t base_after,
                        std::size_t extra_after) {
  {
    std::lock_guard lock(mutex_);
    used_ = used_ - base_before - extra_before + base_after + extra_after;
    extra_ = extra_ - extra_before + extra_after;
  }
  // All are woken because only the front ticket may go on, and a single wake-up could reach
  // another.
  changed_.notify_all();
}

// With a limit of 32 MiB and 20 in use, 8 more fit at once, while 16 wait. An answer of 40 MiB can
// never fit, so it goes once no other lease holds extra bytes.
bool AnswerRoom::grow(Lease& lease, std::size_t bytes) {
  std::unique_lock lock(mutex_);
  // Kept buffers never hold room a tool needs.
  if (used_ + buffers_.bytes() + bytes > limit_) (void)buffers_.let_go(KeptBuffers::Clock::duration::zero());
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // In the order asked, so a large answer is not passed over for good; and the role reads nothing
  // new while anyone waits, so what the others hold only goes down.
  const auto fits = [&] { return waiting_.front() == ticket && (used_ + bytes <= limit_ || extra_ == lease.extra_); };
  bool stopped = false;
  while (!fits()) {
    if (runtime::BlockingPool::cancelled()) {
      stopped = true;
      // Taken anyway, out of turn: the process is on its way out.
      break;
    }
    // The wait is cut into 100 ms pieces so that a cancelled pool is noticed even when no lease
    // changes.
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  // Removed by ticket, not from the front, since a cancelled wait may end while others are still
  // ahead.
  std::erase(waiting_, ticket);
  used_ += bytes;
  extra_ += bytes;
  lease.extra_ += bytes;
  lock.unlock();
  // The next ticket may now be at the front, so the others must look again.
  changed_.notify_all();
  return !stopped;
}

// False does not tell whether the buffer was kept: it also comes back when letting go is already
// under way.
bool AnswerRoom::keep(std::string buffer) {
  std::unique_lock lock(mutex_);
  if (used_ + buffers_.bytes() + buffer.capacity() > limit_) {
    lock.unlock();  // the buffer is freed outside the lock
    return false;
  }
  return buffers_.keep(std::move(buffer));
}

std::string KeptBuffers::take(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // The smallest sufficient buffer is picked, leaving larger ones for larger answers: of 2, 4
    // and 8 MiB, a request for 3 gets the 4.
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->buffer.capacity() >= bytes && (best == kept_.end() || it->buffer.capacity() < best->buffer.capacity()))
        best = it;
    if (best != kept_.end()) {
      std::string buffer = std::move(best->buffer);
      kept_.erase(best);
      bytes_ -= buffer.capacity();
      // Clearing drops the old text but leaves the capacity, which is what the caller wants.
      buffer.clear();
      return buffer;
    }
  }
  std::string buffer;
  buffer.reserve(bytes);
  return buffer;
}

bool KeptBuffers::keep(std::string buffer) {
  // Read before the move below, after which the capacity belongs to the kept string.
  const std::size_t size = buffer.capacity();
  std::lock_guard lock(mutex_);
  if (size < least_ || bytes_ + size > most_) return false;  // freed here
  kept_.push_back(Kept{std::move(buffer), Clock::now()});
  bytes_ += size;
  return !std::exchange(letting_go_, true);
}

bool KeptBuffers::let_go(Clock::duration idle) {
  std::vector<std::string> going;  // freed after the lock
  std::lock_guard lock(mutex_);
  const auto before = Clock::now() - idle;
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (idle == Clock::duration::zero() || it->since <= before) {
      bytes_ -= it->buffer.capacity();
      going.push_back(std::move(it->buffer));
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
  letting_go_ = !kept_.empty();
  return letting_go_;
}

std::size_t KeptBuffers::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

namespace {

// Not owned: null on a thread that runs no request.
thread_local AnswerRoom::Lease* this_thread_lease = nullptr;

}  // namespace

void make_room(std::size_t bytes) {
  if (this_thread_lease) (void)this_thread_lease->grow(bytes);
}

JsonWriter answer_writer(std::size_t expected_size) {
  // The surrounding space is part of the size asked for, so 1000 expected bytes look for a buffer
  // of 128 + 1000 + 8 = 1136.
  const std::size_t bytes = answer_front_bytes + expected_size + answer_back_bytes;
  std::string buffer;
  if (auto* kept = this_thread_lease ? this_thread_lease->buffers() : nullptr) buffer = kept->take(bytes);
  return JsonWriter(std::move(buffer), expected_size, answer_front_bytes, answer_back_bytes);
}

// The previous lease is remembered and put back, so these may nest on a thread if they end in
// reverse order. The lease must outlive this object.
RoomForThisThread::RoomForThisThread(AnswerRoom::Lease& lease) : before_(std::exchange(this_thread_lease, &lease)) {}

RoomForThisThread::~RoomForThisThread() { this_thread_lease = before_; }

}  // namespace system_requests
