// Anchors the runtime library so it always has at least one object file.
