#pragma once
// The version resource of a PE image (RT_VERSION): the fixed file version and the first
// language's string table.
#include <optional>
#include <string>
#include <vector>

#include "module/ModuleFacts.h"
#include "module/PeImage.h"

namespace pw {

// Nullopt when the image has no version resource or none that can be read (the reason in
// *warnings, for a malformed one).
std::optional<ModuleVersion> ReadVersionResource(const PeImage& image,
                                                 std::vector<std::string>* warnings);

}  // namespace pw
