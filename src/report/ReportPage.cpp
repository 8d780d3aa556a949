#include <cstdio>
#include <initializer_list>
#include <string>
#include <tuple>

#include "io/TextEscape.h"
#include "report/FleetReport.h"
#include "report/Sha256.h"

// The page's own style sheet and script (resources/report), embedded at build time.
extern const char pw_report_css[];
extern const std::size_t pw_report_css_size;
extern const char pw_report_js[];
extern const std::size_t pw_report_js_size;

namespace pw {
namespace {

std::string CspHash(const char* text, std::size_t size) {
  const auto digest = Sha256(std::string_view(text, size));
  return "'sha256-" + Base64(digest.data(), digest.size()) + "'";
}

const char* StatusName(ComputerStatus status) {
  switch (status) {
    case ComputerStatus::Scanned:
      return "scanned";
    case ComputerStatus::Incomplete:
      return "incomplete";
    case ComputerStatus::Failed:
      return "failed";
    case ComputerStatus::Missing:
      return "missing";
  }
  return "failed";
}

class PageWriter {
 public:
  explicit PageWriter(const FleetReport& report) : m_report(report) {}

  std::string Write(const PageOptions& options) {
    const FleetSummary& s = m_report.summary;
    std::size_t names = 0;
    for (const GroupRow& g : m_report.groups) names += g.names.size();
    m_out.reserve(4096 + names * 24 + m_report.groups.size() * 400 +
                  m_report.objects.size() * 1000);
    m_out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be loaded or sent: the page's own style and script only, known by hash.
    m_out +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src " +
        CspHash(pw_report_css, pw_report_css_size) + "; script-src " +
        CspHash(pw_report_js, pw_report_js_size) +
        "; base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    Text(options.title);
    m_out += "</title>\n<style>";
    m_out.append(pw_report_css, pw_report_css_size);
    m_out += "</style>\n</head>\n<body>\n<header>\n<h1>";
    Text(options.title);
    m_out += "</h1>\n";
    if (!options.generated.empty()) {
      m_out += "<p class=\"generated\">";
      Text(options.generated);
      m_out += "</p>\n";
    }
    m_out += "</header>\n";
    Summary(s);
    Objects();
    Computers();
    m_out += "<script>";
    m_out.append(pw_report_js, pw_report_js_size);
    m_out += "</script>\n</body>\n</html>\n";
    return std::move(m_out);
  }

 private:
  void Text(std::string_view text) { AppendEscaped(&m_out, text, TextForm::Html); }
  // An attribute value the page's site database takes as it is (one KeptExactly accepts).
  void Exact(std::string_view text) { AppendEscaped(&m_out, text, TextForm::SiteDatabase); }
  void Number(std::size_t n) { m_out += std::to_string(n); }

  void Count(const char* id, const char* label, std::size_t n, const char* cls = nullptr) {
    m_out += "<div";
    if (cls != nullptr) {
      m_out += " class=\"";
      m_out += cls;
      m_out += '"';
    }
    m_out += "><dt>";
    m_out += label;
    m_out += "</dt><dd id=\"";
    m_out += id;
    m_out += "\">";
    Number(n);
    m_out += "</dd></div>";
  }

  // One stacked bar of the chart: segments in proportion, each with its count as a tool tip.
  void Bar(const char* label, double y,
           std::initializer_list<std::tuple<const char*, const char*, std::size_t>> parts) {
    std::size_t total = 0;
    for (const auto& part : parts) total += std::get<2>(part);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "<text x=\"0\" y=\"%.0f\">%s</text>", y + 14, label);
    m_out += buffer;
    double x = 100;
    for (const auto& [name, fill, n] : parts) {
      if (n == 0 || total == 0) continue;
      double width = 380.0 * static_cast<double>(n) / static_cast<double>(total);
      std::snprintf(buffer, sizeof buffer,
                    "<rect class=\"%s\" x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"20\" "
                    "fill=\"%s\"><title>%s: %s</title></rect>",
                    name, x, y, width, fill, name, std::to_string(n).c_str());
      m_out += buffer;
      x += width;
    }
  }

