// backend.cpp: choosing between the simulated bench and the real PC.
#include "main/backend.h"

#include "platform/linux/open_platform.h"
#include "platform/sim/bench.h"

namespace nvburn {

namespace {

class BenchBackend final : public Backend {
 public:
  explicit BenchBackend(std::unique_ptr<sim::Bench> bench) : bench_(std::move(bench)) {}
  Platform& platform() override { return bench_->platform(); }
  bool finish(Console& con) override { return bench_->save(con); }

 private:
  std::unique_ptr<sim::Bench> bench_;
};

class RealPcBackend final : public Backend {
 public:
  explicit RealPcBackend(std::unique_ptr<Platform> pc) : pc_(std::move(pc)) {}
  Platform& platform() override { return *pc_; }
  bool finish(Console&) override { return true; }

 private:
  std::unique_ptr<Platform> pc_;
};

}  // namespace

std::unique_ptr<Backend> open_backend(const char* bench, Console& con) {
  if (bench != nullptr) {  // NVBURN_BENCH names a simulated PC
    std::unique_ptr<sim::Bench> opened = sim::open_bench(bench, con);
    if (!opened) return nullptr;
    return std::make_unique<BenchBackend>(std::move(opened));
  }
  return std::make_unique<RealPcBackend>(linuxpc::open_platform(linuxpc::Paths{}, con));
}

}  // namespace nvburn
