#!/usr/bin/env python3
"""Reads the program's grid over AT-SPI, as a screen reader does, and presses keys in it.

Usage: atspi_cells.py <process id> [key...]

Finds the program's application on the accessibility bus, then the first table in it, and prints
(one fact a line, tab separated, for the calling script to compare):
    table     <name>
    columns   <count>
    rows      <count>
    header    <column> <title>             for each column
    extents   <x> <y> <width> <height>     of the focused cell, on the screen
    focused   start <row> <column> <text>  the focused cell before any key
Then for each key: presses it with xdotool, waits for the focus event that a screen reader speaks,
and prints
    event     <key> <role> <text>          the object that took the focus
    focused   <key> <row> <column> <text>  the cell whose state is focused, read from the table
Ends with 1 and a message on standard error when something is not there in time.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

WAIT_SECONDS = 15


def die(message):
    print("atspi_cells: " + message, file=sys.stderr)
    sys.exit(1)


def pump(seconds, done=lambda: False):
    """Runs the main loop (where events arrive) until done() or the time is up; returns done()."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if done() or time.monotonic() >= deadline:
            return done()
        time.sleep(0.02)


def wait_for(seconds, find):
    """Calls find() while the main loop runs, until it gives something or the time is up."""
    found = []

    def done():
        if not found:
            result = find()
            if result is not None:
                found.append(result)
        return bool(found)

    pump(seconds, done)
    return found[0] if found else None


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.GError:
            pass  # an application that went away meanwhile
    return None


def find_table(root):
    """The first table under root, breadth first; cells are not searched."""
    queue = [root]
    while queue:
        node = queue.pop(0)
        if node is None:
            continue
        if node.getRole() == pyatspi.ROLE_TABLE:
            return node
        queue.extend(node[i] for i in range(node.childCount))
    return None


def focused_cell(table):
    """(row, column, text) of the table's child whose state is focused, or None."""
    iface = table.queryTable()
    for index in range(table.childCount):
        child = table[index]
        if child is not None and child.getState().contains(pyatspi.STATE_FOCUSED):
            return iface.getRowAtIndex(index), iface.getColumnAtIndex(index), child.name
    return None


def emit(*fields):
    print("\t".join(str(f) for f in fields), flush=True)


def main():
    if len(sys.argv) < 2:
        die("usage: atspi_cells.py <process id> [key...]")
    pid = int(sys.argv[1])
    keys = sys.argv[2:]

    # The application registers when its accessibility bridge is up, a moment after its window shows.
    app = wait_for(WAIT_SECONDS, lambda: find_application(pid))
    if app is None:
        die("no application with process id %d on the accessibility bus" % pid)
    table = wait_for(WAIT_SECONDS, lambda: find_table(app))
    if table is None:
        die("no table in the application '%s'" % app.name)
    iface = table.queryTable()

    emit("table", table.name)
    emit("columns", iface.nColumns)
    emit("rows", iface.nRows)
    for column in range(iface.nColumns):
        header = iface.getColumnHeader(column)
        emit("header", column, header.name if header is not None else "")

    start = focused_cell(table)
    if start is None:
        die("no cell of the table is focused")
    cell = iface.getAccessibleAt(start[0], start[1])
    box = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    emit("extents", box.x, box.y, box.width, box.height)
    emit("focused", "start", *start)

    # What a screen reader listens to. The program learns of the listener through the registry, so it
    # is given a moment before the first key.
    focus_events = []

    def on_focus(event):
        if event.detail1 == 1:
            focus_events.append((event.source.getRole(), event.source.getRoleName(), event.source.name))

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    pump(1.0)

    for key in keys:
        focus_events.clear()
        subprocess.run(["xdotool", "key", key], check=True)
        if not pump(WAIT_SECONDS, lambda: any(e[0] == pyatspi.ROLE_TABLE_CELL for e in focus_events)):
            die("no cell took the focus after the key %s (events: %r)" % (key, focus_events))
        pump(0.2)  # any later event of the same move
        # The last object that took the focus: what a screen reader ends up speaking.
        _, role_name, text = focus_events[-1]
        emit("event", key, role_name, text)
        now = focused_cell(table)
        if now is None:
            die("no cell of the table is focused after the key %s" % key)
        emit("focused", key, *now)

    pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")


if __name__ == "__main__":
    main()
