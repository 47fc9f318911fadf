/*
 * Checks hex colours turned into COLORREF numbers, and the one command that paints a window frame
 * with them. A parameterised table feeds texts straight to the parser. The fixture then builds a
 * window, installs the chrome on it and sends calls through host::dispatch_command, with a
 * Responder that writes the answer into a local Reply. Results are read from the handled flag, the
 * Reply and the colours the widgets hold afterwards. The tests rely on the answer arriving before
 * the dispatcher returns.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <QWebEngineProfile>

#include "host/chrome.h"
#include "qt_test_app.h"
#include "shell/caption_bar.h"
#include "shell/chrome.h"
#include "shell/window.h"

using host::parse_hex_color;

struct ColorCase {
  const char* text;
  std::optional<std::uint32_t> expected;
};

class ParseHexColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ParseHexColor, GivesTheColorrefOrNothing) {
  const ColorCase& c = GetParam();
  // Comparing optionals covers both outcomes: a refused text equals nullopt, and no colour does,
  // not even 0.
  EXPECT_EQ(parse_hex_color(c.text), c.expected) << '"' << c.text << '"';
}

// The bytes come out reversed, since a COLORREF keeps red lowest: "#1f1620" gives 0x20161F. "+f"
// counts as 0x0F, so "#+a00ff" gives 0xFF000A.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ParseHexColor,
    ::testing::Values(ColorCase{"#1f1620", 0x20161F}, ColorCase{"#1F1620", 0x20161F}, ColorCase{"1f1620", 0x20161F},
                      ColorCase{"##1f1620", 0x20161F}, ColorCase{"#####1f1620", 0x20161F},
                      ColorCase{"#ff0000", 0x0000FF}, ColorCase{"#00ff00", 0x00FF00}, ColorCase{"#0000ff", 0xFF0000},
                      ColorCase{"#3c2b3a", 0x3A2B3C}, ColorCase{"#ece6ea", 0xEAE6EC},
                      ColorCase{"+f+f+f", 0x0F0F0F}, ColorCase{"#+F+f+0", 0x000F0F}, ColorCase{"#+a00ff", 0xFF000A},
                      ColorCase{"#1f162", std::nullopt}, ColorCase{"#1f16200", std::nullopt},
                      ColorCase{"#1f1620 ", std::nullopt}, ColorCase{" #1f1620", std::nullopt},
                      ColorCase{"", std::nullopt}, ColorCase{"#", std::nullopt}, ColorCase{"######", std::nullopt},
                      ColorCase{"++1620", std::nullopt}, ColorCase{"f+1620", std::nullopt},
                      ColorCase{"#1g1620", std::nullopt}, ColorCase{"#1f16-0", std::nullopt},
                      // "é" is two bytes: six bytes in all, but not six digits
                      ColorCase{"#1f16\xc3\xa9", std::nullopt}, ColorCase{"\xc3\xa9" "1f16", std::nullopt},
                      ColorCase{"1\xc3\xa9" "f16", std::nullopt}, ColorCase{"#1f1\xc3\xa9" "0", std::nullopt}));

namespace {

struct Reply {
  // Without this flag a call that got no answer would look like a rejected one, since ok is false
  // in both.
  bool settled = false;
  bool ok = false;
  nlohmann::json value;
};

shell::Responder responder(Reply& r) {
  // The lambda holds a reference to r, so the Reply must outlive the last use of the Responder.
  return shell::Responder([&r](bool ok, const nlohmann::json& v) {
    r.settled = true;
    r.ok = ok;
    r.value = v;
  });
}

class SetWindowChrome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before a QWidget is built, so this call comes ahead of the
    // window.
    qt_test_app();
    shell::WindowConfig config;
    config.label = "main";
    config.title = "Zentu";
    window_ = std::make_unique<shell::Window>(config, shell::Icon{}, QWebEngineProfile::defaultProfile());
    chrome_ = shell::WindowChrome::install(*window_);
  }
  // The window is torn down here, before the fixture object itself goes. chrome_ is a plain
  // pointer and must not be used after this.
  void TearDown() override { window_.reset(); }

  Reply call(const std::string& name, const nlohmann::json& args, QWidget* window) {
    Reply r;
    shell::Invocation inv{name, "main", "zentu://localhost", args, window};
    // r is a local that the Responder writes to, so an answer arriving after this call returns
    // would write to a dead object.
    handled_ = host::dispatch_command(inv, responder(r));
    return r;
  }
  Reply call(const nlohmann::json& args) { return call("set_window_chrome", args, window_.get()); }

  // The three readers take the colours from the live widgets, so a test sees what was applied and
  // not what was asked for.
  QColor caption() const { return chrome_->caption_bar()->background(); }
  QColor text() const { return chrome_->caption_bar()->text_color(); }
  QColor border() const { return chrome_->border(); }

  std::unique_ptr<shell::Window> window_;
  shell::WindowChrome* chrome_ = nullptr;
  bool handled_ = false;
};

}  // namespace

// Nine different channel values make a swapped colour or a swapped channel show up.
TEST_F(SetWindowChrome, RecoloursCaptionBorderAndTextAndAnswersNull) {
  const Reply r = call({{"caption", "#102030"}, {"border", "#405060"}, {"text", "#708090"}});
  EXPECT_TRUE(handled_);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(caption(), QColor(0x10, 0x20, 0x30));
  EXPECT_EQ(border(), QColor(0x40, 0x50, 0x60));
  EXPECT_EQ(text(), QColor(0x70, 0x80, 0x90));
}

// The first call sets known colours. In the first bad case caption and border are good and only
// text is short, so all three have to be parsed before one is applied. The second holds six bytes
// after the hash that are not six digits.
TEST_F(SetWindowChrome, OneBadColourChangesNothingAndStillAnswersNull) {
  call({{"caption", "#102030"}, {"border", "#405060"}, {"text", "#708090"}});
  for (const nlohmann::json& args :
       {nlohmann::json{{"caption", "#ffffff"}, {"border", "#ffffff"}, {"text", "#fffff"}},
        nlohmann::json{{"caption", "#ff\xc3\xa9" "ff"}, {"border", "#ffffff"}, {"text", "#ffffff"}},
        nlohmann::json{{"caption", "#ffffff"}, {"border", "nope"}, {"text", "#ffffff"}}}) {
    const Reply r = call(args);
    EXPECT_TRUE(r.ok) << args.dump();
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(caption(), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(border(), QColor(0x40, 0x50, 0x60));
    EXPECT_EQ(text(), QColor(0x70, 0x80, 0x90));
  }
}

TEST_F(SetWindowChrome, ArgumentErrorsRejectWithTheirTextsAndChangeNothing) {
  // An expected text is p, the argument's name, c, then the detail. When several keys are missing
  // the first one is reported, so an empty object complains about caption. An array in place of
  // the object gets the same answer.
  const std::string p = "invalid args `";
  const std::string c = "` for command `set_window_chrome`: ";
  const struct {
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {nlohmann::json::object(), p + "caption" + c + "command set_window_chrome missing required key caption"},
      {nlohmann::json::array(), p + "caption" + c + "command set_window_chrome missing required key caption"},
      {nlohmann::json{{"caption", "#ffffff"}, {"text", "#ffffff"}},
       p + "border" + c + "command set_window_chrome missing required key border"},
      {nlohmann::json{{"caption", "#ffffff"}, {"border", "#ffffff"}},
       p + "text" + c + "command set_window_chrome missing required key text"},
      {nlohmann::json{{"caption", 5}, {"border", "#ffffff"}, {"text", "#ffffff"}},
       p + "caption" + c + "invalid type: integer `5`, expected a string"},
      {nlohmann::json{{"caption", "#ffffff"}, {"border", true}, {"text", "#ffffff"}},
       p + "border" + c + "invalid type: boolean `true`, expected a string"},
      {nlohmann::json{{"caption", "#ffffff"}, {"border", "#ffffff"}, {"text", nullptr}},
       p + "text" + c + "invalid type: null, expected a string"},
      {nlohmann::json{{"caption", nlohmann::json::array()}, {"border", "#ffffff"}, {"text", "#ffffff"}},
       p + "caption" + c + "invalid type: sequence, expected a string"},
  };
  // One snapshot serves all the cases, so a change made by an earlier case would fail the later
  // ones too.
  const QColor before = caption();
  for (const auto& k : cases) {
    const Reply r = call(k.args);
    EXPECT_TRUE(handled_);
    EXPECT_FALSE(r.ok) << k.args.dump();
    EXPECT_EQ(r.value, k.error);
    EXPECT_EQ(caption(), before);
  }
}

TEST_F(SetWindowChrome, WindowWithoutItsOwnWebViewIsRejectedFirst) {
  // The empty arguments would be rejected as well, for the missing caption. Getting the webview
  // text shows that the window is checked before them.
  const Reply r = call("set_window_chrome", nlohmann::json::object(), nullptr);
  EXPECT_TRUE(handled_);
  EXPECT_EQ(r.value, "current webview is not a WebviewWindow");
}

TEST_F(SetWindowChrome, OtherNamesAreLeftUnhandled) {
  for (const char* name : {"Set_window_chrome", "set_window_chromE", "set_window_chrome ", "fs.read_text_file", ""}) {
    const Reply r = call(name, {{"caption", "#ffffff"}, {"border", "#ffffff"}, {"text", "#ffffff"}}, window_.get());
    EXPECT_FALSE(handled_) << name;
    // A name that is not handled must leave the Responder unused, so that another handler can
    // still give the answer.
    EXPECT_FALSE(r.settled);
  }
}

TEST_F(SetWindowChrome, WindowIsFramelessWithCaptionBar) {
  EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window_->caption_bar(), chrome_->caption_bar());
  // The layer takes one COLORREF per attribute.
  EXPECT_TRUE(shell::set_window_attribute(window_.get(), shell::ChromeAttribute::Caption, host::kDefaultCaption));
  EXPECT_EQ(caption(), QColor(0x1f, 0x16, 0x20));
  QWidget plain;
  // A bare QWidget has no chrome installed, and the call reports this by returning false.
  EXPECT_FALSE(shell::set_window_attribute(&plain, shell::ChromeAttribute::Caption, host::kDefaultCaption));
}
