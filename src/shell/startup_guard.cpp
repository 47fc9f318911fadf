#include "shell/startup_guard.h"

#include "shell/display_loss.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <QString>
#include <QtGlobal>

namespace shell {

namespace {

struct Held {
  QtMsgType type;
  std::string category;
  std::string text;
};

// Qt takes a plain function as its message handler, so what it holds lives here, for the start-up only.
std::mutex guard_lock;
bool installed = false;
QtMessageHandler previous = nullptr;
std::vector<Held> held;

std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string category = context.category && std::string_view(context.category) != "default" ? context.category : "";
  std::lock_guard guard(guard_lock);
  // A lost display ends the program at once, through the handler before this one: nothing to hold it for.
  if (is_display_loss_message(message) && previous) return previous(type, context, message);
  if (type != QtFatalMsg) {
    held.push_back({type, category, message.toStdString()});
    return;
  }
  std::vector<std::string> lines;
  for (const Held& h : held)
    if (h.type == QtWarningMsg || h.type == QtCriticalMsg) lines.push_back((h.category.empty() ? "" : h.category + ": ") + h.text);
  // Only the first paragraph of Qt's fatal text: the rest lists plug-ins and advice.
  std::string fatal = message.toStdString();
  if (auto blank = fatal.find("\n\n"); blank != std::string::npos) fatal.resize(blank);
  const std::string line = startup_fatal_line(lines, fatal);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

std::string startup_fatal_line(const std::vector<std::string>& warnings, const std::string& fatal) {
  std::string line = "failed to build the event loop: " + one_line(fatal);
  std::string before;
  for (const std::string& w : warnings) {
    const std::string text = one_line(w);
    if (text.empty()) continue;
    before += (before.empty() ? "" : "; ") + text;
  }
  if (!before.empty()) line += " (" + before + ")";
  return line;
}

void begin_startup_guard() {
  std::lock_guard guard(guard_lock);
  if (installed) return;
  installed = true;
  held.clear();
  previous = qInstallMessageHandler(&on_message);
}

void end_startup_guard() {
  std::vector<Held> replay;
  {
    std::lock_guard guard(guard_lock);
    if (!installed) return;
    installed = false;
    qInstallMessageHandler(previous);
    replay.swap(held);
  }
  // Through whatever handler was there before, in the order they came.
  for (const Held& h : replay) {
    const QMessageLogContext context(nullptr, 0, nullptr, h.category.empty() ? "default" : h.category.c_str());
    qt_message_output(h.type, context, QString::fromStdString(h.text));
  }
}

}  // namespace shell
