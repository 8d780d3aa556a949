#pragma once
// The page's Content-Security-Policy hashes come from the system's digests.
#include "platform/Digest.h"
