/*
 * Renders a FleetReport as one HTML string. PageWriter appends everything, in a fixed order, to a
 * single buffer: the head with a Content-Security-Policy built from hashes of the embedded style
 * and script, then the header, the summary counts and chart, the objects table, the computers
 * table, and finally the script. Text from inputs passes through Text, which escapes it as HTML.
 * Object identifiers meant for the rating buttons go through Exact instead. The data-v and
 * data-type attributes carry the sort keys used by the sortable tables. Write moves the buffer
 * out, so each PageWriter produces one page; BuildReportPage uses a temporary for exactly that
 * reason.
 */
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

// A hash-source in the page's policy allows only inline content whose exact bytes have this
// SHA-256. That is why Write appends the very same pointer and size between the style and script
// tags: any byte added or changed there would make the browser refuse the content.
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
  // This is reached only by a value outside the four enumerators, which is shown as "failed".
  return "failed";
}

class PageWriter {
 public:
  explicit PageWriter(const FleetReport& report) : m_report(report) {}

  std::string Write(const PageOptions& options) {
    const FleetSummary& s = m_report.summary;
    // This is only a size guess. With 100 computers and 50 objects it reserves 256 + 40000 + 30000
    // = 70256 bytes, and the string still grows past that if needed.
    m_out.reserve(256 + m_report.computers.size() * 400 + m_report.objects.size() * 600);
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
    // m_out is left moved-from, so calling Write a second time would not repeat the page.
    return std::move(m_out);
  }

 private:
  void Text(std::string_view text) { AppendEscaped(&m_out, text, TextForm::Html); }
  // An attribute value the page's site database takes as it is (one KeptExactly accepts).
  void Exact(std::string_view text) { AppendEscaped(&m_out, text, TextForm::SiteDatabase); }
  void Number(std::size_t n) { m_out += std::to_string(n); }

