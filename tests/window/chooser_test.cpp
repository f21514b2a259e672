// Choosing files: the desktop's chooser asked through the portal on a real,
// private session bus (a stand-in portal service answers), and Tk's dialog
// where no portal answers. Either answer reaches the list by the same rule.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app_fixture.h"
#include "support/json.h"
#include "x_screen.h"

namespace sheafly::test {
namespace {

using Lines = std::vector<std::string>;

/// A session bus of its own: dbus-daemon with no service activation.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = dir_ / "bus.conf";
    write_bytes(config,
                "<busconfig><type>session</type><listen>unix:path=" + (dir_ / "socket") +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                    "<allow own=\"*\"/></policy></busconfig>");
    int fds[2];
    if (pipe(fds) != 0) return;
    daemon_.emplace(Lines{"dbus-daemon", "--config-file=" + config, "--nofork",
                          "--print-address=" + std::to_string(fds[1])},
                    Env{}, fds[1]);
    close(fds[1]);
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(fds[0]);
  }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::optional<Background> daemon_;
  std::string address_;
};

/// The stand-in portal on `bus`, answering every request with `response`
/// and `paths` after `delay` seconds; what it was asked, one JSON per request.
class StandInPortal {
 public:
  StandInPortal(const PrivateBus& bus, int response, const Lines& paths, double delay = 0.3) {
    Lines argv = {"/usr/bin/python3", PORTAL_STANDIN, record_, std::to_string(response), std::to_string(delay)};
    argv.insert(argv.end(), paths.begin(), paths.end());
    process_.emplace(argv, Env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  }
  bool ready() const {
    return wait_for([&] { return std::filesystem::exists(record_); }, 20);
  }
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }

 private:
  TempDir dir_;
  const std::string record_ = dir_ / "requests.jsonl";
  std::optional<Background> process_;
};

class ChooserTest : public AppTest {
 protected:
  void SetUp() override {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
      if (const char* value = std::getenv(name)) saved_env.emplace_back(name, value);
    // No bus unless a test starts one.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    AppTest::SetUp();
    if (IsSkipped()) return;
    app->open_dialog = nullptr;  // the real choosers
    std::filesystem::create_directory(folder);
  }
  void TearDown() override {
    AppTest::TearDown();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const auto& [name, value] : saved_env) setenv(name.c_str(), value.c_str(), 1);
  }

  bool tk_dialog_shown() {
    return app->tcl.eval({"winfo", "exists", TK_DIALOG}) == "1" &&
           app->tcl.eval({"winfo", "ismapped", TK_DIALOG}) == "1";
  }
  /// Runs `act` once Tk's dialog shows (it runs its own event loop, so this
  /// is set up before the dialog opens); false if it never did.
  void when_tk_dialog_shows(std::function<void()> act) {
    tries = 0;
    look = [this, act] {
      if (tk_dialog_shown()) {
        tk_dialog_seen = true;
        try {
          act();
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          answer_tk_dialog({});  // the dialog must close, or its loop never ends
        }
      } else if (++tries < 400) {
        app->tcl.after(50, look);
      }
    };
    app->tcl.after(50, look);
  }
  /// What Tk's dialog answers: the paths, or nothing for Cancel.
  void answer_tk_dialog(const Lines& paths) {
    app->tcl.call({"set", "::tk::Priv(selectFilePath)", tcl::list_of(paths)});
  }
  std::string tk_dialog_folder() {
    return app->tcl.eval({"set", "::tk::dialog::file::__tk_filedialog(selectPath)"});
  }

  static constexpr const char* TK_DIALOG = ".__tk_filedialog";
  std::vector<std::pair<std::string, std::string>> saved_env;
  const std::string folder = inputs / "書類 2024";  // a Japanese name with a space
  bool tk_dialog_seen = false;
  std::function<void()> look;
  int tries = 0;
};

TEST_F(ChooserTest, PortalAnswerArrivesInTheListInOrder) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  std::string b = folder + "/b.pdf", a = make_pdf("a.pdf"), memo = folder + "/メモ.txt",
              upper = folder + "/REPORT.PDF";
  write_pdf(b, text_pdf(1));
  write_pdf(upper, text_pdf(1));
  write_bytes(memo, "not a PDF");
  StandInPortal portal(bus, 0, {b, a, memo, upper, a}, 0.5);
  ASSERT_TRUE(portal.ready());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  app->_browse_files();
  // The window goes on while the chooser is open, and a second click opens
  // no second chooser.
  EXPECT_TRUE(app->choosing);
  EXPECT_TRUE(app->files.empty());
  app->_browse_files();
  ASSERT_TRUE(pump_until([&] { return !app->choosing; }));

  EXPECT_EQ(app->files, (Lines{b, a, upper}));
  EXPECT_EQ(list_lines().size(), 3u);
  EXPECT_EQ(status(), "3 ファイル準備完了 ・ 1 件は見つからないか PDF ではないため無視しました");
  EXPECT_FALSE(tk_dialog_shown());

  std::vector<Json> requests = portal.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& request = requests[0];
  EXPECT_EQ(request["title"].string, "PDF ファイルを選択");
  EXPECT_TRUE(request["options"]["multiple"].boolean);
  EXPECT_EQ(request["options"]["filters"].dump(),
            R"([["PDF ファイル",[[0,"*.[pP][dD][fF]"]]],["すべて",[[0,"*.*"]]]])");
  EXPECT_EQ(request["options"]["current_filter"].dump(), R"(["PDF ファイル",[[0,"*.[pP][dD][fF]"]]])");
  // The parent is the window the window manager knows by the window's title.
  const std::string parent = request["parent_window"].string;
  ASSERT_EQ(parent.rfind("x11:", 0), 0u) << parent;
  RunResult name = run({"xprop", "-id", "0x" + parent.substr(4), "WM_NAME"});
  EXPECT_NE(name.out.find("\"Sheafly\""), std::string::npos) << name.out << name.err;
}

