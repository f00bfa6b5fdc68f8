// Anchors the shell library so it always has at least one object file.
