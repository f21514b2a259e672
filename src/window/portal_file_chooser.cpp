/*
 * Asks the desktop portal over D-Bus to show a file chooser and turns the reply into a
 * PortalAnswer. open() fills an Exchange and starts a thread whose run() drives a private GLib
 * main context: connect to the session bus, subscribe to the request's Response signal, call
 * OpenFile, then wait for the signal. An answer, an error, a timeout, a lost bus and a stop all
 * end in finish(), which keeps the first outcome. run() leaves its loop only once that has
 * happened and no async call is outstanding, then tears the connection down and delivers the
 * answer.
 */
#include "portal_file_chooser.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

namespace sheafly {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* FILE_CHOOSER = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";

// The portal's filter: (name, [(0 = glob, pattern)…]).
GVariant* filter_variant(const FileFilter& filter) {
  GVariantBuilder globs;
  // The explicit type lets a filter without globs still build, as an empty array.
  g_variant_builder_init(&globs, G_VARIANT_TYPE("a(us)"));
  for (const auto& glob : filter.globs) g_variant_builder_add(&globs, "(us)", 0u, glob.c_str());
  return g_variant_new("(sa(us))", filter.name.c_str(), &globs);
}

GVariant* open_file_parameters(const OpenFileRequest& request, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(request.multiple));
  // Without filters both keys are left out; front() below needs at least one element.
  if (!request.filters.empty()) {
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    for (const auto& filter : request.filters) g_variant_builder_add_value(&filters, filter_variant(filter));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
    g_variant_builder_add(&options, "{sv}", "current_filter", filter_variant(request.filters.front()));
  }
  return g_variant_new("(ssa{sv})", request.parent_window.c_str(), request.title.c_str(), &options);
}

// Gives "sheafly1", "sheafly2" and so on, unique within the process. The counter is atomic because
// each chooser calls this from its own thread.
std::string next_token() {
  static std::atomic<unsigned> counter{0};
  return "sheafly" + std::to_string(++counter);
}

// ":1.42" → "1_42", as the portal writes the sender into a request's path.
std::string sender_in_path(const char* unique_name) {
  // A null name, or one without the leading colon, gives an empty string.
  std::string s = unique_name && *unique_name == ':' ? unique_name + 1 : "";
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

}  // namespace

