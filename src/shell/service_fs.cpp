#include "shell/service_fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>

#include "shell/profile_place.h"
#include "shell/scopes.h"
#include "shell/shell_context.h"
#include "shell/take_files.h"
#include "shell/temp_journal.h"

namespace fs = std::filesystem;

namespace shell {

FsService::FsService() = default;
FsService::~FsService() { stop(); }

void FsService::initialise(ShellContext& shell) {
  const PlatformSettings& names = shell.app().platform;
  const fs::path videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString();
  const std::string temp_prefix = names.temp_prefix.empty() ? std::string(kDefaultTempPrefix) : names.temp_prefix;
  const fs::path state = local_state_dir(shell.app().config.identifier);
  journal_ = std::make_unique<TempJournal>(state / "temp-notes");
  takes_ = std::make_unique<TakeFiles>(state / "takes",
                                       videos.empty() ? fs::path(QDir::homePath().toStdString()) : videos,
                                       names.recovered_take_prefix.empty() ? std::string("recording-")
                                                                           : names.recovered_take_prefix,
                                       temp_prefix, names.log_name);
  takes_->set_temp_journal(journal_.get());
  commands_ = std::make_unique<FsCommands>(shell.app_data_dir(), shell.scopes().file, takes_.get(), temp_prefix);
  worker_ = std::make_unique<QThreadPool>();
  worker_->setMaxThreadCount(1);  // one thread: calls run in the order the page made them
  mover_ = std::make_unique<QThreadPool>();
  mover_->setMaxThreadCount(1);
  new_file_mode();                // read the umask once, here, before any worker runs
  // Before any call of the page: what a killed run left behind is cleaned up, and its takes recovered.
  worker_->start([takes = takes_.get(), journal = journal_.get(), app_data = shell.app_data_dir(), videos, temp_prefix] {
    for (const fs::path& folder : {app_data, app_data / "assets", videos}) remove_stale_temporaries(folder, temp_prefix);
    journal->clean_up(temp_prefix);  // copies beside targets elsewhere that a kill cut off
    takes->recover(false);
  });
}

bool FsService::handle(const std::string& command, const Invocation& call, const Responder& reply) {
  if (!commands_ || !FsCommands::knows(command)) return false;
  const FsCommands* commands = commands_.get();
  if (command == "take_progress") {  // read while a save runs; never waits behind other file work
    try {
      reply.resolve(commands->run(command, call.args));
    } catch (const std::exception& e) {
      reply.reject(e.what());
    }
    return true;
  }
  QThreadPool* pool = command == "take_save" ? mover_.get() : worker_.get();
  pool->start([commands, command, args = call.args, reply] {
    bool ok = true;
    nlohmann::json answer;
    try {
      answer = commands->run(command, args);
    } catch (const std::exception& e) {
      ok = false;
      answer = e.what();
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [reply, ok, answer = std::move(answer)] { ok ? reply.resolve(answer) : reply.reject(answer.get<std::string>()); },
        Qt::QueuedConnection);
  });
  return true;
}

void FsService::stop() {
  if (worker_) worker_->waitForDone();
  if (mover_) mover_->waitForDone();
}

}  // namespace shell