  // The id, label and class are appended without escaping, so every caller passes fixed literals.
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
    // Each segment's width is its share of 380 units. The segments start at x = 100, leaving room
    // for the label, and end at 480, the width of the svg. For example, red 1, yellow 1 and green
    // 2 give a total of 4, widths of 95, 95 and 190, and starts at 100, 195 and 290.
    std::size_t total = 0;
    for (const auto& part : parts) total += std::get<2>(part);
    char buffer[160];
    // y + 14 puts the label's baseline inside the 20-unit-high bar that starts at y.
    std::snprintf(buffer, sizeof buffer, "<text x=\"0\" y=\"%.0f\">%s</text>", y + 14, label);
    m_out += buffer;
    double x = 100;
    for (const auto& [name, fill, n] : parts) {
      // Empty segments are skipped. When every count is zero, the bar is only its label.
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
    // The warning and error classes appear only when there is something to warn about. The colour
    // counts always carry their colour class.
    Count("count-incomplete", "Incomplete", s.incomplete, s.incomplete ? "warn" : nullptr);
    Count("count-failed", "Failed", s.failed, s.failed ? "bad" : nullptr);
    Count("count-red", "Red objects", s.redObjects, "red");
    Count("count-yellow", "Yellow objects", s.yellowObjects, "yellow");
    Count("count-green", "Green objects", s.greenObjects, "green");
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
    // The bars sit at y 4 and 34. Each is 20 high, so both fit within the svg's height of 60.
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

  // The text is appended unescaped. Every caller passes fixed words and numbers only.
  void Mark(const char* cls, std::string_view text) {
    m_out += " <span class=\"mark ";
    m_out += cls;
    m_out += "\">";
    m_out += text;
    m_out += "</span>";
  }

  // Each name is escaped, and names are separated by <br>. An empty list leaves the cell empty.
  void NameList(const std::vector<std::string>& names) {
    bool first = true;
    for (const std::string& name : names) {
      if (!first) m_out += "<br>";
      first = false;
      Text(name);
    }
  }

  // The Changes column is added to the header and to each row under the same summary.baseline
  // flag, so the cells always line up with their headings.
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
        "<th data-type=\"number\">Computers</th><th>Description</th><th>Registered names</th>"
        "<th>Modules</th>";
    if (baseline) m_out += "<th>Changes</th>";
    m_out += "<th class=\"rate\">Rate</th></tr></thead>\n<tbody>\n";
    for (std::size_t r = 0; r < m_report.objects.size(); ++r) {
      const ObjectRow& row = m_report.objects[r];
      m_out += "<tr class=\"";
      m_out += row.colour;
      // A row with no computers is an object kept only because the baseline had it, and it gets
      // the "gone" class. "new" covers both an object new to the fleet and one new on some
      // computers.
      if (row.computers.empty()) m_out += " gone";
      if (row.newToFleet || !row.newOn.empty()) m_out += " new";
      m_out += "\"><td data-v=\"";
      // The sort key 0/1/2 makes a numeric sort put red before yellow before green. The risk text
      // is shown only for known objects.
      m_out += row.colour == "red" ? "0" : row.colour == "yellow" ? "1" : "2";
      m_out += "\" class=\"rating\">";
      m_out += row.colour;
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
      // The computers cell sorts by its count through data-v, not by the list of names inside it.
      Number(row.computers.size());
      m_out += "\" class=\"hosts\">";
      HostList(row);
      m_out += "</td><td>";
      if (row.known) {
        Text(row.desc);
        // The database name is shown only when a database other than the one called "built-in"
        // knew the object.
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
        // The counts shown here are the number of computers the object is new on or gone from.
        // Only the gone ones are listed, by name.
        if (!row.newOn.empty()) Mark("new", "new on " + std::to_string(row.newOn.size()));
        if (!row.goneFrom.empty()) {
          Mark("gone", "gone from " + std::to_string(row.goneFrom.size()));
          m_out += "<details><summary>where</summary>";
          for (std::size_t c : row.goneFrom) {
            m_out += "<div>";
            Text(m_report.computers[c].name);
            m_out += "</div>";
          }
          m_out += "</details>";
        }
        m_out += "</td>";
      }
      m_out += "<td class=\"rate\">";
      // Only unknown objects get a button, and only when KeptExactly accepts their identifier, so
      // that the id written through Exact is the one the script saves.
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
    m_out += "</tbody>\n</table>\n</section>\n";
  }

  // The count is written first, so even a row with no computers shows "0" and no details.
  void HostList(const ObjectRow& row) {
    Number(row.computers.size());
    if (row.computers.empty()) return;
    // Who has it, one name a line (line feeds, shown by the style: an element a name costs
    // the browser dearly when an object is on thousands of computers); those where it is new
    // marked so. Escaping leaves no line feed inside a name.
    m_out += "<details><summary>computers</summary><div class=\"list\">";
    std::size_t n = 0;
    bool first = true;
    for (std::size_t c : row.computers) {
      bool isNew = false;
      while (n < row.newOn.size() && row.newOn[n] < c) ++n;
      isNew = n < row.newOn.size() && row.newOn[n] == c;
      if (!first) m_out += '\n';
      first = false;
      if (isNew) m_out += "<span class=\"new\">";
      Text(m_report.computers[c].name);
      if (isNew) {
        Mark("new", "new");
        m_out += "</span>";
      }
    }
    m_out += "</div></details>";
  }

  // One list item per object row: the sign, then the escaped identifier, then its view and colour,
  // for example "+ X (native, red)".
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
      m_out += row.colour;
      m_out += ")</li>";
    }
  }

  void Computers() {
    const bool baseline = m_report.summary.baseline;
    m_out +=
        "<section id=\"computers\">\n<h2>Computers</h2>\n"
        "<table id=\"computer-table\" class=\"sortable";
    if (baseline) m_out += " baseline";
    m_out +=
        "\">\n<thead><tr><th>Computer</th>"
        "<th>Source</th><th data-type=\"number\">Status</th><th data-type=\"number\">Objects</th>"
        "<th data-type=\"number\">Red</th><th data-type=\"number\">Yellow</th>"
        "<th data-type=\"number\">Green</th>";
    if (baseline) m_out += "<th data-type=\"number\">Changes</th>";
    m_out += "<th>Error</th></tr></thead>\n<tbody>\n";
    for (const ComputerRow& c : m_report.computers) {
      m_out += "<tr class=\"";
      m_out += StatusName(c.status);
      if (c.isNew) m_out += " new";
      m_out += "\"><td class=\"name\">";
      Text(c.name);
      if (c.isNew) Mark("new", "new");
      m_out += "</td><td>";
      Text(c.source);
      m_out += "</td><td data-v=\"";
      // The status sorts by its enumerator value, so scanned (0) comes before incomplete, failed
      // and missing (3).
      m_out += std::to_string(static_cast<int>(c.status));
      m_out += "\" class=\"status\">";
      m_out += StatusName(c.status);
      m_out += "</td>";
      // These four cells follow the header order: Objects (the sum of the three colours), then
      // Red, Yellow and Green.
      for (std::size_t n : {c.green + c.yellow + c.red, c.red, c.yellow, c.green}) {
        m_out += "<td>";  // sorted by its text
        Number(n);
        m_out += "</td>";
      }
      if (baseline) {
        m_out += "<td data-v=\"";
        // The Changes column sorts by new plus gone. The details list appears only when at least
        // one of them is non-zero, with new objects first and then gone ones.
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
      // Computers without an error get an empty cell.
      Text(c.error);
      m_out += "</td></tr>\n";
    }
    m_out += "</tbody>\n</table>\n</section>\n";
  }

  const FleetReport& m_report;
  std::string m_out;
};

}  // namespace

std::string BuildReportPage(const FleetReport& report, const PageOptions& options) {
  return PageWriter(report).Write(options);
}

}  // namespace pw
