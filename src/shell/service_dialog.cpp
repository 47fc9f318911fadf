/*
 * Answers a save request with a path, either from a dialog or, during an unattended quit, by
 * picking a free name. handle returns once the dialog is open; the reply comes later from the
 * finished handler, which admits the path to both scopes before resolving. open_ lets the quit
 * callback end dialogs that are still up, and a property set on the dialog tells the finished
 * handler that this happened. initialise must run first, since handle declines every command while
 * scopes_ is null.
 */
#include "shell/service_dialog.h"

#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>

#include "shell/scopes.h"
#include "shell/shell_context.h"

namespace shell {

namespace {
// Marks a dialog that the shell answered itself because nobody is at the screen.
constexpr const char* kAnsweredUnattended = "answeredUnattended";
}  // namespace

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
    // A filter without a usable extension is dropped, since it would show an entry with no
    // pattern.
    if (patterns.isEmpty()) continue;
    // The name "Video" with webm and mkv gives "Video (*.webm *.mkv)"; without a name the patterns
    // stand in for it. Both values go into one arg call, so a "%2" inside the name is not replaced
    // in turn.
    parts << QStringLiteral("%1 (%2)").arg(name.isEmpty() ? patterns.join(' ') : name, patterns.join(' '));
  }
  return parts.join(QStringLiteral(";;"));
}

QString first_filter_extension(const nlohmann::json& filters) {
  if (!filters.is_array()) return {};
  for (const auto& filter : filters) {
    if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array()) continue;
    // "*" is passed over because it names no extension that could be appended; the search then
    // goes on, into the next filter if need be.
    for (const auto& ext : filter["extensions"])
      if (ext.is_string() && !ext.get<std::string>().empty() && ext.get<std::string>() != "*")
        return QString::fromStdString(ext.get<std::string>());
  }
  return {};
}

QString with_extension(const QString& path, const QString& extension) {
  if (extension.isEmpty() || path.isEmpty()) return path;
  // Whatever follows the last dot counts as an extension: with webm, "take" becomes "take.webm",
  // while "take.mkv" and "take.v1" stay as they are.
  if (!QFileInfo(path).suffix().isEmpty()) return path;
  return path + QLatin1Char('.') + extension;
}

QString save_dialog_folder() {
  // The user's videos folder (XDG_VIDEOS_DIR of user-dirs.dirs, ~/Videos when unset) when it exists, else HOME.
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!videos.isEmpty() && QFileInfo(videos).isDir()) return videos;
  return QDir::homePath();
}

QString unattended_save_path(const QString& folder, const QString& suggested, const QString& extension) {
  // Only a name: whatever folders the suggestion names are not followed.
  QString name = QFileInfo(QString(suggested).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName().trimmed();
  // This comes before the extension is added, so an empty suggestion with webm ends up as
  // "recording.webm".
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("recording");
  name = with_extension(name, extension);
  const QFileInfo info(name);
  // The number goes in front of the last extension only: "take.v1.webm" splits into "take.v1" and
  // ".webm", so the next name tried is "take.v1 (2).webm".
  const QString stem = info.completeBaseName();
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  const QDir dir(folder);
  QString candidate = dir.filePath(name);
  for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix));
  return QDir::cleanPath(candidate);
}

void DialogService::initialise(ShellContext& shell) {
  shell_ = &shell;
  scopes_ = &shell.scopes();
  shell.on_unattended_quit([this] { on_unattended_quit(); });
}

std::string DialogService::answer_unattended(const QString& suggested, const QString& extension) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  // Unlike save_dialog_folder, this creates the videos folder when it is missing; mkpath also
  // succeeds when the folder already exists. Home is used only when there is no such location or
  // it cannot be made.
  if (folder.isEmpty() || !QDir().mkpath(folder)) folder = QDir::homePath();
  const std::string path = unattended_save_path(folder, suggested, extension).toStdString();
  scopes_->file.admit_file(path);
  scopes_->asset.admit_file(path);
  const std::string& program = shell_->app().platform.log_name;
  std::fprintf(stderr, "%s%squitting on a signal: saving to %s\n", program.c_str(), program.empty() ? "" : ": ",
               path.c_str());
  std::fflush(stderr);
  return path;
}

