#!/usr/bin/python3
"""A drag source like a file manager's: offers the given files as text/uri-list.

Usage: drag_source.py X Y READY_FILE PATH...
Shows a 200x200 window at X, Y, writes READY_FILE once it is on screen, and
quits after one drag ends (or after a minute).
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

x, y, ready_file, paths = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
uris = [GLib.filename_to_uri(p, None) for p in paths]

win = Gtk.Window(title="drag source")
win.set_default_size(200, 200)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(_widget, _context, selection, _info, _time):
    selection.set_uris(uris)


def on_end(*_args):
    GLib.timeout_add(200, Gtk.main_quit)


def on_mapped(*_args):
    with open(ready_file, "w") as f:
        f.write("ready\n")


box.connect("drag-data-get", on_get)
box.connect("drag-end", on_end)
win.connect("map-event", on_mapped)
win.connect("destroy", Gtk.main_quit)
GLib.timeout_add_seconds(60, Gtk.main_quit)
win.show_all()
Gtk.main()
