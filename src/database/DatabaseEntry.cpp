/*
 * Maps a database risk code to its rating by exact comparison.
 */
#include "database/DatabaseEntry.h"

namespace pw {

Rating RatingForRisk(std::string_view risk) {
  if (risk == "L") return Rating::Green;
  if (risk == "O") return Rating::Yellow;
  return Rating::Red;
}

}  // namespace pw
