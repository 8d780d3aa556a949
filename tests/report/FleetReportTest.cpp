/*
 * Checks the Sha256 and Base64 helpers against fixed digests, and checks how BuildFleetReport
 * merges per-computer scan results. Object and Target build the inputs: Object derives known and
 * risk from the colour, and Target gives a failed read a fixed error. Ids and Names turn report
 * rows back into strings for comparison. The report tests cover row order, per-computer and
 * summary counts, repeated computers and objects, failed or partial reads, and comparison with a
 * baseline run passed as the second argument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/FleetReport.h"
#include "report/Sha256.h"

namespace pw {
namespace {

FleetObject Object(std::string id, std::string colour, std::string view = "native") {
  FleetObject o;
  o.id = std::move(id);
  o.colour = colour;
  // A red object is unknown unless its id holds a lowercase "known"; find is case-sensitive, so
  // "{UNKNOWN}" stays unknown.
  o.known = colour != "red" || o.id.find("known") != std::string::npos;
  // Green gives "L", yellow gives "O", a known red gives "X" and an unknown red gives an empty
  // risk.
  o.risk = colour == "green" ? "L" : colour == "yellow" ? "O" : o.known ? "X" : "";
  o.view = std::move(view);
  return o;
}

// ok = false with objects models a read that failed part way (incomplete); with no objects it
// models a failed computer.
FleetTarget Target(std::string name, std::vector<FleetObject> objects, bool ok = true) {
  FleetTarget t;
  t.name = std::move(name);
  t.source = "remote";
  t.ok = ok;
  if (!ok) t.error = "Login Failed! (The network path was not found.)";
  t.objects = std::move(objects);
  return t;
}

std::vector<std::string> Ids(const FleetReport& report) {
  std::vector<std::string> ids;
  // Appending the view keeps the native and wow64 rows of one id apart.
  for (const ObjectRow& row : report.objects) ids.push_back(row.id + "/" + row.view);
  return ids;
}

std::vector<std::string> Names(const FleetReport& report, const std::vector<std::size_t>& rows) {
  std::vector<std::string> names;
  // rows holds indices into report.computers.
  for (std::size_t c : rows) names.push_back(report.computers[c].name);
  return names;
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string in, base64;
  } cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      // 56 bytes: the length no longer fits in the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
      {std::string(1000, 'a'), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM="},
  };
  for (const Case& c : cases) {
    auto digest = Sha256(c.in);
    // The input size is streamed on failure, since the 1000-byte input would be unreadable.
    EXPECT_EQ(Base64(digest.data(), digest.size()), c.base64) << c.in.size();
  }
  const std::uint8_t bytes[] = {'f', 'o', 'o', 'b', 'a'};
  // Padding: 3 bytes make one full group with no '=', 4 bytes leave one byte over and two '=', and
  // 5 bytes leave two bytes over and one '='.
  EXPECT_EQ(Base64(bytes, 3), "Zm9v");
  EXPECT_EQ(Base64(bytes, 4), "Zm9vYg==");
  EXPECT_EQ(Base64(bytes, 5), "Zm9vYmE=");
}

TEST(FleetReport, RedFirstThenRarestWithDistinctNamesAndModules) {
  FleetObject common = Object("{GREEN}", "green");
  FleetObject rare = Object("{RARE-GREEN}", "green");
  FleetObject unknown = Object("{UNKNOWN}", "red");
  FleetObject wow = Object("{UNKNOWN}", "red", "wow64");
  FleetObject optional = Object("{YELLOW}", "yellow");
  common.module = "a.dll";
  common.registeredName = "Common";
  FleetObject commonElsewhere = common;
  commonElsewhere.module = "C:\\other\\a.dll";
  std::vector<FleetTarget> run = {
      Target("pc-b", {common, unknown, optional}),
      Target("pc-a", {commonElsewhere, rare, unknown, wow, unknown /* listed twice */}),
      Target("pc-c", {common, optional}),
      Target("pc-d", {}, false),
      Target("pc-e", {optional}, false),
  };
  FleetReport report = BuildFleetReport(run, nullptr);
  // Red rows come first, and within a colour fewer computers come first: {UNKNOWN}/wow64 is on
  // pc-a only while the native row is on pc-a and pc-b, and {RARE-GREEN} on one computer precedes
  // {GREEN} on three.
  EXPECT_EQ(Ids(report),
            (std::vector<std::string>{"{UNKNOWN}/wow64", "{UNKNOWN}/native", "{YELLOW}/native",
                                      "{RARE-GREEN}/native", "{GREEN}/native"}));
  const ObjectRow& green = report.objects[4];
  // Computers are listed by name rather than input order. Modules keep both distinct paths, sorted
  // with 'C' before 'a'. The repeated name "Common" appears once.
  EXPECT_EQ(Names(report, green.computers), (std::vector<std::string>{"pc-a", "pc-b", "pc-c"}));
  EXPECT_EQ(green.modules, (std::vector<std::string>{"C:\\other\\a.dll", "a.dll"}));
  EXPECT_EQ(green.registeredNames, std::vector<std::string>{"Common"});
  EXPECT_EQ(Names(report, report.objects[1].computers), (std::vector<std::string>{"pc-a", "pc-b"}));

  const FleetSummary& s = report.summary;
  EXPECT_EQ(s.computers, 5u);
  // pc-a, pc-b and pc-c were read whole; pc-d failed with nothing read, and pc-e failed after
  // reading one object.
  EXPECT_EQ(s.scanned, 3u);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.incomplete, 1u);  // objects read before the failure
  // Counts are of rows, so the red id seen in two views makes two.
  EXPECT_EQ(s.redObjects, 2u);
  EXPECT_EQ(s.yellowObjects, 1u);
  EXPECT_EQ(s.greenObjects, 2u);
  EXPECT_FALSE(s.baseline);
  ASSERT_EQ(report.computers.size(), 5u);
  // Computer rows are sorted by name, so pc-a comes first and the failing pc-d and pc-e come last.
  EXPECT_EQ(report.computers[0].name, "pc-a");
  EXPECT_EQ(report.computers[0].red, 2u);  // the same object twice counts once per view
  EXPECT_EQ(report.computers[0].green, 2u);
  EXPECT_EQ(report.computers[3].status, ComputerStatus::Failed);
  EXPECT_EQ(report.computers[4].status, ComputerStatus::Incomplete);
}

