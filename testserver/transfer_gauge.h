// How many chunk transfers (stores and fetches of chunk bytes, through an address or the blob
// route) the server is serving at once, and the most it has served at once since the last
// reset: tests read it to see how many transfers a client runs side by side.
#pragma once

#include <atomic>
#include <string_view>

namespace vandu::testserver {

// True for the paths that carry chunk bytes.
bool is_chunk_transfer_path(std::string_view path);

class TransferGauge {
 public:
  void enter();
  void leave();
  int peak() const { return peak_.load(); }
  void reset_peak() { peak_.store(in_flight_.load()); }

  // Counts one transfer for its lifetime.
  class Scope {
   public:
    explicit Scope(TransferGauge* gauge) : gauge_(gauge) {
      if (gauge_ != nullptr)
        gauge_->enter();
    }
    ~Scope() {
      if (gauge_ != nullptr)
        gauge_->leave();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TransferGauge* gauge_;
  };

 private:
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace vandu::testserver
