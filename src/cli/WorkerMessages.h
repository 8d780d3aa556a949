#pragma once
// What the program and one of its scan processes say to each other: the request (one target,
// the credentials and the network settings) on the worker's standard input, and its
// TargetResult on its standard output, each object also sent alone ("PWO1") as soon as the
// walk has it, so that the objects read before a deadline reach the program. Both are a header
// ("PWQ1" or "PWR1", then the payload's length as 4 bytes, little-endian) and the payload; a text
// in the payload is its length (4 bytes) and its bytes, a number 4 bytes, a flag or kind 1 byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/CliOptions.h"
#include "cli/OutputFormats.h"
#include "cli/Secret.h"
#include "scan/ObjectScanner.h"
#include "scan/ShareConnection.h"

namespace pw {

// The longest messages accepted: far beyond any real scan, small enough to hold in memory.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
inline constexpr std::size_t kMaxResultBytes = 256 * 1024 * 1024;
inline constexpr std::size_t kMessageHeaderBytes = 8;
inline constexpr std::size_t kMaxObjectBytes = 1024 * 1024;

struct WorkerRequest {
  Target target;
  CredentialMode mode = CredentialMode::CurrentCredentials;
  std::string userName;
  unsigned timeoutMs = 20000;
  std::optional<unsigned> port;
  ScanOptions scan{};
};

// The request with the password (AdminCredentials; may be null otherwise). The text is built
// in a buffer sized up front, so no copy of the password is left behind by a reallocation; the
// caller wipes it after sending.
std::string EncodeRequest(const WorkerRequest& request, const std::string* password);

// false when bytes are not exactly one well-formed request; password receives the password
// (wiped again on failure).
bool DecodeRequest(std::string_view bytes, WorkerRequest* request, Secret& password);

// The payload length a message header announces, when the whole message stays within limit
// (the header's magic is checked with the rest of the message).
std::optional<std::size_t> PayloadLength(std::string_view header, std::size_t limit);

// The result without its target (the program knows which target it asked for).
std::string EncodeResult(const TargetResult& result);

// false when bytes are not exactly one well-formed result; result->target is left alone.
bool DecodeResult(std::string_view bytes, TargetResult* result);

// One object of a scan that is still running.
std::string EncodeObject(const ObjectRecord& object);
// false when bytes are not exactly one well-formed object message.
bool DecodeObject(std::string_view bytes, ObjectRecord* object);
// Whether a message header starts an object message (else it should be the result).
bool IsObjectMessage(std::string_view header);

}  // namespace pw
