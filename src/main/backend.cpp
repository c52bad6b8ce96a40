// backend.cpp: choosing between the simulated bench and the real PC.
#include "main/backend.h"

#include "platform/linux/open_platform.h"
#include "platform/sim/bench.h"

namespace nvburn {

namespace {

class BenchBackend final : public Backend {
 public:
  BenchBackend(std::unique_ptr<sim::Bench> bench, BackendUse use) : bench_(std::move(bench)), use_(use) {}
  Platform& platform() override { return bench_->platform(); }
  // A listing only looks: what its scan and its reads leave in the bench is
  // no state a part keeps, and a run's scan sets the same again.
  bool finish(Console& con) override { return use_ == BackendUse::List || bench_->save(con); }

 private:
  std::unique_ptr<sim::Bench> bench_;
  BackendUse use_;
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

std::unique_ptr<Backend> open_backend(const char* bench, Console& con, BackendUse use) {
  return open_backend(bench, con, linuxpc::Paths{}, use);
}

std::unique_ptr<Backend> open_backend(const char* bench, Console& con, const linuxpc::Paths& real_pc,
                                      BackendUse use) {
  if (bench != nullptr && *bench == '\0') {  // set, but to nothing: neither a bench nor the real PC was meant
    con.hint(std::string(sim::kBenchVariable) + " is set but empty: name a bench file, or unset it to work on the "
             "adapters of this PC; nothing was done");
    return nullptr;
  }
  if (bench != nullptr) {  // NVBURN_BENCH names a simulated PC
    std::unique_ptr<sim::Bench> opened =
        sim::open_bench(bench, con, use == BackendUse::List ? sim::BenchUse::Look : sim::BenchUse::Run);
    if (!opened) return nullptr;
    return std::make_unique<BenchBackend>(std::move(opened), use);
  }
  // sudo's environment reset drops NVBURN_BENCH: a run meant for a bench
  // must not go unnoticed on the real adapters.
  const bool listing = use == BackendUse::List;
  con.hint(std::string(listing ? "listing the adapters of this PC without writing their EEPROMs"
                               : "programming the adapters of this PC") +
           ": NVBURN_BENCH is not set (under sudo, keep it with sudo --preserve-env=NVBURN_BENCH)");
  const linuxpc::LeftAloneNotice notice = listing ? linuxpc::LeftAloneNotice::Listed : linuxpc::LeftAloneNotice::Hint;
  return std::make_unique<RealPcBackend>(linuxpc::open_platform(real_pc, con, notice));
}

}  // namespace nvburn
