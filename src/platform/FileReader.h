#pragma once
#include <cstddef>
#include <string>

#include "platform/ResultCodes.h"

namespace pw {

// Reads a whole file for a registry backend. Results: kErrorSuccess, kErrorFileNotFound (the
// file or a folder of its path is missing), kErrorAccessDenied, kErrorBadFormat (not a
// regular file: a folder, a pipe, a device), kErrorNotEnoughMemory (larger than limit), or
// kErrorRegistryIoFailed (the read failed). Never blocks on a pipe.
Result ReadWholeFile(const std::string& path, std::size_t limit, std::string* bytes);

}  // namespace pw
