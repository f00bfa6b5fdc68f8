#pragma once
// The controller's side of the sample banks. The bridge dispatcher offers
// every editor message to a BankControl first; BankControl reaches the rest
// of the controller only through BankControlHost. UI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "plugin/pad_overrides.h"

namespace halvo {

struct BridgeMessage;

class BankControlHost {
 public:
  virtual ~BankControlHost() = default;
  // Hands a JSON text to the editor page; nothing happens without a sink.
  virtual void sendBankJson(const std::string& json) = 0;
  // Sets parameter `index` (0..24; others ignored) from a plain value as a
  // complete host edit, telling the page.
  virtual void editParam(uint32_t index, double plain) = 0;
  virtual double readParam(uint32_t index) const = 0;
  // Asks the processor to load a pack; the answer arrives later through
  // BankControl::adoptRuntimeBankReply.
  virtual void requestRuntimeBank(const std::string& source, const std::string& path, const std::string& sha256,
                                  const std::string& instrument) = 0;
  // True when the processor took the message.
  virtual bool applyPadOverrides(const SamplerPadOverrides& pads) = 0;
  virtual bool pickFolder(std::string& path, std::string& error) = 0;
  virtual void notePresetSelected(const std::string& id, const std::string& name) = 0;
};

class BankControl {
 public:
  virtual ~BankControl() = default;
  // True when the message was a bank message and was handled.
  virtual bool handleMessage(const BridgeMessage& message) = 0;
  // Builds and sends "halvo.bankState"; each text may be null.
  virtual void sendBankState(const char* reason, const char* code, const char* requestedId) = 0;
  virtual void adoptRuntimeBankReply(const std::string& text) = 0;
  virtual void adoptRestoredPadOverrides(const SamplerPadOverrides& pads) = 0;
  // The pad overrides last applied or restored (written into the
  // controller's state).
  virtual const SamplerPadOverrides& padOverrides() const = 0;
};

// The bank keeper the controller owns. While hosted packs are not downloaded
// this is the interim keeper of controller/bank_control_interim.cpp.
std::unique_ptr<BankControl> makeBankControl(BankControlHost& host);

}  // namespace halvo
