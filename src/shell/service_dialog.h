#pragma once
// The "dialog" service: "dialog.save" shows a save dialog (the suggested name from "defaultPath", the
// filters from "filters": [{name, extensions}]), starting in the user's videos folder, and answers the chosen
// absolute path (the first filter's extension added when the name has none), or null when the user cancels.
// The chosen file is admitted to the file scope and the asset scope before the answer.
// While the host quits on a signal nobody is there to answer: a save, and a dialog already open, are
// answered with a free name in the videos folder (made when missing), and stderr says where the file goes.
#include <memory>
#include <string>

#include <vector>

#include <QFileDialog>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include "shell/service.h"

namespace shell {

struct Scopes;

// "WebM video (*.webm);;..." from the page's filters; empty when there are none.
QString dialog_filter_text(const nlohmann::json& filters);
// The first extension the filters name ("webm"); empty when none does.
QString first_filter_extension(const nlohmann::json& filters);
// `path` with "." + `extension` added when its file name has no extension of its own.
QString with_extension(const QString& path, const QString& extension);
// Where the dialog opens: the user's videos folder when it exists, else the home folder.
QString save_dialog_folder();

// Where a save goes when no one can be asked: the suggested name's last part (with the extension added
// when it has none; "recording" when nothing usable is left) in `folder`, numbered " (2)", " (3)"… when a
// file of that name is there.
QString unattended_save_path(const QString& folder, const QString& suggested, const QString& extension);

class DialogService final : public Service {
 public:
  void initialise(ShellContext& shell) override;
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;

 private:
  void on_unattended_quit();
  // The unattended answer for a save suggested as `suggested`: admits and announces the path.
  std::string answer_unattended(const QString& suggested, const QString& extension);

  ShellContext* shell_ = nullptr;
  Scopes* scopes_ = nullptr;
  std::vector<QPointer<QFileDialog>> open_;
};

}  // namespace shell
