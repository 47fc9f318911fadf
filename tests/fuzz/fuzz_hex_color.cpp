// parse_hex_color against the rules it implements, written out a second way; and the dispatcher's
// command-name check, which must take exactly "set_window_chrome" and leave every other name unhandled.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/chrome.h"

namespace {

// The result is 0 to 15, or -1 for a character that is no hex digit. expected_color relies on the
// sign to tell the two apart.
int digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> expected_color(std::string_view text) {
  // Leading hashes are skipped however many there are. An empty text or one made of hashes alone
  // gives npos, which becomes an empty rest and fails the length test.
  const std::size_t hashes = text.find_first_not_of('#');
  const std::string_view rest = hashes == std::string_view::npos ? std::string_view() : text.substr(hashes);
  if (rest.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (int pair = 0; pair < 3; ++pair) {
    const unsigned char a = rest[2 * pair], b = rest[2 * pair + 1];
    const int low = digit(b);
    int byte;
    // A plus sign is taken in the first place of a pair, so "+f" is 15. "f+" is refused because
    // its second character has no digit value.
    if (a == '+' && low >= 0) byte = low;
    else if (digit(a) >= 0 && low >= 0) byte = digit(a) * 16 + low;
    else return std::nullopt;
    // The first pair lands in the lowest byte: "1f1620" gives 0x1F + 0x1600 + 0x200000 = 0x20161F.
    value += static_cast<std::uint32_t>(byte) << (8 * pair);
  }
  return value;
}

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "fuzz_hex_color: %s for a %zu-byte input\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto got = host::parse_hex_color(text);
  const auto want = expected_color(text);
  // Presence is compared first, so once this passes, a value in got means that want can be read
  // too.
  if (got.has_value() != want.has_value()) fault("colour accepted or refused against the rules", text);
  if (got && *got != *want) fault("wrong COLORREF", text);
  if (got && (*got >> 24) != 0) fault("top byte of a COLORREF set", text);

  // No window: a handled call is rejected before any argument is read; any other name is left alone.
  shell::Invocation call;
  call.command = std::string(text);
  call.args = nlohmann::json::object({{"caption", std::string(text)}, {"border", "#000000"}, {"text", "#ffffff"}});
  int answers = 0;
  bool ok = true;
  // Answers are counted and not merely flagged, so a call that is answered twice is caught below.
  shell::Responder reply([&](bool resolved, const nlohmann::json&) { ++answers, ok = resolved; });
  const bool handled = host::dispatch_command(call, reply);
  if (handled != (text == "set_window_chrome")) fault("dispatcher handled the wrong name", text);
  if (handled && (answers != 1 || ok)) fault("call without a window not rejected exactly once", text);
  if (!handled && answers != 0) fault("unhandled call answered", text);
  return 0;
}