TEST(FleetReport, AComputerGivenTwiceCountsOnceWithItsLastResult) {
  FleetReport report =
      BuildFleetReport({Target("pc", {}, false), Target("pc", {Object("{A}", "green")})}, nullptr);
  // The later successful read replaces the earlier failed one with the same name.
  ASSERT_EQ(report.computers.size(), 1u);
  EXPECT_EQ(report.computers[0].status, ComputerStatus::Scanned);
  EXPECT_EQ(report.summary.computers, 1u);
  EXPECT_EQ(report.objects.size(), 1u);
}

TEST(FleetReport, BaselineMarksNewAndGoneWhereBothReadsWereWhole) {
  FleetObject a = Object("{A}", "green"), b = Object("{B}", "red"), c = Object("{C}", "yellow");
  FleetObject d = Object("{D}", "red");
  std::vector<FleetTarget> before = {
      Target("kept", {a, b}),           Target("changed", {a, b}),
      Target("was-failing", {}, false),  // everything there would look new
      Target("now-failing", {a, d}),     // nothing there may look gone
      Target("retired", {c}),
  };
  std::vector<FleetTarget> now = {
      Target("kept", {a, b}),        Target("changed", {a, c}),
      Target("was-failing", {a, b}), Target("now-failing", {a}, false),
      Target("added", {b}),
  };
  FleetReport report = BuildFleetReport(now, &before);
  const FleetSummary& s = report.summary;
  EXPECT_TRUE(s.baseline);
  // added is the only new name; retired, absent from the current run, is the one missing.
  EXPECT_EQ(s.newComputers, 1u);
  EXPECT_EQ(s.missingComputers, 1u);
  EXPECT_EQ(s.newInstances, 1u);   // C on "changed"
  EXPECT_EQ(s.goneInstances, 1u);  // B from "changed"
  EXPECT_EQ(s.newToFleet, 0u);     // C was on "retired"
  EXPECT_EQ(s.goneFromFleet, 0u);
  // Counts the current run's five targets, although report.computers also holds a Missing row for
  // retired.
  EXPECT_EQ(s.computers, 5u);

  auto computer = [&](const std::string& name) -> const ComputerRow& {
    for (const ComputerRow& row : report.computers) {
      if (row.name == name) return row;
    }
    // ADD_FAILURE records the miss, and returning the first row lets the remaining checks still
    // run.
    ADD_FAILURE() << name;
    return report.computers.front();
  };
  auto ids = [&](const std::vector<std::size_t>& rows) {
    std::vector<std::string> out;
    for (std::size_t r : rows) out.push_back(report.objects[r].id);
    return out;
  };
  EXPECT_EQ(ids(computer("changed").newObjects), std::vector<std::string>{"{C}"});
  EXPECT_EQ(ids(computer("changed").goneObjects), std::vector<std::string>{"{B}"});
  // was-failing's baseline read failed, so {A} and {B} there are not new; likewise, now-failing's
  // failed read does not report {D} as gone.
  EXPECT_TRUE(computer("was-failing").newObjects.empty());
  EXPECT_TRUE(computer("now-failing").goneObjects.empty());
  // A new computer's objects are not listed as new instances, so {B} on added is not counted in
  // newInstances.
  EXPECT_TRUE(computer("added").isNew);
  EXPECT_TRUE(computer("added").newObjects.empty());
  EXPECT_EQ(computer("retired").status, ComputerStatus::Missing);
  EXPECT_FALSE(computer("kept").isNew);

  for (const ObjectRow& row : report.objects) {
    if (row.id == "{B}") {
      EXPECT_EQ(Names(report, row.goneFrom), std::vector<std::string>{"changed"});
    }
    if (row.id == "{C}") {
      EXPECT_EQ(Names(report, row.newOn), std::vector<std::string>{"changed"});
    }
  }
}

TEST(FleetReport, ObjectsNewToAndGoneFromTheWholeFleet) {
  std::vector<FleetTarget> before = {Target("pc", {Object("{OLD}", "yellow")})};
  FleetReport report = BuildFleetReport({Target("pc", {Object("{NEW}", "red")})}, &before);
  EXPECT_EQ(Ids(report), (std::vector<std::string>{"{NEW}/native", "{OLD}/native"}));
  // {NEW} was on no computer in the baseline, so it is new to the whole fleet.
  EXPECT_TRUE(report.objects[0].newToFleet);
  EXPECT_TRUE(report.objects[1].computers.empty());  // gone rows come last, whatever colour
  EXPECT_EQ(report.summary.newToFleet, 1u);
  EXPECT_EQ(report.summary.goneFromFleet, 1u);
  EXPECT_EQ(report.summary.yellowObjects, 0u);  // not on the fleet now
  EXPECT_EQ(report.summary.redObjects, 1u);
}

}  // namespace
}  // namespace pw