  void Summary(const FleetSummary& s) {
    m_out += "<section id=\"summary\">\n<h2>Summary</h2>\n<dl class=\"counts\">";
    Count("count-computers", "Computers", s.computers);
    Count("count-scanned", "Scanned", s.scanned);
    Count("count-incomplete", "Incomplete", s.incomplete, s.incomplete ? "warn" : nullptr);
    Count("count-failed", "Failed", s.failed, s.failed ? "bad" : nullptr);
    Count("count-red-loading", "Red objects that load", s.redLoading, "red");
    Count("count-red", "Red objects", s.redObjects, "red");
    Count("count-yellow", "Yellow objects", s.yellowObjects, "yellow");
    Count("count-green", "Green objects", s.greenObjects, "green");
    Count("count-groups", "Groups of computers", m_report.groups.size());
    if (s.fileFacts) {
      Count("count-divergent", "Objects whose files differ", s.divergentObjects,
            s.divergentObjects ? "bad" : nullptr);
      Count("count-missing-files", "Files missing", s.missingFiles,
            s.missingFiles ? "warn" : nullptr);
    }
    m_out += "</dl>\n";
    if (s.baseline) {
      m_out += "<h3>Since the baseline</h3>\n<dl class=\"counts changes\">";
      Count("count-new-instances", "Objects new on computers", s.newInstances, "new");
      Count("count-new-to-fleet", "Objects new to the fleet", s.newToFleet, "new");
      Count("count-gone-instances", "Objects gone from computers", s.goneInstances, "gone");
      Count("count-gone-from-fleet", "Objects gone from the fleet", s.goneFromFleet, "gone");
      Count("count-new-computers", "New computers", s.newComputers, "new");
      Count("count-missing-computers", "Missing computers", s.missingComputers, "gone");
      m_out += "</dl>\n";
    }
    m_out +=
        "<svg class=\"chart\" width=\"480\" height=\"60\" viewBox=\"0 0 480 60\" role=\"img\" "
        "aria-label=\"Objects by colour and computers by status\">";
    Bar("Objects", 4,
        {{"red", "#c62828", s.redObjects},
         {"yellow", "#f9a825", s.yellowObjects},
         {"green", "#2e7d32", s.greenObjects}});
    Bar("Computers", 34,
        {{"scanned", "#2e7d32", s.scanned},
         {"incomplete", "#f9a825", s.incomplete},
         {"failed", "#c62828", s.failed}});
    m_out += "</svg>\n</section>\n";
  }

  void Mark(const char* cls, std::string_view text) {
    m_out += " <span class=\"mark ";
    m_out += cls;
    m_out += "\">";
    m_out += text;
    m_out += "</span>";
  }

  void NameList(const std::vector<std::string>& names) {
    bool first = true;
    for (const std::string& name : names) {
      if (!first) m_out += "<br>";
      first = false;
      Text(name);
    }
  }

  // A link to a group's row, where its computers' names are; the script opens them in place.
  void GroupLink(std::size_t g) {
    m_out += "<a class=\"group\" href=\"#g";
    Number(g + 1);
    m_out += "\">group ";
    Number(g + 1);
    m_out += "</a>";
  }

  void Objects() {
    const bool baseline = m_report.summary.baseline;
    m_out +=
        "<section id=\"objects\">\n<h2>Objects</h2>\n"
        "<p class=\"tools\" data-script hidden><label>Filter <input id=\"filter\" type=\"search\" "
        "autocomplete=\"off\"></label> <span id=\"shown\"></span></p>\n"
        "<p class=\"tools\" data-script hidden>Rate unknown objects in the last column, then "
        "<button type=\"button\" id=\"save-ratings\">save them as a site database</button> "
        "<a id=\"download\" hidden download=\"site-database.xml\">site-database.xml</a> "
        "<span id=\"save-status\"></span></p>\n"
        "<textarea id=\"site-database\" hidden readonly rows=\"8\"></textarea>\n"
        "<table id=\"object-table\" class=\"sortable";
    if (baseline) m_out += " baseline";
    m_out +=
        "\">\n<thead><tr>"
        "<th data-type=\"number\">Rating</th><th>Identifier</th><th>View</th>"
        "<th data-type=\"number\">Computers</th><th data-type=\"number\">Loads</th>"
        "<th data-type=\"number\">Files</th><th>Description</th><th>Registered names</th>"
        "<th>Modules</th>";
    if (baseline) m_out += "<th>Changes</th>";
    m_out += "<th class=\"rate\">Rate</th></tr></thead>\n<tbody>\n";
    for (const ObjectRow& row : m_report.objects) ObjectLine(row, baseline);
    m_out += "</tbody>\n</table>\n</section>\n";
  }

