// The I/O module in virtual time: it answers each whole status request with
// a frame of its eight inputs after its delay, may push changes, fall
// silent, reset, refuse or lose SYNs in spells, and keep its side open after
// the plugin's FIN. It also checks what arrives: only whole requests, one
// after the other.
#pragma once

#include <map>
#include <set>
#include <string>

#include "os/sim/net.h"
#include "tools/simulate/options.h"

namespace simulate {

std::string FrameFor(int mask);

class ModuleModel : public sim::Peer {
 public:
  explicit ModuleModel(const Options& options);
  // Listens on 127.0.0.1 at both ports and schedules the spells.
  void Start();

  Answer OnConnect(sim::Connection* connection) override;
  void OnData(sim::Connection* connection, const std::string& bytes) override;
  void OnFin(sim::Connection* connection) override;

  // Masks this module sent on connection id.
  const std::set<int>& MasksSent(uint32_t connection) { return links_[connection].masks; }
  // The connections still open on both sides.
  std::set<uint32_t> OpenLinks() const;

 private:
  struct Link {
    sim::Connection* connection = nullptr;
    std::string pending;  // bytes of a request not whole yet
    std::set<int> masks;
    bool open = false;
  };
  void Reply(sim::Connection* connection);
  void SendFrame(sim::Connection* connection);
  void ScheduleSpells(double perMinute, int64_t lengthUs, int64_t* untilUs, const char* what);
  void ScheduleChange();
  void ScheduleReset();

  const Options& options_;
  int mask_ = 0;
  int64_t silentUntil_ = 0;
  int64_t refuseUntil_ = 0;
  int64_t dropUntil_ = 0;
  std::map<uint32_t, Link> links_;
};

}  // namespace simulate
