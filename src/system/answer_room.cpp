#include "system/answer_room.hpp"

#include "runtime/runtime.hpp"

#include <chrono>

namespace system_requests {

AnswerRoom::Lease& AnswerRoom::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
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
  changed_.notify_all();
}

bool AnswerRoom::grow(Lease& lease, std::size_t bytes) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // In the order asked, so a large answer is not passed over for good; and the role reads nothing
  // new while anyone waits, so what the others hold only goes down.
  const auto fits = [&] {
    return waiting_.front() == ticket && (used_ + bytes <= limit_ || extra_ == lease.extra_);
  };
  bool stopped = false;
  while (!fits()) {
    if (runtime::BlockingPool::cancelled()) {
      stopped = true;
      // Taken anyway, out of turn: the process is on its way out.
      break;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  std::erase(waiting_, ticket);
  used_ += bytes;
  extra_ += bytes;
  lease.extra_ += bytes;
  lock.unlock();
  changed_.notify_all();
  return !stopped;
}

namespace {

thread_local AnswerRoom::Lease* this_thread_lease = nullptr;

}  // namespace

void make_room(std::size_t bytes) {
  if (this_thread_lease) (void)this_thread_lease->grow(bytes);
}

RoomForThisThread::RoomForThisThread(AnswerRoom::Lease& lease) : before_(std::exchange(this_thread_lease, &lease)) {}

RoomForThisThread::~RoomForThisThread() { this_thread_lease = before_; }

}  // namespace system_requests
