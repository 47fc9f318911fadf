#pragma once
// Serves the page's origin (zentu://localhost/…) from the embedded file table: each request unpacks its
// file anew into a buffer holding the whole file, so Qt can answer byte ranges itself.
#include <string_view>

#include <QWebEngineUrlSchemeHandler>

#include "shell/embedded_files.h"

namespace shell {

// The content type of a served file, by its name (and, for an unknown name, a look at its first bytes).
const char* content_type_for(std::string_view key, std::string_view head = {});

class FileServer : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `table` must outlive the server.
  explicit FileServer(const EmbeddedTable& table, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const EmbeddedTable& table_;
};

}  // namespace shell
