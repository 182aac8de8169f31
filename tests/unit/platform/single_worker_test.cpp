#include "platform/single_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A second start while a run is busy is refused without calling its work; a claim that is never
// launched gives the worker back; the next start after a run finds it idle.
TEST(SingleWorker, RefusesAStartWhileBusyAndReleasesAnUnlaunchedClaim) {
  SingleWorker worker;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> runs{0};
  ASSERT_TRUE(worker.Start([&, gate]() -> std::function<void()> {
    ++runs;
    gate.wait();
    return {};
  }));
  EXPECT_TRUE(worker.Busy());
  EXPECT_FALSE(worker.Start([&]() -> std::function<void()> {
    runs += 100;
    return {};
  }));
  EXPECT_FALSE(worker.TryClaim().has_value());
  release.set_value();
  worker.Wait();
  EXPECT_FALSE(worker.Busy());
  EXPECT_EQ(runs.load(), 1);

  {
    std::optional<SingleWorker::Claim> claim = worker.TryClaim();
    ASSERT_TRUE(claim.has_value());
    EXPECT_TRUE(worker.Busy());
    EXPECT_FALSE(worker.Start([] { return std::function<void()>{}; }));
  }
  EXPECT_FALSE(worker.Busy());
  EXPECT_TRUE(worker.Start([&]() -> std::function<void()> {
    ++runs;
    return {};
  }));
  worker.Wait();
  EXPECT_EQ(runs.load(), 2);
}

// The destructor waits for the running work: nothing it uses is gone before it ends.
TEST(SingleWorker, DestructionJoinsTheRunningWork) {
  std::atomic<bool> finished{false};
  {
    SingleWorker worker;
    ASSERT_TRUE(worker.Start([&]() -> std::function<void()> {
      std::this_thread::sleep_for(50ms);
      finished = true;
      return {};
    }));
  }
  EXPECT_TRUE(finished.load());
}

// The report of the result goes through the owner's Post once busy is clear (so its handler may
// start the next run), intermediate reports the same way; without a Post it runs on the worker.
TEST(SingleWorker, PostsReportsToTheOwnerAfterBusyClears) {
  std::mutex mutex;
  std::vector<std::function<void()>> queue;  // the owner's thread, pumped by hand
  SingleWorker worker([&](std::function<void()> report) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(report));
  });
  std::vector<int> seen;
  bool idleAtResult = false;
  ASSERT_TRUE(worker.Start([&]() -> std::function<void()> {
    worker.PostReport([&] { seen.push_back(1); });
    return [&] {
      seen.push_back(2);
      idleAtResult = !worker.Busy();
    };
  }));
  worker.Wait();
  EXPECT_TRUE(seen.empty());  // nothing ran on the worker thread
  std::lock_guard lock(mutex);
  ASSERT_EQ(queue.size(), 2u);
  for (auto& report : queue) report();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_TRUE(idleAtResult);

  SingleWorker direct;
  std::thread::id reportedOn;
  bool idleAtDirectReport = false;
  ASSERT_TRUE(direct.Start([&]() -> std::function<void()> {
    return [&] {
      reportedOn = std::this_thread::get_id();
      idleAtDirectReport = !direct.Busy();
    };
  }));
  direct.Wait();
  EXPECT_TRUE(idleAtDirectReport);
  EXPECT_NE(reportedOn, std::thread::id{});
  EXPECT_NE(reportedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvel
