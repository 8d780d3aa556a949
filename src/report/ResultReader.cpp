/*
 * Reads one input's plugwarden-scan results into FleetTargets. The input is either a single JSON
 * document with a "targets" list or one JSON target per line. Every target and object is checked
 * for the fields the scanner writes, with their types and allowed values. The first problem found
 * is returned as a message naming the input and a line or target number. Targets are appended to
 * the caller's vector only after the whole input has been read without a problem; an empty string
 * means success.
 */
#include "report/ResultReader.h"

#include <nlohmann/json.hpp>

namespace pw {
namespace {

using Json = nlohmann::json;

// A result's object must have the fields the command line writes, of their types.
std::string ReadObject(const Json& in, FleetObject& out) {
  if (!in.is_object()) return "an object is not a JSON object";
  // Each of these ten fields must be present and a string. A missing "link", for example, refuses
  // the whole object. Fields filled before a failure do no harm, because the caller discards the
  // target.
  const std::pair<const char*, std::string*> texts[] = {
      {"id", &out.id},         {"risk", &out.risk}, {"type", &out.type},
      {"file", &out.file},     {"desc", &out.desc}, {"link", &out.link},
      {"colour", &out.colour}, {"view", &out.view}, {"registered_name", &out.registeredName},
      {"module", &out.module}};
  for (const auto& [name, field] : texts) {
    auto it = in.find(name);
    if (it == in.end() || !it->is_string()) {
      return std::string("an object's \"") + name + "\" is missing or not a string";
    }
    *field = it->get<std::string>();
  }
  if (out.colour != "green" && out.colour != "yellow" && out.colour != "red") {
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
  // A null database leaves out.database empty, which is how FleetObject marks an object that no
  // database knew.
  if (database->is_string()) out.database = database->get<std::string>();
  return {};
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
  // A status of "ok" needs a null error, and "error" needs a string. For example, "ok" with
  // "error": "x" gives is_null() == false against ok == true, and the target is refused.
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
    // Objects are numbered from 1 in the message, for example "... (object 3)".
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
  // nlohmann numbers its parse errors below 200. For those, the reason is taken after the last ":
  // "; for other errors, the text after the bracketed exception id is used.
  std::size_t colon = e.id < 200 ? what.rfind(": ") : what.find("] ");  // parse errors are 1xx
  return "not JSON (" + (colon == std::string::npos ? what : what.substr(colon + 2)) + ")";
}

}  // namespace

std::string ReadResultText(std::string_view text, const std::string& name,
                           std::vector<FleetTarget>& targets) {
  std::vector<FleetTarget> read;
  // One document with "targets" is json; anything else is read as lines.
  std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text that is all whitespace is accepted and adds no targets.
  if (first == std::string_view::npos) return {};  // an empty shard: a run with no targets
  // Parsing here does not throw: text that is not one JSON document comes back discarded. That
  // text, and an object without "targets" (such as a single jsonl line, which has "target"), fall
  // through to the line reader.
  if (Json document = Json::parse(text, nullptr, false);
      !document.is_discarded() && document.is_object() && document.contains("targets")) {
    const Json& list = document["targets"];
    if (!list.is_array())
      return name + ":" + std::to_string(LineOf(text, first)) + ": \"targets\" is not a list";
    read.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string problem = ReadTarget(list[i], read[i]);
      // The document may be laid out over many lines or none: name the target by its place.
      if (!problem.empty()) {
        return name + ": target " + std::to_string(i + 1) + ": " + problem;
      }
    }
  } else {
    std::size_t line = 0;
    // Blank lines still count, so the line numbers match the file. A final line feed ends the loop
    // without adding an empty line. A trailing '\r' is treated as whitespace both here and by the
    // JSON parser.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view content = text.substr(start, end - start);
      start = end + 1;
      ++line;
      if (content.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      std::string problem;
      try {
        Json parsed = Json::parse(content);
        // The target is added before it is checked. A failure returns at once, and the whole read
        // vector is discarded with it.
        problem = ReadTarget(parsed, read.emplace_back());
      } catch (const nlohmann::json::exception& e) {
        problem = ParseReason(e);
      }
      if (!problem.empty()) return name + ":" + std::to_string(line) + ": " + problem;
    }
  }
  // Targets reach the caller only here, so an input with any error adds none of its targets.
  for (FleetTarget& target : read) targets.push_back(std::move(target));
  return {};
}

}  // namespace pw
