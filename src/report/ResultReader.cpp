#include "report/ResultReader.h"

#include <nlohmann/json.hpp>

namespace pw {
namespace {

using Json = nlohmann::json;

// A string member, or "" where it is absent or null; false where it is something else.
bool OptionalText(const Json& in, const char* name, std::string& out) {
  auto it = in.find(name);
  if (it == in.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// "load": null where the scan did not read it, else the machine's verdict and the users' states.
std::string ReadLoad(const Json& in, FleetLoad& out) {
  auto load = in.find("load");
  if (load == in.end() || load->is_null()) return {};
  const char* problem = "an object's \"load\" is not null or a load report";
  if (!load->is_object()) return problem;
  auto machine = load->find("machine");
  if (machine == load->end() || !machine->is_string()) return problem;
  std::vector<std::string> states;
  if (auto users = load->find("users"); users != load->end() && !users->is_null()) {
    if (!users->is_array()) return problem;
    for (const Json& user : *users) {
      std::string state;
      if (!user.is_object() || !OptionalText(user, "state", state)) return problem;
      states.push_back(std::move(state));
    }
  }
  out = ClassifyLoad(machine->get<std::string>(), states);
  return {};
}

// "module_file": null where the scan did not look for the file.
std::string ReadModuleFile(const Json& in, FleetFile& out) {
  auto file = in.find("module_file");
  if (file == in.end() || file->is_null()) return {};
  const char* problem = "an object's \"module_file\" is not null or a file report";
  if (!file->is_object()) return problem;
  auto state = file->find("state");
  if (state == file->end() || !state->is_string() || state->get<std::string>().empty()) {
    return problem;
  }
  out.state = state->get<std::string>();
  if (!OptionalText(*file, "sha256", out.sha256)) return problem;
  if (auto signature = file->find("signature"); signature != file->end() && !signature->is_null()) {
    if (!signature->is_object() || !OptionalText(*signature, "state", out.signature) ||
        !OptionalText(*signature, "signer", out.signer)) {
      return problem;
    }
  }
  return {};
}

// A result's object must have the fields the command line writes, of their types.
std::string ReadObject(const Json& in, FleetObject& out) {
  if (!in.is_object()) return "an object is not a JSON object";
  std::string colour;
  const std::pair<const char*, std::string*> texts[] = {
      {"id", &out.id},        {"risk", &out.risk}, {"type", &out.type},
      {"file", &out.file},    {"desc", &out.desc}, {"link", &out.link},
      {"colour", &colour},    {"view", &out.view}, {"registered_name", &out.registeredName},
      {"module", &out.module}};
  for (const auto& [name, field] : texts) {
    auto it = in.find(name);
    if (it == in.end() || !it->is_string()) {
      return std::string("an object's \"") + name + "\" is missing or not a string";
    }
    *field = it->get<std::string>();
  }
  if (colour == "green") {
    out.colour = Rating::Green;
  } else if (colour == "yellow") {
    out.colour = Rating::Yellow;
  } else if (colour == "red") {
    out.colour = Rating::Red;
  } else {
    return "an object's \"colour\" must be green, yellow or red";
  }
  if (out.view != "native" && out.view != "wow64") {
    return "an object's \"view\" must be native or wow64";
  }
  auto known = in.find("known");
  if (known == in.end() || !known->is_boolean()) {
    return "an object's \"known\" is missing or not true or false";
  }
  out.known = known->get<bool>();
  auto database = in.find("database");
  if (database == in.end() || !(database->is_null() || database->is_string())) {
    return "an object's \"database\" is missing or neither a string nor null";
  }
  if (database->is_string()) out.database = database->get<std::string>();
  if (std::string problem = ReadLoad(in, out.load); !problem.empty()) return problem;
  return ReadModuleFile(in, out.moduleFile);
}

std::string ReadTarget(const Json& in, FleetTarget& out) {
  if (!in.is_object()) return "not a JSON object";
  for (const auto& [name, field] :
       {std::pair<const char*, std::string*>{"target", &out.name}, {"source", &out.source}}) {
    auto it = in.find(name);
    if (it == in.end() || !it->is_string()) {
      return std::string("\"") + name + "\" is missing or not a string";
    }
    *field = it->get<std::string>();
  }
  auto status = in.find("status");
  if (status == in.end() || !status->is_string() || (*status != "ok" && *status != "error")) {
    return "\"status\" must be \"ok\" or \"error\"";
  }
  out.ok = *status == "ok";
  auto error = in.find("error");
  if (error == in.end() || !(error->is_null() || error->is_string()) ||
      error->is_null() != out.ok) {
    return "\"error\" must be null when the status is ok and a string when it is error";
  }
  if (!out.ok) out.error = error->get<std::string>();
  auto objects = in.find("objects");
  if (objects == in.end() || !objects->is_array()) return "\"objects\" is missing or not a list";
  out.objects.resize(objects->size());
  for (std::size_t i = 0; i < objects->size(); ++i) {
    std::string problem = ReadObject((*objects)[i], out.objects[i]);
    if (!problem.empty()) return problem + " (object " + std::to_string(i + 1) + ")";
  }
  return {};
}

std::size_t LineOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// nlohmann's message without its own prefix. Every exception of the library is a refusal of the
// text: besides syntax, a number too large for a double or a bad UTF-8 sequence.
std::string ParseReason(const nlohmann::json::exception& e) {
  std::string what = e.what();
  std::size_t colon = e.id < 200 ? what.rfind(": ") : what.find("] ");  // parse errors are 1xx
  return "not JSON (" + (colon == std::string::npos ? what : what.substr(colon + 2)) + ")";
}

// The json document, read whole: the targets in order, or the first that is not a result named
// by its place.
std::string ReadDocument(const Json& document, std::string_view text, const std::string& name,
                         const ResultStream::Sink& sink) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  const Json& list = document.at("targets");
  if (!list.is_array())
    return name + ":" + std::to_string(LineOf(text, first)) + ": \"targets\" is not a list";
  std::vector<FleetTarget> read(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string problem = ReadTarget(list[i], read[i]);
    // The document may be laid out over many lines or none: name the target by its place.
    if (!problem.empty()) return name + ": target " + std::to_string(i + 1) + ": " + problem;
  }
  for (FleetTarget& target : read) sink(std::move(target));
  return {};
}

bool IsDocument(const Json& document) {
  return !document.is_discarded() && document.is_object() && document.contains("targets");
}

}  // namespace

ResultStream::ResultStream(std::string name, Sink sink)
    : m_name(std::move(name)), m_sink(std::move(sink)) {}

std::string ResultStream::Line(std::string_view content) {
  ++m_line;
  if (content.find_first_not_of(" \t\r") == std::string_view::npos) return {};
  std::string problem;
  FleetTarget target;
  try {
    problem = ReadTarget(Json::parse(content), target);
  } catch (const nlohmann::json::exception& e) {
    problem = ParseReason(e);
  }
  if (!problem.empty()) return m_name + ":" + std::to_string(m_line) + ": " + problem;
  m_sink(std::move(target));
  return {};
}

// One document with "targets", laid out over lines or not, is json; the rest is lines. The first
// line with anything on it decides.
void ResultStream::Decide() {
  for (std::size_t start = 0, end; (end = m_pending.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string_view content(m_pending.data() + start, end - start);
    if (content.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    Json first = Json::parse(content, nullptr, false);
    const bool lines = !first.is_discarded() && first.is_object() && !IsDocument(first);
    m_mode = lines ? Mode::Lines : Mode::Document;
    return;
  }
}

std::string ResultStream::Feed(std::string_view piece) {
  m_pending.append(piece);
  if (m_mode == Mode::Undecided) Decide();
  if (m_mode != Mode::Lines) return {};  // a document is read whole, at the end
  std::size_t start = 0;
  for (std::size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string problem = Line(std::string_view(m_pending.data() + start, end - start));
    if (!problem.empty()) return problem;
  }
  m_pending.erase(0, start);
  return {};
}

std::string ResultStream::Finish() {
  std::string rest = std::move(m_pending);
  m_pending.clear();
  if (m_mode == Mode::Lines) return rest.empty() ? std::string() : Line(rest);
  if (rest.find_first_not_of(" \t\r\n") == std::string::npos) return {};  // an empty shard
  if (Json document = Json::parse(rest, nullptr, false); IsDocument(document)) {
    return ReadDocument(document, rest, m_name, m_sink);
  }
  // Not a document after all: the lines say where it stops being results.
  m_mode = Mode::Lines;
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    if (std::string problem = Line(std::string_view(rest).substr(start, end - start));
        !problem.empty()) {
      return problem;
    }
    start = end + 1;
  }
  return {};
}

std::string ReadResultText(std::string_view text, const std::string& name,
                           std::vector<FleetTarget>& targets) {
  std::vector<FleetTarget> read;
  ResultStream stream(name, [&](FleetTarget&& target) { read.push_back(std::move(target)); });
  std::string problem = stream.Feed(text);
  if (problem.empty()) problem = stream.Finish();
  if (!problem.empty()) return problem;
  for (FleetTarget& target : read) targets.push_back(std::move(target));
  return {};
}

}  // namespace pw