std::string session_bus_address() {
  // A variable that is set but empty counts as unset, here and below.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
  // Commas and semicolons separate the parts of a D-Bus address, so the path is escaped. A plain
  // /run/user/1000/bus gives unix:path=/run/user/1000/bus.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// One request, from connecting to the answer, on the chooser's thread. Every
// GLib callback runs in `context` there; the UI thread only ever calls
// stop(), through that context.
struct PortalFileChooser::Exchange {
  OpenFileRequest request;
  Deliver deliver;
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  GSource* timeout = nullptr;
  guint subscription = 0;
  guint portal_watch = 0;
  std::string request_path;
  bool call_answered = false;  ///< the portal has taken the request
  bool finished = false;
  // Raised before each async call that has a callback, lowered first thing in that callback. The
  // callbacks hold a raw pointer to this object, so run() must not return while it is above zero.
  int pending = 0;  ///< async calls that have not called back yet
  PortalAnswer answer;

  ~Exchange() {
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }

  void run(std::chrono::milliseconds call_timeout) {
    // GDBus delivers callbacks and signals to the context that is the thread's default when the
    // call is made, so this comes before any GDBus call.
    g_main_context_push_thread_default(context);
    const std::string address = session_bus_address();
    if (address.empty()) {
      finish(PortalAnswer::Outcome::no_portal);
    } else {
      timeout = g_timeout_source_new(static_cast<guint>(call_timeout.count()));
      g_source_set_callback(timeout, &Exchange::on_timeout, this, nullptr);
      g_source_attach(timeout, context);
      ++pending;
      g_dbus_connection_new_for_address(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancellable, &Exchange::on_connected, this);
    }
    while (!finished || pending > 0) g_main_context_iteration(context, TRUE);
    if (timeout) {
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
    if (bus) {
      if (portal_watch) g_bus_unwatch_name(portal_watch);
      // Disconnected before the close below, so that this side's own closing does not reach
      // on_closed().
      g_signal_handlers_disconnect_by_data(bus, this);
      if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
      // Flushes a Close still queued; the portal also drops the requests of
      // a connection that goes.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    deliver(std::move(answer));
  }

  // The first outcome wins. On a timeout while connecting, this sets no_portal and cancels;
  // on_connected() then gets no bus, lowers `pending` to 0, and its own finish() changes nothing,
  // so the loop ends. There is no lock: call it only on the chooser's thread.
  void finish(PortalAnswer::Outcome outcome) {
    if (finished) return;
    finished = true;
    answer.outcome = outcome;
    g_cancellable_cancel(cancellable);
  }

  void subscribe(const std::string& path) {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    request_path = path;
    subscription = g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, REQUEST, "Response",
                                                      path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &Exchange::on_response, this, nullptr);
  }

  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    // Limits connecting and the OpenFile reply together. Once the portal has taken the request the
    // timer has no effect, and the user may take any time.
    if (!self->call_answered) self->finish(PortalAnswer::Outcome::no_portal);
    return G_SOURCE_REMOVE;
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    --self->pending;
    self->bus = g_dbus_connection_new_for_address_finish(result, nullptr);
    // A connection can still succeed after finish(); it is kept in `bus` so that run() closes it.
    if (!self->bus || self->finished) {
      self->finish(PortalAnswer::Outcome::no_portal);
      return;
    }
    // A chooser whose portal or bus goes away never answers: Tk's dialog
    // steps in rather than leave the user with nothing.
    g_signal_connect(self->bus, "closed", G_CALLBACK(&Exchange::on_closed), self);
    self->portal_watch = g_bus_watch_name_on_connection(self->bus, PORTAL_NAME,
                                                        G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                        &Exchange::on_portal_vanished, self, nullptr);
    // Subscribed before the call, so that a quick answer is not missed.
    const std::string token = next_token();
    // For ":1.42" and "sheafly1" the path is
    // /org/freedesktop/portal/desktop/request/1_42/sheafly1.
    self->subscribe(std::string(PORTAL_PATH) + "/request/" +
                    sender_in_path(g_dbus_connection_get_unique_name(self->bus)) + "/" + token);
    ++self->pending;
    g_dbus_connection_call(self->bus, PORTAL_NAME, PORTAL_PATH, FILE_CHOOSER, "OpenFile",
                           open_file_parameters(self->request, token), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable, &Exchange::on_called, self);
  }

  static void on_called(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    --self->pending;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) {
      self->finish(PortalAnswer::Outcome::no_portal);
      return;
    }
    self->call_answered = true;
    const gchar* handle = nullptr;
    // `handle` points into `reply`, so the reply is released only after subscribe() has copied the
    // path.
    g_variant_get(reply, "(&o)", &handle);
    // Portals before version 0.9 choose the path themselves.
    if (!self->finished && self->request_path != handle) self->subscribe(handle);
    g_variant_unref(reply);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    // g_variant_get() below requires exactly this type, so any other payload is ignored.
    if (self->finished || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    if (response == 0) {
      const gchar** uris = nullptr;
      // Only the array is allocated; its strings belong to `results`, which must outlive the loop.
      // If "uris" is absent or of another type, the outcome is still chosen, with no paths.
      if (g_variant_lookup(results, "uris", "^a&s", &uris)) {
        for (const gchar** uri = uris; *uri; ++uri) {
          gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
          self->answer.paths.push_back(path ? path : *uri);
          g_free(path);
        }
        g_free(uris);
      }
    }
    g_variant_unref(results);
    self->finish(response == 0   ? PortalAnswer::Outcome::chosen
                 : response == 1 ? PortalAnswer::Outcome::cancelled
                                 : PortalAnswer::Outcome::failed);
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    static_cast<Exchange*>(data)->finish(PortalAnswer::Outcome::failed);
  }

  static void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    // The watcher also reports a name that has no owner at the start, when OpenFile may yet start
    // the portal. Until the call is answered, its own error or the timeout decides.
    if (self->call_answered) self->finish(PortalAnswer::Outcome::failed);
  }

  // From the UI thread, through the context: closes the chooser if it is open.
  static gboolean on_stop(gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    // Close goes out without a callback, so `pending` stays as it is, and without the cancellable,
    // which finish() cancels right after. Before the portal has answered, closing the connection
    // has to do instead.
    if (self->bus && self->call_answered && !self->finished)
      g_dbus_connection_call(self->bus, PORTAL_NAME, self->request_path.c_str(), REQUEST, "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                             nullptr);
    self->finish(PortalAnswer::Outcome::cancelled);
    return G_SOURCE_REMOVE;
  }
};

PortalFileChooser::PortalFileChooser(std::chrono::milliseconds call_timeout)
    : call_timeout_(call_timeout) {}

PortalFileChooser::~PortalFileChooser() {
  if (!thread_.joinable()) return;
  // A stop sent before the loop starts waits in the context; one sent after it has ended never
  // runs. When it does end the exchange, `deliver` is still called, with cancelled, before join()
  // returns.
  g_main_context_invoke(exchange_->context, &Exchange::on_stop, exchange_.get());
  thread_.join();
}

void PortalFileChooser::open(OpenFileRequest request, Deliver deliver) {
  // Blocks while an earlier exchange is still running. `deliver` must not call open() itself,
  // since the thread would then join itself.
  if (thread_.joinable()) thread_.join();  // the last one has delivered its answer
  exchange_ = std::make_shared<Exchange>();
  exchange_->request = std::move(request);
  exchange_->deliver = std::move(deliver);
  // The thread shares ownership of the exchange and copies the timeout, so it never touches the
  // PortalFileChooser. The request is filled in before the thread starts and needs no lock.
  thread_ = std::thread([exchange = exchange_, timeout = call_timeout_] { exchange->run(timeout); });
}

}  // namespace sheafly
