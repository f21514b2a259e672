#!/usr/bin/python3
"""A stand-in for the desktop portal's file chooser, on the session bus of
$DBUS_SESSION_BUS_ADDRESS: it owns org.freedesktop.portal.Desktop, writes
each OpenFile request it gets (parent window, title, options) as one JSON
line to RECORD, and answers it on the request object after DELAY seconds
with RESPONSE and the given paths as file:// URIs.

usage: portal_standin.py RECORD RESPONSE DELAY [PATH...]
RECORD is created, empty, once it owns the name."""
import json
import sys

from gi.repository import Gio, GLib

RECORD, RESPONSE, DELAY = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
PATHS = sys.argv[4:]

INTERFACE = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>""").interfaces[0]


def on_call(connection, sender, path, interface, method, parameters, invocation):
    parent, title, options = parameters.unpack()
    with open(RECORD, "a", encoding="utf-8") as record:
        record.write(json.dumps({"parent_window": parent, "title": title, "options": options},
                                ensure_ascii=False) + "\n")
    token = options.get("handle_token", "t")
    handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (
        sender[1:].replace(".", "_"), token)
    invocation.return_value(GLib.Variant("(o)", (handle,)))

    def answer():
        results = {}
        if RESPONSE == 0:
            uris = [Gio.File.new_for_path(p).get_uri() for p in PATHS]
            results["uris"] = GLib.Variant("as", uris)
        connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (RESPONSE, results)))
        return False

    GLib.timeout_add(int(DELAY * 1000), answer)


def on_get_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 3)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/org/freedesktop/portal/desktop", INTERFACE, on_call, on_get_property, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        open(RECORD, "a", encoding="utf-8").close()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                                   Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())
    loop.run()


main()
