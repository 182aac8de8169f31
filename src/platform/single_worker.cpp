#include "platform/single_worker.h"

namespace quorvel {

std::optional<SingleWorker::Claim> SingleWorker::TryClaim() {
  if (busy_.exchange(true)) return std::nullopt;
  return Claim(this);
}

void SingleWorker::Claim::Launch(Work work) {
  SingleWorker* worker = worker_;
  worker->Wait();  // the last run has cleared busy and is at most delivering its report
  worker->thread_ = std::thread([worker, work = std::move(work)] {
    std::function<void()> report = work();
    worker->busy_.store(false);
    if (report) worker->PostReport(std::move(report));
  });
  worker_ = nullptr;  // the thread clears busy now
}

bool SingleWorker::Start(Work work) {
  std::optional<Claim> claim = TryClaim();
  if (!claim) return false;
  claim->Launch(std::move(work));
  return true;
}

void SingleWorker::Wait() {
  if (thread_.joinable()) thread_.join();
}

void SingleWorker::PostReport(std::function<void()> report) const {
  if (post_) {
    post_(std::move(report));
  } else {
    report();
  }
}

}  // namespace quorvel
