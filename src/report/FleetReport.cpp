#include "report/FleetReport.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace pw {
namespace {

int ColourRank(std::string_view colour) {
  if (colour == "red") return 0;
  if (colour == "yellow") return 1;
  return 2;
}

std::string ObjectKey(std::string_view id, std::string_view view) {
  std::string key(id);
  key += '\0';
  key += view;
  return key;
}

// The last result of each name, by name.
std::map<std::string, const FleetTarget*> LastByName(const std::vector<FleetTarget>& targets) {
  std::map<std::string, const FleetTarget*> byName;
  for (const FleetTarget& target : targets) byName[target.name] = &target;
  return byName;
}

std::unordered_set<std::string> KeysOf(const FleetTarget& target) {
  std::unordered_set<std::string> keys;
  for (const FleetObject& o : target.objects) keys.insert(ObjectKey(o.id, o.view));
  return keys;
}

ComputerStatus StatusOf(const FleetTarget& target) {
  if (target.ok) return ComputerStatus::Scanned;
  return target.objects.empty() ? ComputerStatus::Failed : ComputerStatus::Incomplete;
}

// Rows under construction, found by identifier and view.
class RowTable {
 public:
  // `rate`: this run's instance, whose rating counts; a baseline's only fills a row it starts.
  std::size_t Find(const FleetObject& o, bool rate = true) {
    auto [it, added] = m_index.try_emplace(ObjectKey(o.id, o.view), m_rows.size());
    if (added) {
      m_rows.emplace_back();
      m_names.emplace_back();
      m_modules.emplace_back();
    }
    ObjectRow& row = m_rows[it->second];
    // Shards rated by different site databases may disagree: the harshest rating stands.
    if (added || (rate && ColourRank(o.colour) < ColourRank(row.colour))) {
      row.id = o.id;
      row.view = o.view;
      row.colour = o.colour;
      row.risk = o.risk;
      row.type = o.type;
      row.file = o.file;
      row.desc = o.desc;
      row.link = o.link;
      row.database = o.database;
      row.known = o.known;
    }
    return it->second;
  }
  // false when the computer listed the object already.
  bool AddInstance(std::size_t row, const FleetObject& o, std::size_t computer) {
    std::vector<std::size_t>& computers = m_rows[row].computers;
    if (!computers.empty() && computers.back() == computer) return false;
    computers.push_back(computer);
    if (!o.registeredName.empty()) m_names[row].insert(o.registeredName);
    if (!o.module.empty()) m_modules[row].insert(o.module);
    return true;
  }
  std::vector<ObjectRow> Finish() {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
      m_rows[i].registeredNames.assign(m_names[i].begin(), m_names[i].end());
      m_rows[i].modules.assign(m_modules[i].begin(), m_modules[i].end());
    }
    return std::move(m_rows);
  }

 private:
  std::vector<ObjectRow> m_rows;
  std::vector<std::set<std::string>> m_names, m_modules;
  std::unordered_map<std::string, std::size_t> m_index;
};

}  // namespace

