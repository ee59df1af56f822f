#include "platform/job_schedule.h"

#include <algorithm>

struct JobSchedule::TimerState {
  Duration interval{};
  std::shared_ptr<Job> handler;  // shared with the ticks already waiting
  std::atomic<bool> cancelled{false};
};

namespace {

class ScheduledTimer final : public MainQueue::Timer {
 public:
  explicit ScheduledTimer(std::shared_ptr<std::atomic<bool>> cancelled)
      : cancelled(std::move(cancelled)) {}
  void cancel() override { cancelled->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled;
};

}  // namespace

void JobSchedule::schedule(Instant deadline, Entry entry) {
  scheduled.emplace(Key{deadline, nextSequence++}, std::move(entry));
}

void JobSchedule::postAt(Instant deadline, Job job) {
  schedule(deadline, Entry{std::move(job), nullptr});
}

std::unique_ptr<MainQueue::Timer> JobSchedule::startTimer(Instant first, Duration interval,
                                                          Job handler) {
  auto state = std::make_shared<TimerState>();
  state->interval = std::max(interval, Duration(1));  // a zero period would never advance
  state->handler = std::make_shared<Job>(std::move(handler));
  // The handle shares only the flag, through an aliasing pointer, so that the
  // handle keeps the state alive without knowing its type.
  std::shared_ptr<std::atomic<bool>> flag(state, &state->cancelled);
  schedule(first, Entry{nullptr, std::move(state)});
  return std::make_unique<ScheduledTimer>(std::move(flag));
}

std::vector<JobSchedule::Job> JobSchedule::takeTurn(Instant now) {
  std::vector<Job> turn;
  while (!scheduled.empty() && scheduled.begin()->first.first <= now) {
    auto node = scheduled.extract(scheduled.begin());
    const Instant deadline = node.key().first;
    Entry& entry = node.mapped();
    if (!entry.timer) {
      turn.push_back(std::move(entry.job));
      continue;
    }
    auto timer = std::move(entry.timer);
    if (timer->cancelled.load()) continue;
    // A timer cancelled by a job of this same turn must not fire after it.
    turn.emplace_back([timer] {
      if (!timer->cancelled.load()) (*timer->handler)();
    });
    // Next tick on the grid of the first deadline; ticks missed while the
    // queue was busy collapse into the one just taken.
    Instant next = deadline + timer->interval;
    while (next <= now) next += timer->interval;
    schedule(next, Entry{nullptr, std::move(timer)});
  }
  return turn;
}

std::optional<JobSchedule::Instant> JobSchedule::nextDeadline() const {
  for (const auto& [key, entry] : scheduled) {
    if (!entry.timer || !entry.timer->cancelled.load()) return key.first;
  }
  return std::nullopt;
}
