/*
 * Reads files of a remote machine through the administrative disk shares of an SMB2 session that
 * the connection table already holds. RemoteFileService::Open finds that session, refuses null
 * sessions, and makes a RemoteFiles whose C$ share must connect first. Each Read splits a "X:\..."
 * path, connects that drive's share once, and caches the outcome per letter. It then runs the
 * create, the READ flights and the close inside the session's UseConnection. Server statuses
 * become FileRead outcomes through FromStatus, and failures of the connection itself go through
 * FromConnection. Trees connected along the way are disconnected when the RemoteFiles is
 * destroyed.
 */
#include "platform/remote/RemoteTargetFiles.h"

#include <algorithm>
#include <array>
#include <deque>

#include "platform/AsciiText.h"
#include "platform/LocalFiles.h"
#include "platform/PlatformServices.h"
#include "platform/TextEncoding.h"
#include "platform/remote/RemoteResults.h"
#include "platform/remote/SmbConnectionTable.h"
#include "platform/smb2/Smb2Client.h"

namespace pw {
namespace {

// Bit in a create response's attributes that ReadFile treats as marking the opened object as a
// folder.
constexpr std::uint32_t kAttributeDirectory = 0x10;

std::string SystemText(Result code) { return MessageTextOrCode(SystemMessages(), code); }

// What the server's status for opening or reading a file means for it.
FileRead FromStatus(std::uint32_t status) {
  // Only a name or path the server cannot find, or a folder, makes the file kMissing. A refusal
  // makes it kAccessDenied, and every other status gives kNotRead, which leaves open whether the
  // file exists.
  switch (status) {
    case smb2::kStatusObjectNameNotFound:
    case smb2::kStatusNoSuchFile:
      return FileRead::Failed(FileState::kMissing, kErrorFileNotFound, {});
    case smb2::kStatusObjectPathNotFound:
    case smb2::kStatusNotADirectory:
      return FileRead::Failed(FileState::kMissing, kErrorPathNotFound, {});
    case smb2::kStatusFileIsADirectory:
      return FileRead::Failed(FileState::kMissing, kErrorFileNotFound, "a folder, not a file");
    case smb2::kStatusAccessDenied:
      return FileRead::Failed(FileState::kAccessDenied, kErrorAccessDenied,
                              SystemText(kErrorAccessDenied));
    case smb2::kStatusSharingViolation:
      return FileRead::Failed(FileState::kNotRead, kErrorSharingViolation,
                              SystemText(kErrorSharingViolation));
    case smb2::kStatusObjectNameInvalid:
      return FileRead::Failed(FileState::kNotRead, kErrorInvalidName,
                              SystemText(kErrorInvalidName));
    case smb2::kStatusDeletePending:
      return FileRead::Failed(FileState::kNotRead, kErrorAccessDenied, "the file is being deleted");
    default:
      // As HRESULT_FROM_NT: the code stays the server's own.
      return FileRead::Failed(FileState::kNotRead, status | 0x10000000u,
                              "the computer answered " + FormatResultCode(status));
  }
}

// The connection itself failed: nothing of the file is known.
FileRead FromConnection(Result code) {
  // The connection's code is mapped as a pipe-call failure, the same mapping Smb2Pipe applies to
  // RPC calls on that session, and its message text becomes the reason.
  const Result meaning = RemoteResult(RemoteStep::kPipeCall, code);
  return FileRead::Failed(FileState::kNotRead, meaning,
                          "the connection to the computer failed: " + SystemText(meaning));
}

// "C:\Windows\x.dll" as its drive letter (lower case) and the path on the drive's share.
bool SplitPath(const std::string& path, char* drive, std::u16string* onShare) {
  // Only an absolute "X:\" path with something after the backslash passes. "C:" and "C:\" are too
  // short, and UNC or relative paths fail the colon or backslash test.
  if (path.size() < 4 || path[1] != ':' || path[2] != '\\') return false;
  const char letter = AsciiLower(path[0]);
  if (letter < 'a' || letter > 'z') return false;
  std::string rest;
  std::string_view left = std::string_view(path).substr(3);
  // Components are rejoined with single backslashes, and empty or "." parts are dropped:
  // "C:\Windows\.\System32\\x.dll" gives drive 'c' and "Windows\System32\x.dll".
  while (!left.empty()) {
    const std::size_t end = left.find('\\');
    const std::string_view part = left.substr(0, end);
    left = end == std::string_view::npos ? std::string_view() : left.substr(end + 1);
    if (part.empty() || part == ".") continue;
    // The share's root is the drive's: nothing may lead above it.
    if (part == ".." || part.find('/') != std::string_view::npos) return false;
    if (!rest.empty()) rest += '\\';
    rest += part;
  }
  // A path of only separators and dots, such as "C:\.\", would name the share root itself and is
  // refused.
  if (rest.empty()) return false;
  *drive = letter;
  *onShare = Utf8ToUtf16(rest);
  return true;
}

// One target's files over one session. A slot per drive letter records whether its share was
// tried, whether a tree is connected, and the outcome every file on that drive gets.
class RemoteFiles final : public TargetFiles {
 public:
  explicit RemoteFiles(std::shared_ptr<SmbSession> session) : m_session(std::move(session)) {}

