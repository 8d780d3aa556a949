#pragma once
// Network targets scanned in threads of this process, each bounded by a deadline: for network
// clients that may be called from several threads at once (Windows' advapi32 and mpr; our own
// SMB2 client).
// A scan still running at its deadline is given up and its thread left to end on its own; the
// program must then end without waiting for it (see the Windows main).
#include <chrono>
#include <string>

#include "cli/TargetScan.h"

namespace pw {

// One network target to scan with the run's credentials and operation timeout (the password,
// when there is one, travels beside it).
struct NetworkScan {
  Target target;
  CredentialMode mode = CredentialMode::CurrentCredentials;
  std::string userName;
  unsigned timeoutMs = 20000;
  ScanOptions scan{};
};

// request.target's scan with ScanTarget (with request.scan's options) as the pool runs it, given
// up at `deadline`. password is null unless the mode is AdminCredentials. The scan has its own
// copy of the environment, whose services must outlive the program's last scan (the platform's
// do): a scan given up at its deadline may still use them. Past the deadline the result is an
// error that says so, with the objects read until then; the password is copied for the scan and
// wiped when it ends.
BoundedScan BoundNetworkScan(const CliEnvironment& environment, const NetworkScan& request,
                             const std::string* password, std::chrono::milliseconds deadline);

// The same scan alone, on a thread of its own.
TargetResult ScanInThread(const CliEnvironment& environment, const NetworkScan& request,
                          const std::string* password, std::chrono::milliseconds deadline);

}  // namespace pw
