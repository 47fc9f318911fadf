#pragma once
// The window's web page: the engine's own page, except that a file chooser for an upload starts in the
// user's pictures folder rather than in whatever folder the process was started from.
#include <QString>
#include <QStringList>
#include <QWebEnginePage>

namespace shell {

class UploadPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_types) override;
};

// The folder an upload chooser opens in: the user's pictures folder (XDG_PICTURES_DIR of user-dirs.dirs,
// ~/Pictures when unset) when it exists, else HOME.
QString upload_dialog_folder();

// The chooser's name filters for an input's accept list (".png", "image/png", "image/*"): the accepted
// files first, then every file; only every file when the list is empty.
QStringList upload_name_filters(const QStringList& accepted_types);

}  // namespace shell
