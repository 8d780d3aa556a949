/*
 * Maps target kinds and object ratings to the lower-case names used in output; a value outside the
 * enumerations falls back to "remote" or "red".
 */
#include "cli/TargetResult.h"

namespace pw {

const char* SourceName(TargetKind kind) {
  switch (kind) {
    case TargetKind::Remote:
      return "remote";
    case TargetKind::Local:
      return "local";
    case TargetKind::Hive:
      return "hive";
  }
  return "remote";
}

const char* ColourName(const ObjectRecord& object) {
  switch (RatingOf(object)) {
    case Rating::Green:
      return "green";
    case Rating::Yellow:
      return "yellow";
    case Rating::Red:
      break;
  }
  return "red";
}

}  // namespace pw
