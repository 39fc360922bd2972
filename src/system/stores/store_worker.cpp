/*
 * Carries marks between a running job and its worker, words the answers for jobs cut short, and
 * times an idle worker's looks. WorkerThread::execute points the thread's marks at the job's own
 * data; calls made inside the job write through them, and WorkerThread::stop reads the change mark
 * to choose its text.
 */
#include "system/stores/store_worker.hpp"

#include "error_text/error_text.hpp"

namespace system_requests::stores {

namespace detail {

JobMarks& running_job() {
  thread_local JobMarks marks;
  return marks;
}

}  // namespace detail

void change_on_its_way(bool taken_back) {
  if (auto* mark = detail::running_job().on_its_way)
    mark->store(static_cast<int>(taken_back ? OnItsWay::taken_back : OnItsWay::unknown));
}

void once_answered(std::function<void()> then) {
  // The list is run by WorkerThread::execute after the body returns, and dropped if "stopped" was
  // answered first.
  if (auto* answered = detail::running_job().answered)
    answered->push_back(std::move(then));
  else
    then();
}

std::string stopped_text(const std::string& name, OnItsWay sent) {
  switch (sent) {
    case OnItsWay::taken_back:
      return name +
             " stopped before answering. The change may still be made; the app takes it back when it starts again.";
    case OnItsWay::unknown:
      return name + " stopped before answering. The change may have been made.";
    case OnItsWay::nothing:
      break;
  }
  return name + " stopped before answering.";
}

LookPlan plan_look(std::chrono::steady_clock::time_point now,
                   std::optional<std::chrono::steady_clock::time_point> last_look,
                   std::chrono::steady_clock::duration pace, bool due, bool stirred,
                   std::optional<std::chrono::steady_clock::time_point> timed) {
  if (due) return {true, std::nullopt};
  // News brings a look at most once a pace: a look that itself stirs the context (a reply it
  // waits for) cannot keep the worker awake.
  std::optional<std::chrono::steady_clock::time_point> at = timed;
  // With the last look at 10 s, a pace of 1 s and `timed` at 14 s, news at 10.3 s gives min(14,
  // 11) = 11 s, so a wait of 0.7 s.
  if (stirred) {
    const auto paced = last_look ? *last_look + pace : now;
    at = at ? std::min(*at, paced) : paced;
  }
  if (!at) return {};
  if (now >= *at) return {true, std::nullopt};
  return {false, *at - now};
}

std::string panic_text(std::exception_ptr thrown) {
  try {
    // Rethrowing is how the handlers below learn the type.
    std::rethrow_exception(std::move(thrown));
  } catch (const std::exception& e) {
    return error_text::of(e);
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
  }
  return "something went wrong";
}

}  // namespace system_requests::stores
