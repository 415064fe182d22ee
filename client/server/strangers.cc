#include "client/server/strangers.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <vector>

namespace kd {

namespace {

using Keys = std::array<std::string, 3>;

// The IPv4 addresses strangers come from, by /24.
using Spread = std::map<std::string, std::set<std::string>>;

void Count(Spread& spread, const SourceNetworks& networks) {
  if (!networks.ipv6 && !networks.loopback) spread[networks.keys[0]].insert(networks.keys[1]);
}

// A stranger's networks widest first, as they are weighed against each other.
Keys Weighed(const SourceNetworks& networks, const Spread& spread) {
  if (networks.loopback) return {"this PC", networks.keys[0], networks.keys[2]};
  if (networks.ipv6) return networks.keys;
  const auto addresses = spread.find(networks.keys[0]);
  const bool many = addresses != spread.end() && addresses->second.size() > Strangers::kFewAddresses;
  return {many ? networks.keys[0] : networks.keys[1], networks.keys[1], networks.keys[2]};
}

struct Row {
  Strangers::Id id;
  Keys keys;
  Strangers::Facts facts;
  std::uint64_t order;
};

// Idle longest first, then the earliest.
bool Idler(const Row& a, const Row& b) {
  return a.facts.heard != b.facts.heard ? a.facts.heard < b.facts.heard : a.order < b.order;
}

}  // namespace

void Strangers::Add(Id id, std::string_view address) {
  members_.insert_or_assign(id, Member{NetworksOf(address), next_++});
}

void Strangers::Remove(Id id) { members_.erase(id); }

Strangers::Choice Strangers::ForNewcomer(std::string_view address, const Look& look) const {
  const SourceNetworks newcomer = NetworksOf(address);
  Spread spread;
  Count(spread, newcomer);
  for (const auto& [id, member] : members_) Count(spread, member.networks);
  std::vector<Row> rows;
  rows.reserve(members_.size());
  for (const auto& [id, member] : members_)
    rows.push_back({id, Weighed(member.networks, spread), look(id), member.order});

  // Down from the widest network: at each width the one that holds most (pinned strangers count, as they hold
  // places), among those with a stranger that may go; a tie goes to the one whose idlest stranger is idlest.
  std::vector<const Row*> within;
  for (const Row& row : rows) within.push_back(&row);
  for (std::size_t level = 0; level < Keys().size(); ++level) {
    std::map<std::string_view, int> held;
    std::map<std::string_view, const Row*> idlest;
    for (const Row* row : within) {
      const std::string_view key = row->keys[level];
      ++held[key];
      if (row->facts.pinned) continue;
      const auto it = idlest.find(key);
      if (it == idlest.end() || Idler(*row, *it->second)) idlest.insert_or_assign(key, row);
    }
    if (idlest.empty()) return {};
    const auto chosen = std::max_element(idlest.begin(), idlest.end(), [&](const auto& a, const auto& b) {
      const int held_a = held[a.first];
      const int held_b = held[b.first];
      return held_a != held_b ? held_a < held_b : Idler(*b.second, *a.second);
    });
    const std::string key(chosen->first);
    std::erase_if(within, [&](const Row* row) { return row->keys[level] != key; });
  }
  const Row* victim = *std::min_element(within.begin(), within.end(), [](const Row* a, const Row* b) {
    if (a->facts.pinned != b->facts.pinned) return !a->facts.pinned;
    return Idler(*a, *b);
  });

  Choice choice{victim->id, false};
  const Keys mine = Weighed(newcomer, spread);
  for (std::size_t level = 0; level < mine.size(); ++level) {
    if (mine[level] == victim->keys[level]) continue;
    // The two sides of the narrowest network they share.
    int own = 0, theirs = 0;
    for (const Row& row : rows) {
      if (!std::equal(row.keys.begin(), row.keys.begin() + static_cast<std::ptrdiff_t>(level), mine.begin())) continue;
      if (row.keys[level] == mine[level]) ++own;
      if (row.keys[level] == victim->keys[level]) ++theirs;
    }
    choice.take = own + 2 <= theirs;
    break;
  }
  return choice;
}

std::size_t Strangers::ForPlace(const std::vector<std::string>& waiting) const {
  std::vector<SourceNetworks> candidates;
  candidates.reserve(waiting.size());
  Spread spread;
  for (const std::string& address : waiting) {
    candidates.push_back(NetworksOf(address));
    Count(spread, candidates.back());
  }
  for (const auto& [id, member] : members_) Count(spread, member.networks);
  std::vector<Keys> held;
  held.reserve(members_.size());
  for (const auto& [id, member] : members_) held.push_back(Weighed(member.networks, spread));

  // How many strangers share each of a candidate's networks, widest first: the lightest goes first.
  using Weight = std::array<std::size_t, std::tuple_size_v<Keys>>;
  std::size_t best = 0;
  Weight lightest{};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Keys mine = Weighed(candidates[i], spread);
    Weight weight{};
    for (const Keys& keys : held) {
      for (std::size_t level = 0; level < keys.size() && keys[level] == mine[level]; ++level) ++weight[level];
    }
    if (i == 0 || weight < lightest) {
      best = i;
      lightest = weight;
    }
  }
  return best;
}

}  // namespace kd
