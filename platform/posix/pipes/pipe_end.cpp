#include "platform/posix/pipes/pipe_end.h"

namespace hcy {

std::shared_ptr<PipeEnd> PipeEndFromHandle(HANDLE handle) { return HandleGetAs<PipeEnd>(handle, HandleKind::Pipe); }

bool PipeSecurityOf(HANDLE handle, PipeSecurityFacts* facts) {
  std::shared_ptr<PipeEnd> end = PipeEndFromHandle(handle);
  if (!end) return false;
  PipeCredentials server = {};
  facts->error = end->ServerCredentials(&server);
  facts->access = end->GrantedAccess();
  facts->status = {};
  facts->status.st_uid = server.uid;
  facts->status.st_gid = server.gid;
  facts->status.st_mode = S_IFSOCK | 0600;
  return true;
}

}  // namespace hcy