FleetReport BuildFleetReport(const std::vector<FleetTarget>& current,
                             const std::vector<FleetTarget>* baseline) {
  FleetReport report;
  FleetSummary& summary = report.summary;
  const auto now = LastByName(current);
  std::map<std::string, const FleetTarget*> before;
  if (baseline != nullptr) before = LastByName(*baseline);
  summary.baseline = baseline != nullptr;

  // Computers by name: this run's, then the baseline's that this run lacks.
  std::map<std::string, std::pair<const FleetTarget*, const FleetTarget*>> names;
  for (const auto& [name, target] : now) names[name].first = target;
  for (const auto& [name, target] : before) names[name].second = target;

  RowTable rows;
  // Per computer, the keys new and gone, turned into row indices once rows are sorted.
  std::vector<std::vector<std::string>> newKeys(names.size()), goneKeys(names.size());
  for (const auto& [name, pair] : names) {
    const auto [target, old] = pair;
    const std::size_t index = report.computers.size();
    ComputerRow& computer = report.computers.emplace_back();
    computer.name = name;
    if (target == nullptr) {
      computer.status = ComputerStatus::Missing;
      computer.source = old->source;
      ++summary.missingComputers;
      continue;
    }
    computer.source = target->source;
    computer.error = target->error;
    computer.status = StatusOf(*target);
    computer.isNew = summary.baseline && old == nullptr;
    if (computer.isNew) ++summary.newComputers;
    for (const FleetObject& o : target->objects) {
      if (!rows.AddInstance(rows.Find(o), o, index)) continue;
      if (o.colour == "green")
        ++computer.green;
      else if (o.colour == "yellow")
        ++computer.yellow;
      else
        ++computer.red;
    }
    if (old == nullptr) continue;
    // Only a complete read says what a computer has: new needs the old scan whole, gone the new.
    const auto nowKeys = KeysOf(*target);
    const auto oldKeys = KeysOf(*old);
    std::set<std::string> added, removed;
    if (old->ok) {
      for (const FleetObject& o : target->objects) {
        std::string key = ObjectKey(o.id, o.view);
        if (!oldKeys.contains(key)) added.insert(std::move(key));
      }
    }
    if (target->ok) {
      for (const FleetObject& o : old->objects) {
        std::string key = ObjectKey(o.id, o.view);
        if (!nowKeys.contains(key) && removed.insert(key).second) rows.Find(o, false);
      }
    }
    newKeys[index].assign(added.begin(), added.end());
    goneKeys[index].assign(removed.begin(), removed.end());
  }

  std::unordered_set<std::string> everBefore;
  if (baseline != nullptr) {
    for (const FleetTarget& target : *baseline) {
      for (const FleetObject& o : target.objects) everBefore.insert(ObjectKey(o.id, o.view));
    }
  }

  std::vector<ObjectRow> unsorted = rows.Finish();
  std::vector<std::size_t> order(unsorted.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Objects still on the fleet first; red first, then the rarest, then by identifier and view.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ObjectRow& x = unsorted[a];
    const ObjectRow& y = unsorted[b];
    auto rank = [](const ObjectRow& r) {
      return std::make_tuple(r.computers.empty(), ColourRank(r.colour), r.computers.size());
    };
    if (rank(x) != rank(y)) return rank(x) < rank(y);
    return std::tie(x.id, x.view) < std::tie(y.id, y.view);
  });
  std::unordered_map<std::string, std::size_t> position;
  report.objects.reserve(order.size());
  for (std::size_t i : order) {
    ObjectRow& row = report.objects.emplace_back(std::move(unsorted[i]));
    std::string key = ObjectKey(row.id, row.view);
    row.newToFleet = summary.baseline && !row.computers.empty() && !everBefore.contains(key);
    position.emplace(std::move(key), report.objects.size() - 1);
  }
  for (std::size_t c = 0; c < report.computers.size(); ++c) {
    ComputerRow& computer = report.computers[c];
    for (const std::string& key : newKeys[c]) {
      std::size_t row = position.at(key);
      computer.newObjects.push_back(row);
      report.objects[row].newOn.push_back(c);
    }
    for (const std::string& key : goneKeys[c]) {
      std::size_t row = position.at(key);
      computer.goneObjects.push_back(row);
      report.objects[row].goneFrom.push_back(c);
    }
    summary.newInstances += computer.newObjects.size();
    summary.goneInstances += computer.goneObjects.size();
    switch (computer.status) {
      case ComputerStatus::Scanned:
        ++summary.scanned;
        break;
      case ComputerStatus::Incomplete:
        ++summary.incomplete;
        break;
      case ComputerStatus::Failed:
        ++summary.failed;
        break;
      case ComputerStatus::Missing:
        continue;
    }
    ++summary.computers;
  }
  for (const ObjectRow& row : report.objects) {
    if (row.computers.empty()) {
      ++summary.goneFromFleet;
      continue;
    }
    if (row.newToFleet) ++summary.newToFleet;
    std::size_t& count = row.colour == "green"    ? summary.greenObjects
                         : row.colour == "yellow" ? summary.yellowObjects
                                                  : summary.redObjects;
    ++count;
  }
  return report;
}

}  // namespace pw
