#include "tests/pipes/claiming_client.h"

#include <stdint.h>

#include "platform/posix/pipes/pipe_folder.h"
#include "platform/posix/pipes/pipe_socket.h"

namespace hcy::test {

int TakeInstanceAndStop(const ChildChannel& channel, const WCHAR* pipe, ClaimStep step) {
  channel.Receive();
  PipeName name;
  if (ParsePipeName(pipe, &name) != 0) return 10;
  // Held, as a client holds it while it chooses, until the kill.
  PipeFolder folder;
  if (PipeFolderOpen(name, false, &folder) != 0) return 11;
  bool otherName = false;
  std::vector<PipeInstance> live = PipeFolderLiveInstances(folder, name.folded, &otherName);
  if (live.size() != 1) return 12;
  uint64_t generation = 0;
  if (!live.front().record->Claim(&generation)) return 13;
  int fd = -1;
  if (step >= ClaimStep::SocketConnected && PipeSocketConnect(folder.fd, live.front().index, &fd) != 0) return 14;
  uint32_t sent = 0;
  if (step >= ClaimStep::GenerationSent && PipeSendAll(fd, &generation, sizeof generation, &sent) != 0) return 15;
  channel.Send(kStoppedMidClaim);
  channel.Receive();
  return 16;
}

}  // namespace hcy::test
