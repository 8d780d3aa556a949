#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/HandleTable.h"
#include "platform/RegistryService.h"
#include "platform/remote/SmbConnectionTable.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/WinregStubs.h"

namespace pw {

// The registry of remote machines over the \winreg pipe of the session that the connection
// table holds for each. The keys opened below a ConnectRegistry share its binding, which lives
// until the last of them is closed.
//
// A close is not a call of its own: it rides the binding's next flight, and closes still waiting
// when the pipe closes are never sent, since closing the pipe runs down every handle the server
// holds for it (context-handle rundown). So a scan's last closes cost nothing. A few at most
// wait (kMostWaitingCloses), so that no server's limit of open handles per pipe is reached.
class RemoteRegistry final : public RegistryService {
 public:
  explicit RemoteRegistry(SmbConnectionTable& connections) : m_connections(connections) {}

  Result ConnectRegistry(const std::u16string& machineName, RegKey* hklm) override;
  // OpenUsers: the hives of the users logged on to the machine.
  Result ConnectUsers(const std::u16string& machineName, RegKey* hku) override;
  Result EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  Result OpenKey(RegKey key, const std::string& subKey, std::uint32_t options, std::uint32_t access,
                 RegKey* result) override;
  Result QueryValue(RegKey key, const std::string& name, std::size_t maxBytes,
                    RegValue* value) override;
  Result CloseKey(RegKey key) override;
  Result QueryInfoKey(RegKey key, std::uint32_t* subKeys, std::uint32_t* values) override;
  Result EnumKeys(RegKey key, std::uint32_t index, std::uint32_t maxCount,
                  std::vector<std::string>* names) override;
  void CallMany(std::vector<RegistryCall>& calls) override;

  // The most closes that wait for a flight on one binding.
  static constexpr std::size_t kMostWaitingCloses = 64;

 private:
  struct Handle {
    std::shared_ptr<RpcBinding> binding;
    rpc::PolicyHandle policy;
  };
  Result ConnectRoot(const std::u16string& machineName, std::uint16_t opnum, RegKey* root);
  static Result Call(RpcBinding& binding, std::uint16_t opnum, const rpc::Bytes& stub,
                     rpc::Bytes* response);
  // What a key's QueryInfo said of its subkeys, so that EnumKey asks for exactly them.
  void RememberSubkeyCount(RegKey key, std::uint32_t count);
  void ForgetAhead(RegKey key);  // closed
  // Whether EnumKey would answer index from what it fetched ahead, without asking.
  bool AnswerAtHand(RegKey key, std::uint32_t index);
  // A batch's calls on one binding, sent together.
  void CallTogether(const std::shared_ptr<RpcBinding>& binding, std::vector<RegistryCall*>& calls);
  // Closes the handle's key on the server: later, with the next flight, or by the pipe's close.
  // False when it must be closed now (the channel is gone or cannot send calls together).
  bool CloseWithNextFlight(const Handle& handle);
  // The closes waiting on binding, taken to go with a flight; all of them, or none when fewer
  // than `least` wait.
  std::vector<rpc::PolicyHandle> TakeWaitingCloses(const std::shared_ptr<RpcBinding>& binding,
                                                   std::size_t least = 0);
  // Sends what waits on binding as a flight of its own once too many wait.
  void SendWaitingClosesIfMany(const std::shared_ptr<RpcBinding>& binding);

  // EnumKey answers fetched ahead, per key handle: where the channel can send calls together,
  // asking for index i also asks for the next ones in the same round trip.
  struct EnumAhead {
    std::uint32_t first = 0;
    std::vector<std::pair<Result, rpc::Bytes>> answers;
    std::uint32_t nextCount = kFirstEnumAhead;
  };
  static constexpr std::uint32_t kFirstEnumAhead = 8;
  static constexpr std::uint32_t kMostEnumAhead = 128;

  struct WaitingCloses {
    std::weak_ptr<RpcBinding> binding;  // gone: its pipe closed, and the handles with it
    std::vector<rpc::PolicyHandle> handles;
  };
  SmbConnectionTable& m_connections;
  HandleTable<Handle> m_handles;
  std::mutex m_aheadMutex;
  std::map<RegKey, EnumAhead> m_ahead;
  std::map<RegKey, std::uint32_t> m_subkeyCounts;  // under m_aheadMutex
  std::mutex m_closesMutex;
  std::vector<WaitingCloses> m_waitingCloses;
};

}  // namespace pw