  ~RemoteFiles() override {
    // Only trees whose connect succeeded get a disconnect, including one that answered but was not
    // a disk share.
    std::vector<smb2::Exchange> goodbyes;
    for (const Tree& tree : m_trees) {
      if (tree.connected) {
        goodbyes.push_back({smb2::kTreeDisconnect, tree.id, smb2::EncodeTreeDisconnect(), 0});
      }
    }
    if (goodbyes.empty()) return;
    // All in one flight where the credits allow; the logoff closes the rest anyway.
    m_session->UseConnection([&](smb2::Smb2Client& client) {
      // One disconnect is sent per credit the client holds: with five trees and three credits,
      // three are sent. With no credit, nothing is sent.
      goodbyes.resize(std::min<std::size_t>(goodbyes.size(), client.Credits()));
      std::vector<smb2::ExchangeAnswer> answers;
      return goodbyes.empty() ? kErrorSuccess : client.Exchange(goodbyes, &answers);
    });
  }

  // Connects the drive's share unless done already; kPresent when it stands, else what each
  // file on the drive is (the same for all of them: the share is asked only once).
  const FileRead& ConnectDrive(char drive) {
    // drive is a lower-case letter, from SplitPath or the 'c' of Open, so the index is 0 to 25;
    // 'd' selects slot 3.
    Tree& tree = m_trees[static_cast<std::size_t>(drive - 'a')];
    // Each drive is asked at most once per RemoteFiles. A refusal is returned again for every
    // later file on that drive without another round trip.
    if (tree.tried) return tree.failure;
    tree.tried = true;
    // The letter goes back to upper case for the share name: 'd' gives "D$" and the UNC
    // "\\machine\D$".
    const std::string share = std::string(1, static_cast<char>(drive - 'a' + 'A')) + "$";
    const std::u16string unc = Utf8ToUtf16("\\\\" + m_session->Machine() + "\\" + share);
    std::vector<smb2::ExchangeAnswer> answers;
    const Result r = m_session->UseConnection([&](smb2::Smb2Client& client) {
      return client.Exchange({{smb2::kTreeConnect, 0, smb2::EncodeTreeConnect(unc), 0}}, &answers);
    });
    const std::string prefix = "the administrative share " + share + " cannot be reached: ";
    if (r != kErrorSuccess) {
      tree.failure = FromConnection(r);
      tree.failure.reason = prefix + tree.failure.reason;
      return tree.failure;
    }
    const smb2::ExchangeAnswer& answer = answers.front();
    smb2::TreeConnectResponse connected;
    // A tree that connects but is not a disk share, or whose answer does not decode, is still
    // marked connected so the destructor disconnects it. Every file on it fails with
    // kErrorBadNetName.
    if (answer.status == smb2::kStatusSuccess) {
      tree.id = answer.treeId;
      tree.connected = true;
      if (smb2::DecodeTreeConnect(answer.message, &connected) == kErrorSuccess &&
          connected.shareType == smb2::kShareTypeDisk) {
        // Only the state is set here; Read and Open look at the state before using code or reason.
        tree.failure.state = FileState::kPresent;
        return tree.failure;
      }
      tree.failure =
          FileRead::Failed(FileState::kNotRead, kErrorBadNetName, prefix + "not a disk share");
      return tree.failure;
    }
    if (answer.status == smb2::kStatusAccessDenied) {
      tree.failure = FileRead::Failed(FileState::kAccessDenied, kErrorAccessDenied,
                                      prefix + SystemText(kErrorAccessDenied));
    } else if (answer.status == smb2::kStatusBadNetworkName) {
      tree.failure = FileRead::Failed(FileState::kNotRead, kErrorBadNetName,
                                      prefix + SystemText(kErrorBadNetName));
    } else {
      // FromStatus supplies the code and reason, but the state is forced to kNotRead: a share that
      // cannot be connected says nothing about whether any file on it exists.
      tree.failure = FromStatus(answer.status);
      tree.failure.state = FileState::kNotRead;
      tree.failure.reason = prefix + tree.failure.reason;
    }
    return tree.failure;
  }