  void ObjectLine(const ObjectRow& row, bool baseline) {
    m_out += "<tr class=\"";
    m_out += ColourWord(row.colour);
    if (row.computers == 0) m_out += " gone";
    if (row.newToFleet || row.newOn > 0) m_out += " new";
    if (row.divergent) m_out += " divergent";
    // Divergent objects sort first within their colour, as they are built.
    m_out += "\"><td data-v=\"";
    Number(static_cast<std::size_t>(row.colour == Rating::Red      ? 0
                                    : row.colour == Rating::Yellow ? 2
                                                                   : 4) +
           (row.divergent ? 0 : 1));
    m_out += "\" class=\"rating\">";
    m_out += ColourWord(row.colour);
    m_out += " ";
    if (row.known) {
      Text(row.risk);
    } else {
      m_out += "(unknown)";
    }
    m_out += "</td><td class=\"id\">";
    Text(row.id);
    m_out += "</td><td class=\"view\">";
    Text(row.view);
    m_out += "</td><td data-v=\"";
    Number(row.computers);
    m_out += "\" class=\"hosts\">";
    Hosts(row);
    m_out += "</td><td data-v=\"";
    Number(row.loadsOn);
    m_out += "\" class=\"load\">";
    Loads(row);
    m_out += "</td><td data-v=\"";
    Number(row.files.size());
    m_out += "\" class=\"files\">";
    Files(row);
    m_out += "</td><td>";
    if (row.known) {
      Text(row.desc);
      if (!row.database.empty() && row.database != "built-in") {
        m_out += " <span class=\"db\">(";
        Text(row.database);
        m_out += ")</span>";
      }
    }
    m_out += "</td><td>";
    NameList(row.registeredNames);
    m_out += "</td><td>";
    NameList(row.modules);
    m_out += "</td>";
    if (baseline) {
      m_out += "<td>";
      if (row.newToFleet) Mark("new", "new to the fleet");
      if (row.newOn > 0) Mark("new", "new on " + std::to_string(row.newOn));
      if (row.goneCount > 0) {
        Mark("gone", "gone from " + std::to_string(row.goneCount));
        m_out += "<details><summary>where</summary><div class=\"groups\">";
        GroupLinks(row.goneFrom);
        m_out += "</div></details>";
      }
      m_out += "</td>";
    }
    m_out += "<td class=\"rate\">";
    if (!row.known && KeptExactly(row.id)) {
      // Shown by the script only (without it there is nothing to save with); it puts the
      // rating controls in place of the button when pressed, as thousands of them would
      // slow the page down.
      m_out += "<button type=\"button\" data-id=\"";
      Exact(row.id);
      m_out += "\">Rate</button>";
    }
    m_out += "</td></tr>\n";
  }

  void GroupLinks(const std::vector<std::size_t>& groups) {
    bool first = true;
    for (std::size_t g : groups) {
      if (!first) m_out += '\n';
      first = false;
      GroupLink(g);
      m_out += ' ';
      Number(m_report.groups[g].names.size());
    }
  }

  // How many have it, and in which groups (one a line: the style breaks them, as an element a
  // line costs the browser dearly on a large fleet); groups where it is new marked so.
  void Hosts(const ObjectRow& row) {
    Number(row.computers);
    if (row.groups.empty()) return;
    m_out += "<details><summary>";
    Number(row.groups.size());
    m_out += row.groups.size() == 1 ? " group" : " groups";
    m_out += "</summary><div class=\"groups\">";
    std::size_t n = 0;
    bool first = true;
    for (std::size_t g : row.groups) {
      while (n < row.newIn.size() && row.newIn[n] < g) ++n;
      if (!first) m_out += '\n';
      first = false;
      GroupLink(g);
      m_out += ' ';
      Number(m_report.groups[g].names.size());
      if (n < row.newIn.size() && row.newIn[n] == g) Mark("new", "new");
    }
    m_out += "</div></details>";
  }

  void Loads(const ObjectRow& row) {
    bool first = true;
    for (const LoadCount& l : row.loads) {
      if (!first) m_out += "<br>";
      first = false;
      switch (l.load.state) {
        case LoadClass::Loads:
          m_out += "<span class=\"loads\">loads</span>";
          break;
        case LoadClass::Denied:  // the verdict says by what
          Text(l.load.verdict);
          break;
        case LoadClass::Waiting:
          m_out += "waits for the user&#39;s approval";
          break;
        case LoadClass::NoBrowser:
          m_out += "no browser loads it";
          break;
        case LoadClass::Unknown:
          m_out += l.load.verdict.empty() ? "not read" : "unknown";
          break;
      }
      m_out += " on ";
      Number(l.computers);
    }
  }

