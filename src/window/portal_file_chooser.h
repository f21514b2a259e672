// The desktop's own file chooser, asked for through the XDG desktop portal
// (org.freedesktop.portal.FileChooser on the session bus). The exchange runs
// on a thread of its own, with a GLib main context of its own, so the caller's
// event loop never waits for the user.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sheafly {

struct FileFilter {
  std::string name;
  std::vector<std::string> globs;  ///< shell globs such as "*.pdf"
};

struct OpenFileRequest {
  /// The window the chooser belongs to, as the portal names it ("x11:1a00004"),
  /// or empty.
  std::string parent_window;
  std::string title;
  /// The first one is the filter selected when the chooser opens.
  std::vector<FileFilter> filters;
  bool multiple = true;
};

struct PortalAnswer {
  enum class Outcome {
    chosen,     ///< `paths` holds the choice, in the chooser's order
    cancelled,  ///< the user closed the chooser without choosing
    failed,     ///< the chooser ended some other way (a backend's failure)
    no_portal,  ///< no session bus, no portal, an error reply or no reply in time
  };
  Outcome outcome = Outcome::no_portal;
  /// Local paths; a URI that names no local file is kept as it came, so the
  /// caller's checks pass it over like any other item that is not a file.
  std::vector<std::string> paths;
};

class PortalFileChooser {
 public:
  /// Called on the chooser's thread, once per open().
  using Deliver = std::function<void(PortalAnswer)>;

  /// `call_timeout`: how long to wait for the bus and the portal to take the
  /// request (not for the user, who may take as long as they like).
  explicit PortalFileChooser(std::chrono::milliseconds call_timeout = std::chrono::seconds(5));
  /// Closes a chooser still open and waits for its thread.
  ~PortalFileChooser();
  PortalFileChooser(const PortalFileChooser&) = delete;
  PortalFileChooser& operator=(const PortalFileChooser&) = delete;

  /// Asks the portal on a new thread; `deliver` gets the answer. The caller
  /// opens one chooser at a time.
  void open(OpenFileRequest request, Deliver deliver);

  struct Exchange;

 private:
  std::chrono::milliseconds call_timeout_;
  std::shared_ptr<Exchange> exchange_;
  std::thread thread_;
};

/// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the bus socket
/// in $XDG_RUNTIME_DIR; empty when there is neither. (GLib's own look-up would
/// start a bus of its own through dbus-launch when it finds none.)
std::string session_bus_address();

}  // namespace sheafly
