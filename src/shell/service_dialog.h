#pragma once
// The "dialog" service: "dialog.save" shows a save dialog (the suggested name from "defaultPath", the
// filters from "filters": [{name, extensions}]), starting in the user's videos folder, and answers the chosen
// absolute path (the first filter's extension added when the name has none), or null when the user cancels.
// The chosen file is admitted to the file scope and the asset scope before the answer.
#include <memory>
#include <string>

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

class DialogService final : public Service {
 public:
  void initialise(ShellContext& shell) override;
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;

 private:
  Scopes* scopes_ = nullptr;
};

}  // namespace shell
