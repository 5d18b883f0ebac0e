/*
 * Plays the module as a peer on the simulated network: OnData matches requests byte by byte, and
 * an event on the kernel's clock sends each answer later. Start sets off timers that re-arm
 * themselves and change mask_, reset links or move the ends of the fault spells, which OnConnect
 * and Reply compare with the current time. links_ keeps the entries of closed connections, so the
 * masks sent on them can still be looked up. The random draws come from the kernel's generator, so
 * their order is part of what a seed replays.
 */
#include "tools/simulate/module_model.h"

#include <cmath>

#include "os/sim/kernel.h"
#include "status/Gpiovoxmirape08.h"

namespace simulate {

using sim::K;
using sim::N;

// Input k is bit k-1 of mask and byte 2k-1 of the frame; the other bytes stay zero. Mask 5, for
// example, is inputs 1 and 3 and sets bytes 1 and 5.
std::string FrameFor(int mask) {
  std::string frame(static_cast<size_t>(kReplyFrameSize), '\0');
  for (int k = 1; k <= kInputCount; ++k) frame[static_cast<size_t>(2 * k - 1)] = (mask >> (k - 1)) & 1;
  return frame;
}

ModuleModel::ModuleModel(const Options& options) : options_(options) {}

namespace {

int64_t Exponential(double perMinute) {
  // Minutes between events, drawn from the seed: the mean is 1/perMinute.
  const double u = (static_cast<double>(K().Rng().Below(1000000)) + 1) / 1000001.0;
  // u lies strictly between 0 and 1, so the logarithm is finite and the gap positive. At 2 events
  // per minute, u = 0.5 gives 0.347 minutes, about 20.8 s.
  double minutes = -std::log(u) / perMinute;
  if (minutes > 1e6) minutes = 1e6;
  return static_cast<int64_t>(minutes * 60000000);
}

}  // namespace

void ModuleModel::Start() {
  N().Listen(0x7F000001, 9761, this);
  N().Listen(0x7F000001, 9762, this);
  mask_ = static_cast<int>(K().Rng().Below(256));
  ScheduleSpells(options_.silentPerMinute, options_.silentUs, &silentUntil_, "silent");
  ScheduleSpells(options_.refusePerMinute, options_.spellUs, &refuseUntil_, "refuses");
  ScheduleSpells(options_.dropPerMinute, options_.spellUs, &dropUntil_, "loses SYNs");
  if (options_.changesPerMinute > 0) ScheduleChange();
  if (options_.resetPerMinute > 0) ScheduleReset();
}

// The next gap runs from the start of a spell, not its end, so spells can overlap; the later one
// then moves the end to its own start plus lengthUs.
void ModuleModel::ScheduleSpells(double perMinute, int64_t lengthUs, int64_t* untilUs,
                                 const char* what) {
  if (perMinute <= 0) return;
  K().At(K().Now() + Exponential(perMinute), [this, perMinute, lengthUs, untilUs, what] {
    *untilUs = K().Now() + lengthUs;
    K().Trace("module %s for %lld us", what, static_cast<long long>(lengthUs));
    ScheduleSpells(perMinute, lengthUs, untilUs, what);
  });
}

void ModuleModel::ScheduleChange() {
  K().At(K().Now() + Exponential(options_.changesPerMinute), [this] {
    mask_ ^= 1 << K().Rng().Below(8);
    K().Trace("module inputs now %d", mask_);
    if (options_.push) {
      for (auto& [id, link] : links_) {
        if (link.open) SendFrame(link.connection);
      }
    }
    ScheduleChange();
  });
}

void ModuleModel::ScheduleReset() {
  K().At(K().Now() + Exponential(options_.resetPerMinute), [this] {
    for (auto& [id, link] : links_) {
      if (!link.open) continue;
      K().Trace("module resets connection %u", id);
      link.open = false;
      N().Reset(link.connection);
    }
    ScheduleReset();
  });
}

sim::Peer::Answer ModuleModel::OnConnect(sim::Connection* c) {
  // Where the two kinds of spell overlap, losing the SYN wins over refusing it.
  if (K().Now() < dropUntil_) return Answer::kDrop;
  if (K().Now() < refuseUntil_) return Answer::kRefuse;
  Link& link = links_[c->id];
  link.connection = c;
  link.open = true;
  K().Trace("module accepts connection %u on port %u", c->id, c->port);
  return Answer::kAccept;
}

void ModuleModel::OnData(sim::Connection* c, const std::string& bytes) {
  Link& link = links_[c->id];
  if (!link.open) return;
  const std::string request(statusRequest);
  for (char b : bytes) {
    link.pending.push_back(b);
    if (request.compare(0, link.pending.size(), link.pending) != 0) {
      K().Fail("the module got a broken request on connection " + std::to_string(c->id) +
               " (a message sent in part, then another)");
      return;
    }
    if (link.pending.size() == request.size()) {
      link.pending.clear();
      Reply(c);
    }
  }
}

void ModuleModel::Reply(sim::Connection* c) {
  // Silence is judged when the request is whole: one that falls in a spell is never answered,
  // while a reply already scheduled still goes out during it.
  if (K().Now() < silentUntil_) return;
  const int64_t delay = options_.replyDelayUs + K().Rng().Between(0, options_.replyJitterUs);
  const uint32_t id = c->id;
  K().At(K().Now() + delay, [this, id] {
    // The link may have closed during the delay, so its state is looked up again by id. mask_ is
    // also read only now, so an input change during the delay shows in the reply.
    Link& link = links_[id];
    if (!link.open) return;
    // Two frames in one segment, as a module may answer a request it got
    // twice.
    link.masks.insert(mask_);
    N().Send(link.connection, options_.doubleFrames ? FrameFor(mask_) + FrameFor(mask_)
                                                    : FrameFor(mask_));
  });
}

void ModuleModel::SendFrame(sim::Connection* c) {
  Link& link = links_[c->id];
  link.masks.insert(mask_);
  N().Send(c, FrameFor(mask_));
}

void ModuleModel::OnFin(sim::Connection* c) {
  Link& link = links_[c->id];
  if (!link.open) return;
  // link.open stays true, so replies and pushes still go out after the FIN.
  if (options_.keepsOpenAfterFin) return;  // its side stays open until a reset or for ever
  link.open = false;
  N().Fin(c);
}

std::set<uint32_t> ModuleModel::OpenLinks() const {
  std::set<uint32_t> open;
  for (const auto& [id, link] : links_) {
    if (link.open) open.insert(id);
  }
  return open;
}

}  // namespace simulate
