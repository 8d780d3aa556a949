// libFuzzer target for the report's reader of plugwarden-scan's json and jsonl. The first byte
// picks the form and the feeding: bit 7 wraps the rest's lines into one {"targets": [...]}
// document (else the rest is read as it is, json or jsonl as the reader decides); the low six
// bits are the size of the pieces the rest is fed in (0: all at once). The text read whole and
// the text read in pieces must give the same targets or the same refusal; an exception out of
// the reader is a finding too (libFuzzer reports it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report/ResultReader.h"

namespace {

std::string WrapLines(std::string_view lines) {
  std::string document = "{\"targets\": [";
  bool first = true;
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    if (end > start) {
      if (!first) document += ",\n";
      document.append(lines.substr(start, end - start));
      first = false;
    }
    start = end + 1;
  }
  return document + "]}\n";
}

struct Reading {
  std::string problem;
  std::vector<std::string> names;
};

Reading ReadInPieces(std::string_view text, std::size_t piece) {
  Reading reading;
  pw::ResultStream stream("shard", [&](pw::FleetTarget&& target) {
    reading.names.push_back(target.name + "/" + std::to_string(target.objects.size()));
  });
  for (std::size_t at = 0; at < text.size() && reading.problem.empty(); at += piece) {
    reading.problem = stream.Feed(text.substr(at, piece));
  }
  if (reading.problem.empty()) reading.problem = stream.Finish();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = (data[0] & 0x80) != 0 ? WrapLines(rest) : std::string(rest);
  const std::size_t piece = data[0] & 0x3f;

  std::vector<pw::FleetTarget> targets;
  Reading whole;
  whole.problem = pw::ReadResultText(text, "shard", targets);
  for (const pw::FleetTarget& target : targets) {
    whole.names.push_back(target.name + "/" + std::to_string(target.objects.size()));
  }
  // A refusal appends nothing.
  if (!whole.problem.empty() && !targets.empty()) std::abort();
  if (piece == 0) return 0;
  const Reading pieces = ReadInPieces(text, piece);
  if (pieces.problem != whole.problem) std::abort();
  // Lines already handed on before a refusal are the stream's to keep; with none, the same.
  if (whole.problem.empty() && pieces.names != whole.names) std::abort();
  return 0;
}