  FileRead Read(const std::string& path, std::uint64_t maxBytes) override {
    char drive = 0;
    std::u16string onShare;
    if (!SplitPath(path, &drive, &onShare)) {
      return FileRead::Failed(FileState::kNotRead, kErrorBadPathName, "not a full path on a drive");
    }
    // A drive whose cached outcome is not kPresent gives that outcome as the file's own, so every
    // path on a refused drive fails the same way.
    if (const FileRead& share = ConnectDrive(drive); share.state != FileState::kPresent) {
      return share;
    }
    const std::uint32_t tree = m_trees[static_cast<std::size_t>(drive - 'a')].id;
    FileRead read;
    std::uint64_t received = 0;
    const Result r = m_session->UseConnection([&](smb2::Smb2Client& client) {
      return ReadFile(client, tree, onShare, maxBytes, &read, &received);
    });
    // Received bytes are counted even when the read failed part way.
    m_session->CountFileBytes(received);
    if (r != kErrorSuccess) {
      // A connection failure after the create answered still carries the size and date learned
      // from it.
      FileRead failed = FromConnection(r);
      failed.size = read.size;
      failed.modified = read.modified;
      return failed;
    }
    return read;
  }

 private:
  struct Tree {
    bool tried = false;
    bool connected = false;
    std::uint32_t id = 0;
    FileRead failure;  // kPresent once connected as a disk share
  };

  // Open, read and close one file on a connected tree: one round trip to open, one per flight
  // of READs, one to close. The result is the connection's; the file's own outcome is *read.
  static Result ReadFile(smb2::Smb2Client& client, std::uint32_t tree, const std::u16string& path,
                         std::uint64_t maxBytes, FileRead* read, std::uint64_t* received) {
    std::vector<smb2::ExchangeAnswer> answers;
    if (Result r = client.Exchange({{smb2::kCreate, tree, smb2::EncodeOpenFileForReading(path), 0}},
                                   &answers);
        r != kErrorSuccess) {
      return r;
    }
    // A refused create needs no close, since nothing was opened; the file's outcome comes from the
    // status alone.
    if (answers.front().status != smb2::kStatusSuccess) {
      *read = FromStatus(answers.front().status);
      return kErrorSuccess;
    }
    smb2::CreateResponse opened;
    if (smb2::DecodeCreate(answers.front().message, &opened) != kErrorSuccess) {
      return smb2::kProtocolError;
    }
    // Size and date are set before the checks below, so the too-large result keeps them and cut
    // and Read copy them into later failures.
    read->size = opened.endOfFile;
    read->modified = opened.lastWriteTime;
    if (opened.attributes & kAttributeDirectory) {
      *read = FileRead::Failed(FileState::kMissing, kErrorFileNotFound, "a folder, not a file");
    } else if (opened.endOfFile > maxBytes) {
      // A file over maxBytes is not read: read keeps its size and date and gets only the too-large
      // reason, and the close still follows.
      read->reason = TooLargeReason(maxBytes);
    } else if (Result r = ReadOpened(client, tree, opened, read, received); r != kErrorSuccess) {
      return r;
    }
    // Whatever the server says to the close, the file is done with.
    return client.Exchange({{smb2::kClose, tree, smb2::EncodeClose(opened.file), 0}}, &answers);
  }