TEST_F(ChooserTest, CancelledPortalRequestAddsNothing) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  StandInPortal portal(bus, 1, {make_pdf("a.pdf")});
  ASSERT_TRUE(portal.ready());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  app->_set_status("earlier outcome");

  app->_browse_files();
  ASSERT_TRUE(pump_until([&] { return !app->choosing; }));
  EXPECT_TRUE(app->files.empty());
  EXPECT_EQ(status(), "earlier outcome");
  EXPECT_FALSE(tk_dialog_shown());
  EXPECT_EQ(portal.requests().size(), 1u);
  // The next click asks the portal again.
  app->_browse_files();
  ASSERT_TRUE(pump_until([&] { return !app->choosing; }));
  EXPECT_EQ(portal.requests().size(), 2u);
}

TEST_F(ChooserTest, WindowGoesWhileThePortalChooserIsOpen) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  StandInPortal portal(bus, 0, {make_pdf("a.pdf")}, 600);  // the user takes their time
  ASSERT_TRUE(portal.ready());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  app->_browse_files();
  ASSERT_TRUE(pump_until([&] { return portal.requests().size() == 1; }));
  // Closes the chooser and ends its thread rather than wait for the answer.
  app.reset();
}

// Where no portal answers, Tk's dialog opens instead: in Japanese, in the
// window's colours, in the home folder and later where the user last chose.
enum class NoPortal { no_bus, no_service, portal_fails };

class WithoutPortal : public ChooserTest, public ::testing::WithParamInterface<NoPortal> {};

TEST_P(WithoutPortal, TkDialogFitsAndFeedsTheSameList) {
  std::optional<PrivateBus> bus;
  std::optional<StandInPortal> portal;
  if (GetParam() != NoPortal::no_bus) {
    bus.emplace();
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  if (GetParam() == NoPortal::portal_fails) {
    portal.emplace(*bus, 2, Lines{});
    ASSERT_TRUE(portal->ready());
  }
  std::string b = folder + "/b.pdf", memo = folder + "/メモ.txt";
  write_pdf(b, text_pdf(1));
  write_bytes(memo, "not a PDF");
  std::filesystem::create_directory(home / "書類");  // a second line in the home folder

  std::string shown_in, name_label, list_background, name_fills;
  when_tk_dialog_shows([&] {
    shown_in = tk_dialog_folder();
    name_label = app->tcl.eval({std::string(TK_DIALOG) + ".contents.f2.lab", "cget", "-text"});
    const std::string icons = std::string(TK_DIALOG) + ".contents.icons";
    const std::string canvas = icons + ".cHull.canvas";
    list_background = app->tcl.eval({canvas, "cget", "-background"});
    // Tk paints a name it deselects black, unreadable on the dark list.
    app->tcl.call({"::tk::dialog::file::Update", TK_DIALOG});
    app->tcl.call({icons, "selection", "set", 0});
    app->tcl.call({icons, "selection", "clear", 0, "end"});
    app->tcl.call({icons, "selection", "set", 1});
    app->tcl.call({icons, "selection", "clear", 0, "end"});
    // Every name in the text colour, once none is selected any more.
    for (const std::string& item : tcl::list_items(app->tcl.raw(), app->tcl.call({canvas, "find", "all"}).get()))
      if (app->tcl.eval({canvas, "type", item}) == "text")
        name_fills += app->tcl.eval({canvas, "itemcget", item, "-fill"}) + " ";
    answer_tk_dialog({b, memo});
  });
  app->_browse_files();
  ASSERT_TRUE(pump_until([&] { return !app->choosing; }, 30));
  ASSERT_TRUE(tk_dialog_seen) << "Tk's dialog never showed";
  EXPECT_EQ(shown_in, home.path());
  EXPECT_EQ(name_label, "ファイル名(N):");
  EXPECT_EQ(list_background, C_SURFACE);
  EXPECT_EQ(name_fills, std::string(C_TEXT) + " " + C_TEXT + " ");
  EXPECT_EQ(app->files, (Lines{b}));
  EXPECT_EQ(status(), "1 ファイル準備完了 ・ 1 件は見つからないか PDF ではないため無視しました");

  // Cancelled, in the folder last chosen from: nothing changes.
  tk_dialog_seen = false;
  when_tk_dialog_shows([&] {
    shown_in = tk_dialog_folder();
    answer_tk_dialog({});
  });
  app->_browse_files();
  ASSERT_TRUE(pump_until([&] { return !app->choosing; }, 30));
  ASSERT_TRUE(tk_dialog_seen);
  EXPECT_EQ(shown_in, folder);
  EXPECT_EQ(app->files, (Lines{b}));
}

INSTANTIATE_TEST_SUITE_P(, WithoutPortal,
                         ::testing::Values(NoPortal::no_bus, NoPortal::no_service,
                                           NoPortal::portal_fails),
                         [](const auto& info) {
                           switch (info.param) {
                             case NoPortal::no_bus: return "NoSessionBus";
                             case NoPortal::no_service: return "NoPortalService";
                             case NoPortal::portal_fails: return "PortalFails";
                           }
                           return "";
                         });

}  // namespace
}  // namespace sheafly::test
