/*
 * Builds a fleet report from per-computer scan results, optionally set against an earlier baseline
 * scan. Add and AddBaseline intern each object into a row keyed by identifier and view, and each
 * computer's findings into shared profiles, so computers that found the same things share one
 * entry. Finish then runs Group, Count, Describe and Order in that sequence: it puts computers in
 * groups, adds each group into its rows and the summary, works out each row's file variants and
 * load states, and moves the rows into the report in ranked order. Because Order moves the rows
 * out, the builder's state is used up by the first Finish.
 */
#include "report/FleetReport.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

namespace pw {
namespace {

using Index = std::uint32_t;
// Marks a computer with no current or no baseline profile, and a group with no change to count.
constexpr Index kNone = std::numeric_limits<Index>::max();

// Lower is harsher, so sorting by rank puts red first; a value outside the three colours ranks as
// red.
int ColourRank(Rating colour) {
  switch (colour) {
    case Rating::Red:
      return 0;
    case Rating::Yellow:
      return 1;
    case Rating::Green:
      return 2;
  }
  return 0;
}

// The NUL between the parts keeps ("ab","c") and ("a","bc") apart.
std::string ObjectKey(std::string_view id, std::string_view view) {
  std::string key(id);
  key += '\0';
  key += view;
  return key;
}

// Appends the index's raw bytes, a fixed width per index, so keys built from lists of indexes only
// match when the lists match.
void AppendIndex(std::string& key, Index value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Values kept once, found again by a key that identifies them.
template <typename Value>
class Interned {
 public:
  // Returns the index of the value first stored under key; a later call with the same key ignores
  // its value. Example: Find("x",A) gives 0, Find("y",B) gives 1, Find("x",C) gives 0 and C is
  // dropped, so the key must cover everything that matters in the value.
  Index Find(std::string key, const Value& value) {
    auto [it, added] = m_index.try_emplace(std::move(key), static_cast<Index>(m_values.size()));
    if (added) m_values.push_back(value);
    return it->second;
  }
  // The reference points into the vector and is only good until a Find adds a value.
  Value& operator[](Index i) { return m_values[i]; }
  std::size_t size() const { return m_values.size(); }

 private:
  std::vector<Value> m_values;
  std::unordered_map<std::string, Index> m_index;
};

// What one scan found on one computer: its state and the sorted set of what it holds.
struct Profile {
  ComputerStatus status = ComputerStatus::Scanned;
  std::string source, error;
  std::vector<Index> holdings;  // Holding indices, sorted
};

// An earlier scan of a computer: whether it read everything and which objects it found.
struct OldProfile {
  bool ok = true;
  std::string source;
  std::vector<Index> rows;  // row indices, sorted
};

// One object held one way: its row, the file it has there and how it loads there.
struct Holding {
  // Indexes into State::rows, State::files and State::loads.
  Index row = 0, file = 0, load = 0;
};

struct Computer {
  std::string name;
  // Indexes into State::profiles and State::oldProfiles; kNone when the computer is absent from
  // the current run or the baseline.
  Index profile = kNone, old = kNone;
};

// The objects added and removed between an old and a new profile.
struct Change {
  std::vector<Index> added, removed;
};

// Example: ok gives Scanned; not ok with objects gives Incomplete; not ok with nothing gives
// Failed.
ComputerStatus StatusOf(const FleetTarget& target) {
  if (target.ok) return ComputerStatus::Scanned;
  return target.objects.empty() ? ComputerStatus::Failed : ComputerStatus::Incomplete;
}

// Files are told apart only by these four fields; any other field comes from the first file
// interned under the key.
std::string FileKey(const FleetFile& f) {
  return f.state + '\0' + f.sha256 + '\0' + f.signature + '\0' + f.signer;
}

// One character for the state, then the verdict: a state of 2 with verdict "allowed" gives
// "2allowed".
std::string LoadKey(const FleetLoad& l) {
  return std::string(1, static_cast<char>('0' + static_cast<int>(l.state))) + l.verdict;
}

bool Signed(const FleetFile& f) { return f.signature == "signed"; }

// Both inputs must be sorted ascending. Example: {1,3,5} less {3} gives {1,5}.
std::vector<Index> Difference(const std::vector<Index>& a, const std::vector<Index>& b) {
  std::vector<Index> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

// The machine's state decides first: empty gives a default FleetLoad, and anything other than the
// four named states gives Denied with the machine's text.
FleetLoad ClassifyLoad(std::string_view machine, const std::vector<std::string>& userStates) {
  if (machine.empty()) return {};
  if (machine == "unknown") return {LoadClass::Unknown, std::string(machine)};
  if (machine == "no browser loads it") return {LoadClass::NoBrowser, std::string(machine)};
  if (machine == "waiting for the user's approval")
    return {LoadClass::Waiting, std::string(machine)};
  if (machine != "allowed") return {LoadClass::Denied, std::string(machine)};
  // Allowed for the machine: the users decide, and one who lets it load is enough.
  const std::string* waiting = nullptr;
  const std::string* denied = nullptr;
  // With no user states the machine's "allowed" stands.
  bool undecided = userStates.empty();
  for (const std::string& state : userStates) {
    // One enabled user wins over any number of denials.
    if (state == "enabled") return {LoadClass::Loads, std::string(machine)};
    if (state == "waiting for the user's approval") {
      waiting = &state;
    } else if (state == "unknown") {
      undecided = true;
    } else if (denied == nullptr) {
      denied = &state;
    }
  }
  // Example: {"disabled","waiting..."} gives Waiting; {"disabled","unknown"} gives Loads;
  // {"disabled"} gives Denied with "disabled".
  if (waiting != nullptr) return {LoadClass::Waiting, *waiting};
  if (undecided || denied == nullptr) return {LoadClass::Loads, std::string(machine)};
  return {LoadClass::Denied, *denied};
}

// rows, names, modules, rated and inBaseline are parallel, all indexed by row, and grow together
// only in Row.
struct FleetBuilder::State {
  // Objects by identifier and view, with what the page shows of them.
  std::vector<ObjectRow> rows;
  // Sets, so repeats merge and the report lists them sorted.
  std::vector<std::set<std::string>> names, modules;
  // rated: a current-run instance has set the row's rating; inBaseline: some baseline scan held
  // the row.
  std::vector<bool> rated, inBaseline;
  std::unordered_map<std::string, Index> rowIndex;

  Interned<FleetFile> files;
  Interned<FleetLoad> loads;
  Interned<Holding> holdings;
  Interned<Profile> profiles;
  Interned<OldProfile> oldProfiles;
  Interned<Change> changes;
  std::vector<Computer> computers;
  std::unordered_map<std::string, Index> computerIndex;
  // Set by UseBaseline or AddBaseline; turns on isNew for computers and newToFleet for objects.
  bool baseline = false;

  // `rate`: this run's instance, whose rating counts; a baseline's only fills a row no instance
  // of this run has rated.
  Index Row(const FleetObject& o, bool rate) {
    // The new index is rows.size(), used only when the key is new, which is why every parallel
    // vector is pushed here.
    auto [it, added] =
        rowIndex.try_emplace(ObjectKey(o.id, o.view), static_cast<Index>(rows.size()));
    if (added) {
      rows.emplace_back();
      names.emplace_back();
      modules.emplace_back();
      rated.push_back(false);
      inBaseline.push_back(false);
    }
    const Index r = it->second;
    ObjectRow& row = rows[r];
    // Shards rated by different site databases may disagree: the harshest rating stands.
    const bool first = rate && !rated[r];
    // Example: a baseline row is Green; a current Yellow replaces it as the first rated instance;
    // a later Red replaces that (rank 0 < 1); a later Green leaves Red.
    if (added || first || (rate && ColourRank(o.colour) < ColourRank(row.colour))) {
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
    if (rate) rated[r] = true;
    return r;
  }

  // Add and AddBaseline reach the same Computer for the same name; the reference is good only
  // until another computer is added.
  Computer& ComputerNamed(const std::string& name) {
    auto [it, added] = computerIndex.try_emplace(name, static_cast<Index>(computers.size()));
    if (added) computers.push_back({name});
    return computers[it->second];
  }

  // A second Add for the same name replaces that computer's profile.
  void Add(const FleetTarget& target) {
    Profile profile{StatusOf(target), target.source, target.error, {}};
    std::set<Index> seenRows;
    for (const FleetObject& o : target.objects) {
      const Index row = Row(o, true);
      // Row has already run, so the duplicate's rating still counts, but only the first instance's
      // names, module, file and load are kept.
      if (!seenRows.insert(row).second) continue;  // listed twice: once per view
      if (!o.registeredName.empty()) names[row].insert(o.registeredName);
      if (!o.module.empty()) modules[row].insert(o.module);
      Holding h{row, files.Find(FileKey(o.moduleFile), o.moduleFile),
                loads.Find(LoadKey(o.load), o.load)};
      std::string key;
      AppendIndex(key, h.row);
      AppendIndex(key, h.file);
      AppendIndex(key, h.load);
      profile.holdings.push_back(holdings.Find(std::move(key), h));
    }
    // Sorted, so two computers that found the same holdings build the same key.
    std::sort(profile.holdings.begin(), profile.holdings.end());
    std::string key = std::to_string(static_cast<int>(profile.status)) + profile.source + '\0' +
                      profile.error + '\0';
    for (Index h : profile.holdings) AppendIndex(key, h);
    // Computers equal in status, source, error and holdings share one profile index.
    const Index id = profiles.Find(std::move(key), profile);
    ComputerNamed(target.name).profile = id;
  }

  // Baseline objects never rate a row and only mark it as seen; repeated rows are removed after
  // sorting.
  void AddBaseline(const FleetTarget& target) {
    OldProfile old{target.ok, target.source, {}};
    for (const FleetObject& o : target.objects) {
      const Index row = Row(o, false);
      inBaseline[row] = true;
      old.rows.push_back(row);
    }
    std::sort(old.rows.begin(), old.rows.end());
    old.rows.erase(std::unique(old.rows.begin(), old.rows.end()), old.rows.end());
    std::string key = (old.ok ? "1" : "0") + old.source + '\0';
    for (Index r : old.rows) AppendIndex(key, r);
    ComputerNamed(target.name).old = oldProfiles.Find(std::move(key), old);
  }

  // Only a complete read says what a computer has: new needs the old scan whole, gone the new.
  Change ChangeBetween(Index profileId, Index oldId) {
    // References stay good because nothing here adds to profiles or oldProfiles.
    const Profile& now = profiles[profileId];
    const OldProfile& before = oldProfiles[oldId];
    std::vector<Index> rowsNow;
    for (Index h : now.holdings) rowsNow.push_back(holdings[h].row);
    // Holdings are sorted by holding index, not row, so the rows need their own sort for
    // Difference. Example: old ok rows {2,4}, now {4,7} and Scanned give added {7}, removed {2};
    // if now is Incomplete, removed stays empty.
    std::sort(rowsNow.begin(), rowsNow.end());
    Change change;
    if (before.ok) change.added = Difference(rowsNow, before.rows);
    if (now.status == ComputerStatus::Scanned) change.removed = Difference(before.rows, rowsNow);
    return change;
  }

  // Computers in name order put in groups; a group is numbered by its first computer.
  std::vector<GroupRow> Group(std::vector<Index>& groupChanges, std::vector<Index>& groupProfiles) {
    // Computer indexes sorted by name, so each group's names come out sorted.
    std::vector<Index> order(computers.size());
    std::iota(order.begin(), order.end(), Index{0});
    std::sort(order.begin(), order.end(),
              [&](Index a, Index b) { return computers[a].name < computers[b].name; });
    // Computers whose changes are the same share a group, whatever their old scans were.
    std::map<std::pair<Index, Index>, Index> changeOf;  // by (profile, old profile)
    std::map<std::tuple<Index, Index, bool, std::string>, Index> groupIndex;
    std::vector<GroupRow> groups;
    for (Index c : order) {
      const Computer& computer = computers[c];
      Index same = kNone;
      std::string missingSource;
      bool isNew = false;
      // Only in the baseline: grouped as Missing, split by the old scan's source.
      if (computer.profile == kNone) {
        missingSource = oldProfiles[computer.old].source;
      } else if (computer.old != kNone) {
        auto [it, added] = changeOf.try_emplace({computer.profile, computer.old}, kNone);
        if (added) {
          Change change = ChangeBetween(computer.profile, computer.old);
          // The key starts with the profile, so equal changes share one entry only between
          // computers with the same current profile.
          std::string key;
          AppendIndex(key, computer.profile);
          for (Index r : change.added) AppendIndex(key, r);
          key += '-';
          for (Index r : change.removed) AppendIndex(key, r);
          it->second = changes.Find(std::move(key), change);
        }
        same = it->second;
      } else {
        // With no baseline scan, the computer is new only when a baseline is in use.
        isNew = baseline;
      }
      // A group is one current profile, change, newness and missing source; computers equal in all
      // four share it.
      auto [it, added] =
          groupIndex.try_emplace(std::make_tuple(computer.profile, same, isNew, missingSource),
                                 static_cast<Index>(groups.size()));
      if (added) {
        GroupRow& group = groups.emplace_back();
        group.isNew = isNew;
        if (computer.profile == kNone) {
          group.status = ComputerStatus::Missing;
          group.source = missingSource;
        } else {
          const Profile& p = profiles[computer.profile];
          group.status = p.status;
          group.source = p.source;
          group.error = p.error;
        }
        // Kept parallel to groups, for Count.
        groupChanges.push_back(same);
        groupProfiles.push_back(computer.profile);
      }
      groups[it->second].names.push_back(computer.name);
    }
    return groups;
  }

  // Adds each group's computers to the objects it holds: counts, files and load states.
  void Count(FleetReport& report, const std::vector<Index>& groupChanges,
             const std::vector<Index>& groupProfiles,
             std::vector<std::map<Index, FileVariant>>& rowFiles,
             std::vector<std::map<Index, std::size_t>>& rowLoads) {
    FleetSummary& s = report.summary;
    for (std::size_t g = 0; g < report.groups.size(); ++g) {
      GroupRow& group = report.groups[g];
      const std::size_t n = group.names.size();
      // Missing groups are only counted here; continue skips the holdings, where their profile
      // index is kNone.
      switch (group.status) {
        case ComputerStatus::Scanned:
          s.scanned += n;
          break;
        case ComputerStatus::Incomplete:
          s.incomplete += n;
          break;
        case ComputerStatus::Failed:
          s.failed += n;
          break;
        case ComputerStatus::Missing:
          s.missingComputers += n;
          continue;
      }
      s.computers += n;
      if (group.isNew) s.newComputers += n;
      for (Index h : profiles[groupProfiles[g]].holdings) {
        const Holding& holding = holdings[h];
        ObjectRow& row = rows[holding.row];
        row.computers += n;
        // Groups are visited in rising order, so checking the last entry is enough to keep each
        // group once.
        if (row.groups.empty() || row.groups.back() != g) row.groups.push_back(g);
        FileVariant& variant = rowFiles[holding.row][holding.file];
        variant.computers += n;
        variant.groups.push_back(g);
        rowLoads[holding.row][holding.load] += n;
        // Group colour counts add one per object held, not per computer.
        std::size_t& count = row.colour == Rating::Green    ? group.green
                             : row.colour == Rating::Yellow ? group.yellow
                                                            : group.red;
        ++count;
      }
      if (groupChanges[g] != kNone) {
        const Change* change = &changes[groupChanges[g]];
        for (Index r : change->added) {
          rows[r].newOn += n;
          rows[r].newIn.push_back(g);
          group.newObjects.push_back(r);
        }
        for (Index r : change->removed) {
          rows[r].goneCount += n;
          rows[r].goneFrom.push_back(g);
          group.goneObjects.push_back(r);
        }
        // Each computer of the group counts: 3 computers with 2 new objects add 6.
        s.newInstances += n * change->added.size();
        s.goneInstances += n * change->removed.size();
      }
    }
  }

  // Each row's files, most common first, and its load states; whether its files diverge.
  void Describe(ObjectRow& row, std::map<Index, FileVariant>& variants,
                const std::map<Index, std::size_t>& loadCounts) {
    std::set<std::string> hashes;
    bool signedSomewhere = false, unsignedSomewhere = false;
    for (auto& [f, variant] : variants) {
      // The variant's file is filled from the interned table by its index.
      variant.file = files[f];
      const FleetFile& file = variant.file;
      if (file.state == "missing") row.missingFiles += variant.computers;
      // Missing and other non-present files are listed; a file with no state is left out.
      if (file.state != "present") {
        if (file.state.empty()) continue;  // the result carries no file facts
      } else {
        if (!file.sha256.empty()) hashes.insert(file.sha256);
        (Signed(file) ? signedSomewhere : unsignedSomewhere) = true;
      }
      row.files.push_back(std::move(variant));
    }
    // Stable, so equal counts keep file-index order.
    std::stable_sort(
        row.files.begin(), row.files.end(),
        [](const FileVariant& a, const FileVariant& b) { return a.computers > b.computers; });
    // Example: two different hashes, or one signed and one unsigned present copy, make the row
    // divergent.
    row.divergent = hashes.size() > 1 || (signedSomewhere && unsignedSomewhere);
    for (const auto& [l, n] : loadCounts) row.loads.push_back({loads[l], n});
    std::stable_sort(
        row.loads.begin(), row.loads.end(), [](const LoadCount& a, const LoadCount& b) {
          // Load states ordered by class, then verdict.
          return std::tie(a.load.state, a.load.verdict) < std::tie(b.load.state, b.load.verdict);
        });
    for (const LoadCount& l : row.loads) {
      if (l.load.state == LoadClass::Loads) row.loadsOn += l.computers;
    }
  }

  // Objects on the fleet first; red first, divergent first, then the rarest, then by identifier
  // and view. Objects neither on the fleet nor gone from it (a baseline's, on a computer not
  // read whole now) are left out.
  void Order(FleetReport& report) {
    std::vector<Index> order;
    for (Index r = 0; r < rows.size(); ++r) {
      // Kept rows either are on some computer now or are gone from one.
      if (rows[r].computers > 0 || rows[r].goneCount > 0) order.push_back(r);
    }
    auto rank = [&](Index r) {
      const ObjectRow& x = rows[r];
      // False sorts before true: on the fleet first, then red, then divergent, then fewest
      // computers.
      return std::make_tuple(x.computers == 0, ColourRank(x.colour), !x.divergent, x.computers);
    };
    std::sort(order.begin(), order.end(), [&](Index a, Index b) {
      if (rank(a) != rank(b)) return rank(a) < rank(b);
      return std::tie(rows[a].id, rows[a].view) < std::tie(rows[b].id, rows[b].view);
    });
    // Maps a row index to its place in report.objects.
    std::vector<std::size_t> position(rows.size(), 0);
    FleetSummary& s = report.summary;
    for (Index r : order) {
      position[r] = report.objects.size();
      ObjectRow& row = report.objects.emplace_back(std::move(rows[r]));
      row.registeredNames.assign(names[r].begin(), names[r].end());
      row.modules.assign(modules[r].begin(), modules[r].end());
      // A gone row counts only as gone; it takes no part in the other totals.
      if (row.computers == 0) {
        ++s.goneFromFleet;
        continue;
      }
      row.newToFleet = baseline && !inBaseline[r];
      if (row.newToFleet) ++s.newToFleet;
      if (row.divergent) ++s.divergentObjects;
      if (!row.files.empty()) s.fileFacts = true;
      s.missingFiles += row.missingFiles;
      switch (row.colour) {
        case Rating::Green:
          ++s.greenObjects;
          break;
        case Rating::Yellow:
          ++s.yellowObjects;
          break;
        case Rating::Red:
          ++s.redObjects;
          if (row.loadsOn > 0) ++s.redLoading;
          break;
      }
    }
    for (GroupRow& group : report.groups) {
      for (auto* list : {&group.newObjects, &group.goneObjects}) {
        // Group lists held row indexes; they now hold report positions, which exist since added
        // rows are on a computer and removed rows have a gone count.
        for (std::size_t& r : *list) r = position[r];
        std::sort(list->begin(), list->end());
      }
    }
  }

  FleetReport Finish() {
    FleetReport report;
    report.summary.baseline = baseline;
    std::vector<Index> groupChanges;
    std::vector<Index> groupProfiles;
    report.groups = Group(groupChanges, groupProfiles);
    std::vector<std::map<Index, FileVariant>> rowFiles(rows.size());
    std::vector<std::map<Index, std::size_t>> rowLoads(rows.size());
    Count(report, groupChanges, groupProfiles, rowFiles, rowLoads);
    for (Index r = 0; r < rows.size(); ++r) Describe(rows[r], rowFiles[r], rowLoads[r]);
    Order(report);
    return report;
  }
};

FleetBuilder::FleetBuilder() : m_state(std::make_unique<State>()) {}
FleetBuilder::~FleetBuilder() = default;

void FleetBuilder::Add(const FleetTarget& target) { m_state->Add(target); }
// With no baseline targets added, every computer then counts as new and every object as new to the
// fleet.
void FleetBuilder::UseBaseline() { m_state->baseline = true; }
void FleetBuilder::AddBaseline(const FleetTarget& target) {
  m_state->baseline = true;
  m_state->AddBaseline(target);
}
FleetReport FleetBuilder::Finish() { return m_state->Finish(); }

// Current targets go first; Row's rule gives the same ratings whichever set is added first.
FleetReport BuildFleetReport(const std::vector<FleetTarget>& current,
                             const std::vector<FleetTarget>* baseline) {
  FleetBuilder builder;
  for (const FleetTarget& target : current) builder.Add(target);
  if (baseline != nullptr) {
    builder.UseBaseline();
    for (const FleetTarget& target : *baseline) builder.AddBaseline(target);
  }
  return builder.Finish();
}

// Values outside the three colours are written as red, matching ColourRank.
const char* ColourWord(Rating colour) {
  switch (colour) {
    case Rating::Green:
      return "green";
    case Rating::Yellow:
      return "yellow";
    case Rating::Red:
      return "red";
  }
  return "red";
}

}  // namespace pw
