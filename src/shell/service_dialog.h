#pragma once
// The "dialog" service: "dialog.save" shows a save dialog (the suggested name from "defaultPath", the
// filters from "filters": [{name, extensions}]) and answers the chosen absolute path, or null when the user
// cancels. The chosen file is admitted to the file scope and the asset scope before the answer.
#include <memory>
#include <string>

#include <QString>

#include <nlohmann/json.hpp>

#include "shell/service.h"

namespace shell {

struct Scopes;

// "WebM video (*.webm);;..." from the page's filters; empty when there are none.
QString dialog_filter_text(const nlohmann::json& filters);

class DialogService final : public Service {
 public:
  void initialise(ShellContext& shell) override;
  bool handle(const std::string& command, const Invocation& call, const Responder& reply) override;

 private:
  Scopes* scopes_ = nullptr;
};

}  // namespace shell
