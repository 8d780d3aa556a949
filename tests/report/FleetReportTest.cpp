#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/FleetReport.h"
#include "report/Sha256.h"

namespace pw {
namespace {

FleetObject Object(std::string id, Rating colour, std::string view = "native") {
  FleetObject o;
  o.id = std::move(id);
  o.colour = colour;
  o.known = colour != Rating::Red || o.id.find("known") != std::string::npos;
  o.risk = colour == Rating::Green ? "L" : colour == Rating::Yellow ? "O" : o.known ? "X" : "";
  o.view = std::move(view);
  return o;
}

constexpr Rating kGreen = Rating::Green, kYellow = Rating::Yellow, kRed = Rating::Red;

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
  for (const ObjectRow& row : report.objects) ids.push_back(row.id + "/" + row.view);
  return ids;
}

// The computers of the given groups, in name order.
std::vector<std::string> Names(const FleetReport& report, const std::vector<std::size_t>& groups) {
  std::vector<std::string> names;
  for (std::size_t g : groups) {
    for (const std::string& name : report.groups[g].names) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The group a computer is in.
const GroupRow& GroupOf(const FleetReport& report, const std::string& name) {
  for (const GroupRow& group : report.groups) {
    if (std::find(group.names.begin(), group.names.end(), name) != group.names.end()) return group;
  }
  ADD_FAILURE() << name;
  return report.groups.front();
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
    EXPECT_EQ(Base64(digest.data(), digest.size()), c.base64) << c.in.size();
  }
  const std::uint8_t bytes[] = {'f', 'o', 'o', 'b', 'a'};
  EXPECT_EQ(Base64(bytes, 3), "Zm9v");
  EXPECT_EQ(Base64(bytes, 4), "Zm9vYg==");
  EXPECT_EQ(Base64(bytes, 5), "Zm9vYmE=");
}

TEST(FleetReport, RedFirstThenRarestWithDistinctNamesAndModules) {
  FleetObject common = Object("{GREEN}", kGreen);
  FleetObject rare = Object("{RARE-GREEN}", kGreen);
  FleetObject unknown = Object("{UNKNOWN}", kRed);
  FleetObject wow = Object("{UNKNOWN}", kRed, "wow64");
  FleetObject optional = Object("{YELLOW}", kYellow);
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
  EXPECT_EQ(Ids(report),
            (std::vector<std::string>{"{UNKNOWN}/wow64", "{UNKNOWN}/native", "{YELLOW}/native",
                                      "{RARE-GREEN}/native", "{GREEN}/native"}));
  const ObjectRow& green = report.objects[4];
  EXPECT_EQ(Names(report, green.groups), (std::vector<std::string>{"pc-a", "pc-b", "pc-c"}));
  EXPECT_EQ(green.computers, 3u);
  EXPECT_EQ(green.modules, (std::vector<std::string>{"C:\\other\\a.dll", "a.dll"}));
  EXPECT_EQ(green.registeredNames, std::vector<std::string>{"Common"});
  EXPECT_EQ(Names(report, report.objects[1].groups), (std::vector<std::string>{"pc-a", "pc-b"}));

  const FleetSummary& s = report.summary;
  EXPECT_EQ(s.computers, 5u);
  EXPECT_EQ(s.scanned, 3u);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.incomplete, 1u);  // objects read before the failure
  EXPECT_EQ(s.redObjects, 2u);
  EXPECT_EQ(s.yellowObjects, 1u);
  EXPECT_EQ(s.greenObjects, 2u);
  EXPECT_FALSE(s.baseline);
  // Every computer holds something of its own: a group each, in name order.
  ASSERT_EQ(report.groups.size(), 5u);
  EXPECT_EQ(report.groups[0].names, std::vector<std::string>{"pc-a"});
  EXPECT_EQ(report.groups[0].red, 2u);  // the same object twice counts once per view
  EXPECT_EQ(report.groups[0].green, 2u);
  EXPECT_EQ(report.groups[3].status, ComputerStatus::Failed);
  EXPECT_EQ(report.groups[4].status, ComputerStatus::Incomplete);
}

TEST(FleetReport, AComputerGivenTwiceCountsOnceWithItsLastResult) {
  FleetReport report =
      BuildFleetReport({Target("pc", {}, false), Target("pc", {Object("{A}", kGreen)})}, nullptr);
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(report.groups[0].names, std::vector<std::string>{"pc"});
  EXPECT_EQ(report.groups[0].status, ComputerStatus::Scanned);
  EXPECT_EQ(report.summary.computers, 1u);
  EXPECT_EQ(report.objects.size(), 1u);
}

TEST(FleetReport, BaselineMarksNewAndGoneWhereBothReadsWereWhole) {
  FleetObject a = Object("{A}", kGreen), b = Object("{B}", kRed), c = Object("{C}", kYellow);
  FleetObject d = Object("{D}", kRed);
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
  EXPECT_EQ(s.newComputers, 1u);
  EXPECT_EQ(s.missingComputers, 1u);
  EXPECT_EQ(s.newInstances, 1u);   // C on "changed"
  EXPECT_EQ(s.goneInstances, 1u);  // B from "changed"
  EXPECT_EQ(s.newToFleet, 0u);     // C was on "retired"
  EXPECT_EQ(s.goneFromFleet, 0u);
  EXPECT_EQ(s.computers, 5u);

  auto computer = [&](const std::string& name) -> const GroupRow& { return GroupOf(report, name); };
  auto ids = [&](const std::vector<std::size_t>& rows) {
    std::vector<std::string> out;
    for (std::size_t r : rows) out.push_back(report.objects[r].id);
    return out;
  };
  EXPECT_EQ(ids(computer("changed").newObjects), std::vector<std::string>{"{C}"});
  EXPECT_EQ(ids(computer("changed").goneObjects), std::vector<std::string>{"{B}"});
  EXPECT_TRUE(computer("was-failing").newObjects.empty());
  EXPECT_TRUE(computer("now-failing").goneObjects.empty());
  EXPECT_TRUE(computer("added").isNew);
  EXPECT_TRUE(computer("added").newObjects.empty());
  EXPECT_EQ(computer("retired").status, ComputerStatus::Missing);
  EXPECT_FALSE(computer("kept").isNew);

  for (const ObjectRow& row : report.objects) {
    if (row.id == "{B}") {
      EXPECT_EQ(Names(report, row.goneFrom), std::vector<std::string>{"changed"});
      EXPECT_EQ(row.goneCount, 1u);
    }
    if (row.id == "{C}") {
      EXPECT_EQ(Names(report, row.newIn), std::vector<std::string>{"changed"});
      EXPECT_EQ(row.newOn, 1u);
    }
  }
}

TEST(FleetReport, ObjectsNewToAndGoneFromTheWholeFleet) {
  std::vector<FleetTarget> before = {Target("pc", {Object("{OLD}", kYellow)})};
  FleetReport report = BuildFleetReport({Target("pc", {Object("{NEW}", kRed)})}, &before);
  EXPECT_EQ(Ids(report), (std::vector<std::string>{"{NEW}/native", "{OLD}/native"}));
  EXPECT_TRUE(report.objects[0].newToFleet);
  EXPECT_EQ(report.objects[1].computers, 0u);  // gone rows come last, whatever colour
  EXPECT_EQ(report.summary.newToFleet, 1u);
  EXPECT_EQ(report.summary.goneFromFleet, 1u);
  EXPECT_EQ(report.summary.yellowObjects, 0u);  // not on the fleet now
  EXPECT_EQ(report.summary.redObjects, 1u);
}

FleetObject Loading(FleetObject o, std::string machine, std::vector<std::string> users = {}) {
  o.load = ClassifyLoad(machine, users);
  return o;
}

FleetObject WithFile(FleetObject o, std::string state, std::string sha256 = "",
                     std::string signature = "", std::string signer = "") {
  o.moduleFile = {std::move(state), std::move(sha256), std::move(signature), std::move(signer)};
  return o;
}

TEST(ClassifyLoad, TheMachineThenItsUsersDecide) {
  const std::string waiting = "waiting for the user's approval";
  struct Case {
    std::string machine;
    std::vector<std::string> users;
    LoadClass state;
    std::string verdict;
  } cases[] = {
      {"", {}, LoadClass::Unknown, ""},
      {"unknown", {"enabled"}, LoadClass::Unknown, "unknown"},
      {"allowed", {}, LoadClass::Loads, "allowed"},
      {"allowed", {"disabled by the user", "enabled"}, LoadClass::Loads, "allowed"},
      {"allowed", {"unknown"}, LoadClass::Loads, "allowed"},
      {"allowed", {waiting, "disabled by the user"}, LoadClass::Waiting, waiting},
      {"allowed",
       {"disabled by the user", "denied by policy"},
       LoadClass::Denied,
       "disabled by the user"},
      {"denied by policy", {"enabled"}, LoadClass::Denied, "denied by policy"},
      {"cannot load", {}, LoadClass::Denied, "cannot load"},
      {"turned off by a setting", {}, LoadClass::Denied, "turned off by a setting"},
      {"no browser loads it", {"enabled"}, LoadClass::NoBrowser, "no browser loads it"},
  };
  for (const Case& c : cases) {
    FleetLoad load = ClassifyLoad(c.machine, c.users);
    EXPECT_EQ(load.state, c.state) << c.machine;
    EXPECT_EQ(load.verdict, c.verdict) << c.machine;
  }
}

TEST(FleetReport, LoadStatesAreCountedPerObjectAndRedOnesThatLoadSummed) {
  FleetObject red = Object("{RED}", kRed), other = Object("{OTHER}", kRed);
  FleetObject green = Object("{GREEN}", kGreen);
  std::vector<FleetTarget> run = {
      Target("pc-1", {Loading(red, "allowed"), Loading(other, "denied by policy"),
                      Loading(green, "allowed")}),
      Target("pc-2", {Loading(red, "denied by policy"), Loading(other, "denied by policy")}),
      Target("pc-3", {Loading(red, "allowed", {"waiting for the user's approval"})}),
      Target("pc-4", {Loading(red, "no browser loads it"), Loading(other, "cannot load")}),
      Target("pc-5", {Loading(red, "denied by policy"), red}),  // listed twice: the first counts
      Target("pc-6", {red}),                                    // load state not read
  };
  FleetReport report = BuildFleetReport(run, nullptr);
  auto loads = [](const ObjectRow& row) {
    std::vector<std::string> out;
    for (const LoadCount& l : row.loads) {
      out.push_back(std::to_string(static_cast<int>(l.load.state)) + " " + l.load.verdict + " " +
                    std::to_string(l.computers));
    }
    return out;
  };
  ASSERT_EQ(Ids(report),
            (std::vector<std::string>{"{OTHER}/native", "{RED}/native", "{GREEN}/native"}));
  EXPECT_EQ(report.objects[1].loadsOn, 1u);
  EXPECT_EQ(loads(report.objects[1]),
            (std::vector<std::string>{"0 allowed 1", "1 denied by policy 2",
                                      "2 waiting for the user's approval 1",
                                      "3 no browser loads it 1", "4  1"}));
  EXPECT_EQ(report.objects[0].loadsOn, 0u);
  EXPECT_EQ(loads(report.objects[0]),
            (std::vector<std::string>{"1 cannot load 1", "1 denied by policy 2"}));
  EXPECT_EQ(report.summary.redObjects, 2u);
  EXPECT_EQ(report.summary.redLoading, 1u);  // {RED} loads on pc-1; {OTHER} nowhere
}

TEST(FleetReport, AnObjectWhoseFilesDifferIsFlaggedAndFirstInItsColour) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  FleetObject common = Object("{COMMON}", kRed), trojan = Object("{TROJAN}", kRed);
  FleetObject resigned = Object("{RESIGNED}", kYellow), gone = Object("{GONE}", kGreen);
  std::vector<FleetTarget> run;
  for (int n = 1; n <= 6; ++n) {
    const bool odd = n == 4;
    run.push_back(Target(
        "pc-" + std::to_string(n),
        {WithFile(trojan, "present", odd ? b : a, odd ? "unsigned" : "signed", odd ? "" : "Vendor"),
         WithFile(resigned, "present", c, n <= 2 ? "altered" : "signed", "Vendor"),
         WithFile(gone, n <= 2 ? "missing" : "present", n <= 2 ? "" : c, n <= 2 ? "" : "signed"),
         WithFile(common, "present", c, "signed", "Vendor")}));
  }
  run.push_back(Target("pc-7", {WithFile(common, "present", c, "signed", "Vendor")}));
  FleetReport report = BuildFleetReport(run, nullptr);
  // {TROJAN} is on fewer computers than {COMMON} but first: its files differ.
  ASSERT_EQ(Ids(report), (std::vector<std::string>{"{TROJAN}/native", "{COMMON}/native",
                                                   "{RESIGNED}/native", "{GONE}/native"}));
  const ObjectRow& trojanRow = report.objects[0];
  EXPECT_TRUE(trojanRow.divergent);
  ASSERT_EQ(trojanRow.files.size(), 2u);
  EXPECT_EQ(trojanRow.files[0].file.sha256, a);
  EXPECT_EQ(trojanRow.files[0].file.signer, "Vendor");
  EXPECT_EQ(trojanRow.files[0].computers, 5u);
  EXPECT_EQ(trojanRow.files[1].file.sha256, b);
  EXPECT_EQ(trojanRow.files[1].file.signature, "unsigned");
  EXPECT_EQ(Names(report, trojanRow.files[1].groups), std::vector<std::string>{"pc-4"});
  EXPECT_FALSE(report.objects[1].divergent);
  // One digest, signed on some computers and altered on others.
  EXPECT_TRUE(report.objects[2].divergent);
  // A missing file is counted, and is no second file.
  const ObjectRow& goneRow = report.objects[3];
  EXPECT_FALSE(goneRow.divergent);
  EXPECT_EQ(goneRow.missingFiles, 2u);
  EXPECT_EQ(report.summary.missingFiles, 2u);
  EXPECT_EQ(report.summary.divergentObjects, 2u);
  EXPECT_TRUE(report.summary.fileFacts);
}

