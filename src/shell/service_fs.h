#pragma once
// The "fs" service: the page's file commands (shell/fs_commands.h) and recordings written as they are made
// (shell/take_files.h).
// File work runs on one worker thread, in call order (a take's save on a second one, so a long copy holds
// up nothing else); answers come back on the event-loop thread.
#include <memory>
#include <string>

#include "shell/fs_commands.h"
#include "shell/service.h"

class QThreadPool;

namespace shell {

class TempJournal;

class FsService final : public Service {
 public:
  FsService();
  ~FsService() override;
  void initialise(ShellContext& shell) override;
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;
  void stop() override;

 private:
  std::unique_ptr<TempJournal> journal_;
  std::unique_ptr<TakeFiles> takes_;
  std::unique_ptr<FsCommands> commands_;
  std::unique_ptr<QThreadPool> worker_;
  std::unique_ptr<QThreadPool> mover_;
};

}  // namespace shell
