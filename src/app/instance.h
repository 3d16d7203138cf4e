// One application per user and home folder: a later launch asks the running one to show its
// window and ends. Built on a Unix-domain socket (not the toolkit's network module, which would
// load Qt Network and Kerberos into every idle application for this one socket).
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "core/result.h"

class QSocketNotifier;

namespace tessaly::app {

// The socket's path for this user and home folder: in $XDG_RUNTIME_DIR (private to the user)
// when set, else in $TMPDIR or /tmp.
std::string InstanceSocketPath();

// Asks the instance listening at path to show its window; true when one accepted the request.
bool AskRunningInstance(const std::string& path);

// Listens at path (replacing a stale socket file left by an ended instance; the socket is
// accessible to this user only) and runs onShow on the interface thread for each later launch.
// Interface thread only; the socket file is removed on destruction.
class InstanceServer : public QObject {
 public:
  InstanceServer() = default;
  ~InstanceServer() override;
  core::Status Listen(const std::string& path, std::function<void()> onShow);

 private:
  int fd_ = -1;
  std::string path_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tessaly::app