TEST(FleetReport, ComputersHoldingTheSameAreOneGroupNamedOnce) {
  const std::string a(64, 'a'), b(64, 'b');
  FleetObject x = WithFile(Object("{X}", kRed), "present", a, "signed");
  FleetObject xOther = WithFile(Object("{X}", kRed), "present", b, "signed");
  FleetObject y = Object("{Y}", kGreen), yWow = Object("{Y}", kGreen, "wow64");
  std::vector<FleetTarget> run = {
      Target("pc-c", {x, y}),
      Target("pc-a", {y, x}),                               // the same, listed the other way round
      Target("pc-b", {xOther, y}),                          // another file
      Target("pc-d", {x, yWow}),                            // another view
      Target("pc-e", {Loading(x, "denied by policy"), y}),  // another load state
      Target("pc-f", {x, y}, false),                        // read in part
      Target("pc-g", {}, false),
      Target("pc-h", {}, false),
      Target("pc-e", {x, y}),  // given again: its last result counts
  };
  FleetReport report = BuildFleetReport(run, nullptr);
  std::vector<std::vector<std::string>> groups;
  for (const GroupRow& g : report.groups) groups.push_back(g.names);
  EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{
                        {"pc-a", "pc-c", "pc-e"}, {"pc-b"}, {"pc-d"}, {"pc-f"}, {"pc-g", "pc-h"}}));
  EXPECT_EQ(report.groups[0].red, 1u);
  EXPECT_EQ(report.groups[0].green, 1u);
  EXPECT_EQ(report.summary.computers, 8u);
  EXPECT_EQ(report.summary.failed, 2u);
  const ObjectRow& xRow = report.objects[0];
  EXPECT_EQ(xRow.id, "{X}");
  EXPECT_EQ(xRow.computers, 6u);
  EXPECT_EQ(xRow.groups, (std::vector<std::size_t>{0, 1, 2, 3}));
  // A load state that differs makes another group too.
  FleetReport loads = BuildFleetReport(
      {Target("pc-1", {x}), Target("pc-2", {Loading(x, "denied by policy")})}, nullptr);
  EXPECT_EQ(loads.groups.size(), 2u);
}

}  // namespace
}  // namespace pw
