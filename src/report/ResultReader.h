#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/FleetReport.h"

namespace pw {

// Reads plugwarden-scan's json (one document, {"targets": [...]}, laid out or not) or jsonl (one
// target a line; lines end at LF only, since a string may hold U+2028 and other separators
// raw), given a piece at a time: lines are read as they complete and handed on one target at a
// time, so a fleet's results need not fit in memory; a document is read whole at the end. Fields
// the reader does not know are ignored. The first thing that is not a result stops it:
// "NAME:LINE: reason" (a document's targets named by their place).
class ResultStream {
 public:
  using Sink = std::function<void(FleetTarget&&)>;
  ResultStream(std::string name, Sink sink);
  // "" or why the text is not results; then nothing more may be fed.
  std::string Feed(std::string_view piece);
  std::string Finish();

 private:
  enum class Mode { Undecided, Lines, Document };
  void Decide();
  std::string Line(std::string_view content);

  std::string m_name;
  Sink m_sink;
  Mode m_mode = Mode::Undecided;
  std::string m_pending;  // the unfinished line, or the whole document
  std::size_t m_line = 0;
};

// The whole text at once; on a refusal nothing is appended.
std::string ReadResultText(std::string_view text, const std::string& name,
                           std::vector<FleetTarget>& targets);

}  // namespace pw
