#pragma once
// What the editor code (the web view, or a diagnostic-bridge client) sees of
// the controller: it hands page messages in and installs the receiver of the
// controller's outgoing JSON texts. UI thread only.

#include <cstddef>
#include <functional>
#include <string>

namespace halvo {

// Receives one outgoing JSON text; an empty function means no receiver.
using BridgeSink = std::function<void(const std::string&)>;

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual void handleBridgeMessage(const char* data, size_t length) = 0;
  virtual void setBridgeSink(BridgeSink sink) = 0;
  virtual void onEditorOpened() = 0;
  virtual void onEditorClosed() = 0;
  virtual void onEditorError(const char* reason) = 0;
};

}  // namespace halvo
