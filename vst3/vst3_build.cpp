// Anchors the VST3 layer library so it always has at least one object file.
