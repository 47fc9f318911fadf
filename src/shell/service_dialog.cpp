#include "shell/service_dialog.h"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

#include "shell/scopes.h"
#include "shell/shell_context.h"

namespace shell {

QString dialog_filter_text(const nlohmann::json& filters) {
  QStringList parts;
  if (!filters.is_array()) return {};
  for (const auto& filter : filters) {
    if (!filter.is_object()) continue;
    const QString name = QString::fromStdString(filter.value("name", std::string()));
    QStringList patterns;
    if (filter.contains("extensions") && filter["extensions"].is_array())
      for (const auto& ext : filter["extensions"])
        if (ext.is_string()) patterns << QStringLiteral("*.") + QString::fromStdString(ext.get<std::string>());
    if (patterns.isEmpty()) continue;
    parts << QStringLiteral("%1 (%2)").arg(name.isEmpty() ? patterns.join(' ') : name, patterns.join(' '));
  }
  return parts.join(QStringLiteral(";;"));
}

void DialogService::initialise(ShellContext& shell) { scopes_ = &shell.scopes(); }

bool DialogService::handle(const std::string& command, const Invocation& call, const Responder& reply) {
  if (command != "save" || !scopes_) return false;
  const nlohmann::json& args = call.args;
  const QString suggested = args.is_object() && args.contains("defaultPath") && args["defaultPath"].is_string()
                                ? QString::fromStdString(args["defaultPath"].get<std::string>())
                                : QString();
  const QString filter = dialog_filter_text(args.is_object() && args.contains("filters") ? args["filters"] : nlohmann::json());

  // Not a nested event loop: the dialog answers through its signals while the page keeps running.
  auto* dialog = new QFileDialog(call.window, QStringLiteral("Save As"));
  dialog->setObjectName(QStringLiteral("zentuSaveDialog"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(call.window ? Qt::WindowModal : Qt::ApplicationModal);
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  if (!suggested.isEmpty()) dialog->selectFile(suggested);

  Scopes* scopes = scopes_;
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply, scopes](int result) {
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty()) {
      reply.resolve(nullptr);
      return;
    }
    const std::string path = files.first().toStdString();
    scopes->file.admit_file(path);
    scopes->asset.admit_file(path);
    reply.resolve(path);
  });
  // Closed some other way (the shell ending): the call still gets its answer.
  QObject::connect(dialog, &QObject::destroyed, [reply] { reply.resolve(nullptr); });
  dialog->open();
  return true;
}

}  // namespace shell
