// The shell builder's service list, dispatcher slot and routing of calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/builder.h"

namespace {

// The tag tells apart two services registered under one name, which the list of names alone cannot
// do.
class Named : public shell::Service {
 public:
  explicit Named(std::string tag) : tag(std::move(tag)) {}
  void initialise(shell::ShellContext&) override {}
  bool handle(const std::string&, const shell::Invocation&, const shell::Responder&) override { return false; }
  std::string tag;
};

// The unchecked cast is valid because the services these tests register are all of type Named. A
// test that adds another kind must not use this helper.
std::string tag_of(const shell::Builder::Entry& e) { return static_cast<Named&>(*e.service).tag; }

TEST(ServiceList, KeepsRegistrationOrder) {
  shell::Builder b;
  b.register_service("fs", std::make_unique<Named>("fs"))
      .register_service("dialog", std::make_unique<Named>("dialog"))
      .register_service("global-shortcut", std::make_unique<Named>("global-shortcut"));
  EXPECT_EQ(b.service_names(), (std::vector<std::string>{"fs", "dialog", "global-shortcut"}));
}

TEST(ServiceList, ARepeatedNameDropsTheEarlierServiceAndAppendsTheNewOne) {
  shell::Builder b;
  b.register_service("fs", std::make_unique<Named>("fs-1"))
      .register_service("dialog", std::make_unique<Named>("dialog"))
      .register_service("global-shortcut", std::make_unique<Named>("gs"))
      .register_service("fs", std::make_unique<Named>("fs-2"));
  // Registering "fs" again does not reuse its old place at the front: the first entry goes, the
  // other two move up, and the new one lands at index 2.
  ASSERT_EQ(b.service_names(), (std::vector<std::string>{"dialog", "global-shortcut", "fs"}));
  EXPECT_EQ(tag_of(b.services()[2]), "fs-2");
  // The last one registered is the one kept, also when it is already last.
  b.register_service("fs", std::make_unique<Named>("fs-3"));
  // This stops the test on a wrong size, because the next line reads index 2.
  ASSERT_EQ(b.services().size(), 3u);
  EXPECT_EQ(tag_of(b.services()[2]), "fs-3");
}

TEST(Slots, DefaultsHandleNothingAndDoNothing) {
  shell::Builder b;
  bool answered = false;
  shell::Responder reply([&](bool, const nlohmann::json&) { answered = true; });
  EXPECT_FALSE(b.dispatcher()(shell::Invocation{"set_window_chrome"}, reply));
  EXPECT_FALSE(answered);
  ASSERT_TRUE(b.setup_hook());

  int calls = 0;
  b.set_dispatcher([&](const shell::Invocation& call, const shell::Responder&) {
    ++calls;
    return call.command == "mine";
  });
  EXPECT_TRUE(b.dispatcher()(shell::Invocation{"mine"}, reply));
  EXPECT_FALSE(b.dispatcher()(shell::Invocation{"Mine"}, reply));
  // A count of two shows that "Mine" also reached the handler and was turned down there, so the
  // builder does no filtering by name.
  EXPECT_EQ(calls, 2);
}

}  // namespace