  // The bytes of an opened file, the whole of it or a failure in *read.
  static Result ReadOpened(smb2::Smb2Client& client, std::uint32_t tree,
                           const smb2::CreateResponse& opened, FileRead* read,
                           std::uint64_t* received) {
    struct Range {
      std::uint64_t offset;
      std::uint64_t length;
    };
    const std::uint32_t maxRead = client.MaxRead();
    // A server that reads out no data could never finish a non-empty file. An empty file skips the
    // loop and ends kPresent with no bytes.
    if (opened.endOfFile > 0 && maxRead == 0) {
      *read = FileRead::Failed(FileState::kNotRead, kErrorNotSupported,
                               "the computer reads out no data");
      return kErrorSuccess;
    }
    // The buffer is sized up front and each answer is copied at its own offset, so ranges may
    // arrive split in any way. endOfFile is at most maxBytes here.
    read->bytes.resize(static_cast<std::size_t>(opened.endOfFile));
    std::deque<Range> left;
    if (opened.endOfFile > 0) left.push_back({0, opened.endOfFile});
    // Any failure that replaces *read keeps the size and date from the create.
    auto cut = [&](FileRead failure) {
      failure.size = read->size;
      failure.modified = read->modified;
      *read = std::move(failure);
    };
    while (!left.empty()) {
      // As many READs in this flight as the credits pay for, each as large as allowed.
      std::vector<smb2::Exchange> flight;
      std::vector<Range> asked;
      std::uint32_t credits = client.Credits();
      while (!left.empty() && credits > 0) {
        Range& next = left.front();
        std::uint32_t length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(next.length, maxRead));
        while (client.CreditCharge(length) > credits) length = credits * smb2::kCreditUnit;
        credits -= client.CreditCharge(length);
        flight.push_back(
            {smb2::kRead, tree, smb2::EncodeRead(opened.file, length, next.offset), length});
        asked.push_back({next.offset, length});
        // Ranges are consumed from the front as they are asked. With ample credits and maxRead
        // 100, a range {0, 300} gives READs at 0, 100 and 200 in one flight.
        next.offset += length;
        next.length -= length;
        if (next.length == 0) left.pop_front();
      }
      if (flight.empty()) return smb2::kProtocolError;  // no credit left to ask with
      std::vector<smb2::ExchangeAnswer> answers;
      if (Result r = client.Exchange(flight, &answers); r != kErrorSuccess) return r;
      // answers[i] is taken as the answer to flight[i], so asked[i] gives its offset and length.
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (answers[i].status == smb2::kStatusEndOfFile) {
          cut(FileRead::Failed(FileState::kNotRead, kErrorInvalidData,
                               "the file became shorter while it was read"));
          return kErrorSuccess;
        }
        if (answers[i].status != smb2::kStatusSuccess) {
          FileRead failure = FromStatus(answers[i].status);
          // A file that vanishes after it was opened is reported kNotRead, not missing, since it
          // existed when the read began.
          if (failure.state == FileState::kMissing) failure.state = FileState::kNotRead;
          cut(std::move(failure));
          return kErrorSuccess;
        }
        Bytes data;
        if (smb2::DecodeRead(answers[i].message, &data) != kErrorSuccess ||
            data.size() > asked[i].length) {
          return smb2::kProtocolError;
        }
        *received += data.size();
        // Without this check an empty answer would push back the same range unchanged, and the
        // read would never end.
        if (data.empty()) {
          cut(FileRead::Failed(FileState::kNotRead, kErrorInvalidData,
                               "the file became shorter while it was read"));
          return kErrorSuccess;
        }
        std::copy(data.begin(), data.end(),
                  read->bytes.begin() + static_cast<std::ptrdiff_t>(asked[i].offset));
        // A short answer: the rest of that range goes in the next flight, never again what came.
        if (data.size() < asked[i].length) {
          // For example, asking {0, 65536} and getting 40000 bytes queues {40000, 25536} at the
          // back.
          left.push_back({asked[i].offset + data.size(), asked[i].length - data.size()});
        }
      }
    }
    // Reached only when every range has been answered in full, or at once for an empty file.
    read->state = FileState::kPresent;
    return kErrorSuccess;
  }

  std::shared_ptr<SmbSession> m_session;
  std::array<Tree, 26> m_trees;
};

// Opens RemoteFiles for machines by their session in the table, which it holds by reference and
// which must outlive it.
class RemoteFileService final : public TargetFileService {
 public:
  explicit RemoteFileService(SmbConnectionTable& table) : m_table(table) {}

  std::unique_ptr<TargetFiles> Open(const std::string& machineName, Result* code,
                                    std::string* reason) override {
    std::shared_ptr<SmbSession> session = m_table.FindSession(machineName);
    if (!session) {
      *code = kPwNotConnected;
      *reason = "no connection to the computer is open";
      return nullptr;
    }
    if (session->Anonymous()) {
      *code = kErrorAccessDenied;
      *reason = "a null session cannot reach the administrative share C$";
      return nullptr;
    }
    // C$ holds nearly every module: a login it refuses is told once, as for the whole target.
    auto files = std::make_unique<RemoteFiles>(std::move(session));
    // On success the C$ outcome stays cached in the RemoteFiles, so the first Read of a C: path
    // costs no tree connect.
    if (const FileRead& share = files->ConnectDrive('c'); share.state != FileState::kPresent) {
      *code = share.code;
      *reason = share.reason;
      return nullptr;
    }
    return files;
  }

 private:
  SmbConnectionTable& m_table;
};

}  // namespace

std::unique_ptr<TargetFileService> CreateRemoteFiles(SmbConnectionTable& table) {
  return std::make_unique<RemoteFileService>(table);
}

}  // namespace pw
