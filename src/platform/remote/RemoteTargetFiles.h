#pragma once
// Another computer's files through its drives' administrative shares (C$, D$, ...), on the SMB2
// login the scan already holds for it: no second logon. Each share is connected once per
// TargetFiles, when a path first names its drive, and disconnected with it. Files are opened
// for reading data and attributes only, shared with every reader, writer and deleter, and read
// in flights of READs as large as the server's credits allow.
#include <memory>

#include "platform/TargetFiles.h"

namespace pw {

class SmbConnectionTable;

// Files of the machines that hold a session in `table`. Open fails, once per target, for a
// machine without a session, for a null session (which no administrative share lets in) and
// when C$ refuses the login.
std::unique_ptr<TargetFileService> CreateRemoteFiles(SmbConnectionTable& table);

}  // namespace pw