  void Files(const ObjectRow& row) {
    if (row.divergent) {
      std::size_t hashes = 0;
      for (const FileVariant& v : row.files) hashes += v.file.state == "present";
      Mark("alert", hashes > 1 ? "files differ" : "signed on some only");
    }
    for (std::size_t i = 0; i < row.files.size(); ++i) {
      const FileVariant& v = row.files[i];
      const FleetFile& f = v.file;
      m_out += "<div class=\"file\">";
      if (f.state == "present") {
        m_out += "<span class=\"hash\">";
        Text(f.sha256.empty() ? std::string_view("(no digest)") : std::string_view(f.sha256));
        m_out += "</span> ";
        Text(f.signature.empty() ? std::string_view("signature not read")
                                 : std::string_view(f.signature));
        if (!f.signer.empty()) {
          m_out += " by ";
          Text(f.signer);
        }
      } else {
        Text(f.state);
      }
      m_out += " on ";
      Number(v.computers);
      // The fleet's usual file needs no list; the others say where they are.
      if (i > 0 || f.state != "present") {
        m_out += ": ";
        bool first = true;
        for (std::size_t g : v.groups) {
          if (!first) m_out += ", ";
          first = false;
          GroupLink(g);
        }
      }
      m_out += "</div>";
    }
  }

  void ObjectList(const std::vector<std::size_t>& rows, const char* sign, const char* cls) {
    for (std::size_t r : rows) {
      const ObjectRow& row = m_report.objects[r];
      m_out += "<li class=\"";
      m_out += cls;
      m_out += "\">";
      m_out += sign;
      m_out += ' ';
      Text(row.id);
      m_out += " (";
      Text(row.view);
      m_out += ", ";
      m_out += ColourWord(row.colour);
      m_out += ")</li>";
    }
  }

  void Computers() {
    const bool baseline = m_report.summary.baseline;
    m_out +=
        "<section id=\"computers\">\n<h2>Computers</h2>\n"
        "<p>Computers that hold the same objects, with the same files and load states, in the "
        "same state, are one group; each computer is named once, in its group.</p>\n"
        "<table id=\"computer-table\" class=\"sortable";
    if (baseline) m_out += " baseline";
    m_out +=
        "\">\n<thead><tr><th data-type=\"number\">Group</th><th data-type=\"number\">Computers"
        "</th><th>Source</th><th data-type=\"number\">Status</th><th data-type=\"number\">Objects"
        "</th><th data-type=\"number\">Red</th><th data-type=\"number\">Yellow</th>"
        "<th data-type=\"number\">Green</th>";
    if (baseline) m_out += "<th data-type=\"number\">Changes</th>";
    m_out += "<th>Error</th></tr></thead>\n<tbody>\n";
    for (std::size_t g = 0; g < m_report.groups.size(); ++g) GroupLine(g, baseline);
    m_out += "</tbody>\n</table>\n</section>\n";
  }

  void GroupLine(std::size_t g, bool baseline) {
    const GroupRow& c = m_report.groups[g];
    m_out += "<tr id=\"g";
    Number(g + 1);
    m_out += "\" class=\"";
    m_out += StatusName(c.status);
    if (c.isNew) m_out += " new";
    m_out += "\"><td data-v=\"";
    Number(g + 1);
    m_out += "\">group ";
    Number(g + 1);
    m_out += "</td><td data-v=\"";
    Number(c.names.size());
    m_out += "\" class=\"names\">";
    Number(c.names.size());
    m_out += c.names.size() == 1 ? " computer" : " computers";
    if (c.isNew) Mark("new", "new");
    // One name a line; escaping leaves no line feed inside a name.
    m_out += "<div class=\"list\">";
    bool first = true;
    for (const std::string& name : c.names) {
      if (!first) m_out += '\n';
      first = false;
      Text(name);
    }
    m_out += "</div></td><td>";
    Text(c.source);
    m_out += "</td><td data-v=\"";
    m_out += std::to_string(static_cast<int>(c.status));
    m_out += "\" class=\"status\">";
    m_out += StatusName(c.status);
    m_out += "</td>";
    for (std::size_t n : {c.green + c.yellow + c.red, c.red, c.yellow, c.green}) {
      m_out += "<td>";  // sorted by its text
      Number(n);
      m_out += "</td>";
    }
    if (baseline) {
      m_out += "<td data-v=\"";
      Number(c.newObjects.size() + c.goneObjects.size());
      m_out += "\">";
      if (!c.newObjects.empty() || !c.goneObjects.empty()) {
        m_out += "<details><summary>";
        if (!c.newObjects.empty()) Mark("new", std::to_string(c.newObjects.size()) + " new");
        if (!c.goneObjects.empty()) Mark("gone", std::to_string(c.goneObjects.size()) + " gone");
        m_out += "</summary><ul>";
        ObjectList(c.newObjects, "+", "new");
        ObjectList(c.goneObjects, "-", "gone");
        m_out += "</ul></details>";
      }
      m_out += "</td>";
    }
    m_out += "<td class=\"error\">";
    Text(c.error);
    m_out += "</td></tr>\n";
  }

  const FleetReport& m_report;
  std::string m_out;
};

}  // namespace

std::string BuildReportPage(const FleetReport& report, const PageOptions& options) {
  return PageWriter(report).Write(options);
}

}  // namespace pw
