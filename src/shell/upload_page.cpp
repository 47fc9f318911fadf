/*
 * Chooses the files for a web page's upload through a Qt dialog. `chooseFiles` sets the dialog up
 * from the requested mode, starts it in the folder `upload_dialog_folder` picks, and turns the
 * page's accept list into name filters with `upload_name_filters`. It blocks until the dialog
 * closes.
 */
#include "shell/upload_page.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace shell {

QString upload_dialog_folder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // The location is only a configured path; if nothing is there, or something other than a folder,
  // home is used.
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

QStringList upload_name_filters(const QStringList& accepted_types) {
  const QString every = QStringLiteral("All files (*)");
  QStringList patterns;
  const QMimeDatabase types;
  for (const QString& raw : accepted_types) {
    const QString item = raw.trimmed().toLower();
    if (item.startsWith(QLatin1Char('.')) && item.size() > 1) {
      patterns << QLatin1Char('*') + item;
    } else if (item.endsWith(QLatin1String("/*"))) {
      // The slash stays, so that only types of exactly this group match the prefix.
      const QString group = item.chopped(1);  // "image/"
      for (const QMimeType& type : types.allMimeTypes())
        if (type.name().startsWith(group)) patterns << type.globPatterns();
    } else if (!item.isEmpty()) {
      // A type the MIME database does not know adds no pattern.
      const QMimeType type = types.mimeTypeForName(item);
      if (type.isValid()) patterns << type.globPatterns();
    }
  }
  // An accept list of ".png" and "image/png" yields "*.png" twice; one is kept.
  patterns.removeDuplicates();
  if (patterns.isEmpty()) return {every};
  return {QStringLiteral("Accepted files (%1)").arg(patterns.join(QLatin1Char(' '))), every};
}

QStringList UploadPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                    const QStringList& accepted_types) {
  // Modal to the window that holds the page; the desktop's own chooser serves where the platform offers one.
  QFileDialog dialog(qobject_cast<QWidget*>(parent()), QStringLiteral("Open"), upload_dialog_folder());
  dialog.setObjectName(QStringLiteral("uploadDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (mode == FileSelectUploadFolder) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    // A mode other than folder or multiple falls back to choosing one existing file.
    dialog.setFileMode(mode == FileSelectOpenMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setNameFilters(upload_name_filters(accepted_types));
    dialog.setOption(QFileDialog::HideNameFilterDetails);
  }
  // Only the first earlier file is preselected, and only by absolute path; a relative one leaves
  // the dialog in its starting folder.
  if (!old_files.isEmpty() && QFileInfo(old_files.first()).isAbsolute()) dialog.selectFile(old_files.first());
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

}  // namespace shell
