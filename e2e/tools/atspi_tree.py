"""Walking the accessibility tree of the program's native windows, shared by
the tools that read it. A node may go away while it is read (a window closing,
a menu refreshed): such a node simply has no children."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402,F401  (re-exported for the tools)


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            result.append(child)
    return result
