#!/usr/bin/python3
"""A small screen reader for the end-to-end accessibility test.

It finds the application on the accessibility bus, listens to the events a screen reader
caches the tree by, and reads the chat the way Orca would: it walks the tree, reads texts
through the Text interface, states and extents. It speaks JSON, one object a line, on
standard output, and takes its orders, one word a line, on standard input:

  tree     prints the chat's nodes (the transcript list and everything under it)
  events   prints the events heard since the last "events" and forgets them
  press N  presses the action of the node with the path N (as printed by "tree")
  quit     ends

It prints {"ready": true} once its listeners are registered with the registry.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

APP_NAME = sys.argv[1] if len(sys.argv) > 1 else "Quendra"
EVENTS = [
    "object:children-changed",
    "object:text-changed",
    "object:property-change:accessible-description",
    "object:property-change:accessible-name",
    "object:state-changed",
]

heard = []


def emit(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def safe(call, default=None):
    try:
        return call()
    except Exception:  # a node that went away while it was read
        return default


def describe(acc):
    if acc is None:
        return None
    return {
        "role": safe(acc.getRoleName, ""),
        "name": safe(lambda: acc.name, ""),
    }


def on_event(event):
    data = event.any_data
    if not isinstance(data, (str, int, float, bool)) and data is not None:
        data = describe(data) if hasattr(data, "getRoleName") else str(data)
    heard.append(
        {
            "type": event.type,
            "source": describe(event.source),
            "detail1": event.detail1,
            "detail2": event.detail2,
            "data": data,
        }
    )


def state_name(state):
    nick = getattr(state, "value_nick", None)
    return nick if nick else str(state).lower()


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = safe(lambda: desktop.getChildAtIndex(i))
        if app is not None and safe(lambda: app.name) == APP_NAME:
            return app
    return None


def find_list(node, depth=0):
    """The transcript: the list named "Переписка" (its name may carry the chat's title)."""
    if node is None or depth > 40:
        return None
    role = safe(node.getRoleName, "")
    name = safe(lambda: node.name, "") or ""
    if role == "list" and name.startswith("Переписка"):
        return node
    for i in range(safe(lambda: node.childCount, 0) or 0):
        found = find_list(safe(lambda: node.getChildAtIndex(i)), depth + 1)
        if found is not None:
            return found
    return None


def node_info(acc, path):
    info = describe(acc) or {}
    info["path"] = path
    info["description"] = safe(lambda: acc.description, "")
    states = safe(lambda: acc.getState().getStates(), []) or []
    info["states"] = sorted(state_name(s) for s in states)
    extents = safe(lambda: acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    if extents is not None:
        info["extents"] = [extents.x, extents.y, extents.width, extents.height]
    text = safe(lambda: acc.queryText())
    if text is not None:
        info["text"] = safe(lambda: text.getText(0, -1), None)
    action = safe(lambda: acc.queryAction())
    if action is not None:
        info["actions"] = [safe(lambda: action.getName(i), "") for i in range(safe(lambda: action.nActions, 0) or 0)]
    info["children"] = safe(lambda: acc.childCount, 0) or 0
    return info


def walk(acc, path, out, depth=0):
    if acc is None or depth > 12:
        return
    out.append(node_info(acc, path))
    for i in range(safe(lambda: acc.childCount, 0) or 0):
        walk(safe(lambda: acc.getChildAtIndex(i)), path + [i], out, depth + 1)


def node_at(root, path):
    node = root
    for i in path:
        node = safe(lambda: node.getChildAtIndex(i))
        if node is None:
            return None
    return node


def command(line):
    words = line.split()
    if not words:
        return True
    app = find_app()
    if words[0] == "quit":
        pyatspi.Registry.stop()
        return False
    if words[0] == "events":
        emit({"events": list(heard)})
        heard.clear()
        return True
    transcript = find_list(app) if app is not None else None
    if words[0] == "tree":
        out = []
        if transcript is not None:
            walk(transcript, [], out)
        emit({"app": app is not None, "list": transcript is not None, "nodes": out})
        return True
    if words[0] == "press" and len(words) > 1 and transcript is not None:
        node = node_at(transcript, [int(w) for w in words[1].split(".") if w != ""])
        ok = False
        if node is not None:
            ok = bool(safe(lambda: node.queryAction().doAction(0), False))
        emit({"pressed": ok})
        return True
    emit({"error": "unknown command " + line.strip()})
    return True


def on_stdin(source, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR):
        pyatspi.Registry.stop()
        return False
    line = source.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    return command(line)


def main():
    for name in EVENTS:
        pyatspi.Registry.registerEventListener(on_event, name)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    GLib.idle_add(lambda: emit({"ready": True}) or False)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