void DialogService::on_unattended_quit() {
  for (const QPointer<QFileDialog>& dialog : open_)
    if (dialog) {
      // Must be set before done(), which emits finished straight away: the handler reads the
      // property during that call to choose the unattended answer over the dialog's selection.
      dialog->setProperty(kAnsweredUnattended, true);
      static_cast<QDialog*>(dialog.data())->done(QDialog::Accepted);  // QFileDialog hides done(); QDialog's is public
    }
  open_.clear();
}

bool DialogService::handle(const std::string& command, const Invocation& call, const Responder& reply) {
  if (command != "save" || !scopes_) return false;
  const nlohmann::json& args = call.args;
  const QString suggested = args.is_object() && args.contains("defaultPath") && args["defaultPath"].is_string()
                                ? QString::fromStdString(args["defaultPath"].get<std::string>())
                                : QString();
  const nlohmann::json filters = args.is_object() && args.contains("filters") ? args["filters"] : nlohmann::json();
  const QString filter = dialog_filter_text(filters);
  const QString extension = first_filter_extension(filters);
  // During an unattended quit no dialog is created, and the reply is given before handle returns.
  if (shell_ && shell_->quitting_unattended()) {
    reply.resolve(answer_unattended(suggested, extension));
    return true;
  }

  // Not a nested event loop: the dialog answers through its signals while the page keeps running. The
  // desktop's own chooser serves where the platform offers one (a portal or platform theme); Qt's otherwise.
  auto* dialog = new QFileDialog(call.window, QStringLiteral("Save As"));
  dialog->setObjectName(QStringLiteral("saveDialog"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // The dialog deletes itself once closed, which turns its QPointer in open_ null; no other code
  // here deletes it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // With a parent window only that window is blocked; without one there is nothing to attach to,
  // so the whole application is.
  dialog->setWindowModality(call.window ? Qt::WindowModal : Qt::ApplicationModal);
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  if (!extension.isEmpty()) dialog->setDefaultSuffix(extension);  // Qt's dialog; the answer is mended below too
  const QFileInfo suggested_file(suggested);
  // Only an absolute suggestion chooses the starting folder. Anything else is passed on as a name
  // within the default folder.
  if (!suggested.isEmpty() && suggested_file.isAbsolute()) {
    dialog->setDirectory(suggested_file.absolutePath());
    dialog->selectFile(suggested_file.fileName());
  } else {
    dialog->setDirectory(save_dialog_folder());
    if (!suggested.isEmpty()) dialog->selectFile(suggested);
  }

  Scopes* scopes = scopes_;
  // reply, extension and suggested are captured by value because handle has returned by the time
  // this runs. The dialog is also the context object, so the connection ends with it.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [this, dialog, reply, scopes, extension, suggested](int result) {
    if (dialog->property(kAnsweredUnattended).toBool()) {
      reply.resolve(answer_unattended(suggested, extension));
      return;
    }
    const QStringList files = dialog->selectedFiles();
    // Cancelling is a normal outcome: the page gets null, not an error, and neither scope changes.
    if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty()) {
      reply.resolve(nullptr);
      return;
    }
    // A desktop chooser may answer the name as typed: the file type's extension is added when it has none.
    const QString chosen = with_extension(QFileInfo(files.first()).absoluteFilePath(), extension);
    const std::string path = QDir::cleanPath(chosen).toStdString();
    scopes->file.admit_file(path);
    scopes->asset.admit_file(path);
    reply.resolve(path);
  });
  // Closed some other way (the shell ending): the call still gets its answer.
  QObject::connect(dialog, &QObject::destroyed, [reply] { reply.resolve(nullptr); });
  // Entries of dialogs already destroyed are dropped here, so the list does not grow with every
  // save.
  open_.erase(std::remove_if(open_.begin(), open_.end(), [](const QPointer<QFileDialog>& d) { return d.isNull(); }), open_.end());
  open_.emplace_back(dialog);
  dialog->open();
  return true;
}

}  // namespace shell
