#pragma once
// A window of the shell: a QWidget holding, top to bottom, an optional caption bar and the web view.
#include <string>
#include <utility>

#include <QWidget>

#include <nlohmann/json.hpp>

#include "shell/app_context.h"
#include "shell/page_revival.h"

class QLabel;
class QVBoxLayout;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineProfile;

namespace shell {

class Window : public QWidget {
  Q_OBJECT
 public:
  // Makes the window and its web view on `profile`; nothing is loaded and nothing is shown yet. `close_hook`
  // names the page's function asked before the window closes (none: the page always answers that it may).
  Window(const WindowConfig& config, const Icon& icon, QWebEngineProfile* profile, const std::string& close_hook = {});
  ~Window() override;

  const std::string& label() const { return label_; }
  QWebEngineView* view() const { return view_; }
  QWebEnginePage* page() const { return page_; }

  // Places `bar` above the web view (the window takes ownership); a second call replaces the first bar.
  void set_caption_bar(QWidget* bar);
  QWidget* caption_bar() const { return caption_bar_; }

  // Whether a close (the close button, close(), or the host asked to quit) waits for the page to finish.
  bool closing() const { return asking_; }
  // The query item a page brought back after its process died is loaded with, so it can say so.
  static constexpr const char* kRestartedQuery = "restarted";
  // True while the window shows the error with the Restart button instead of its page.
  bool showing_page_error() const;

  // What the page last said of itself (the "page" service), in memory only. When the page's process dies
  // and the page is brought back, that is handed to the new page once; when it is not brought back, or the
  // user restarts it, nothing is.
  void keep_page_state(nlohmann::json state) { page_state_ = std::move(state); }
  nlohmann::json take_revived_state() { return std::exchange(revived_state_, nullptr); }

 signals:
  void closed();
  // The page's process died and the page is being loaded again (`given_up` false), or it died again
  // within a minute and the window now shows the error instead (`given_up` true).
  void pageProcessDied(bool given_up);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Asks the page whether something must be finished before it goes (a recording to stop and save, a clip
  // being written); asks again until it says no, then closes. A page without the hook closes at once, one
  // that stops answering after a while.
  void ask_page();
  void allow_close();

  QString before_close_script_;
  bool close_allowed_ = false;
  bool asking_ = false;
  bool told_busy_ = false;
  int ask_round_ = 0;
  void on_render_process_terminated(int status, int exit_code);
  void reload_page();
  void show_page_error();
  void restart_page();

  std::string label_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* caption_bar_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  PageRevival revival_;
  nlohmann::json page_state_, revived_state_;
  QWidget* page_error_ = nullptr;  // made when first needed
};

}  // namespace shell
