// The bank keeper used while the hosted download is not part of the build
// (folder packs are read by the processor's sound-pack loader). It answers
// every bank message the page can send, with the answers this product gives
// when no bank can be staged: compiled banks and bank presets are unknown
// ("bank-missing"), hosted packs cannot be fetched ("bank-fetch-failed"),
// folder packs go to the processor and its result text is reported, the pad
// overrides are kept and sent.

#include <cstdio>

#include "controller/bank_control.h"
#include "controller/bridge_message.h"
#include "controller/factory_presets.h"
#include "plugin/json.h"

namespace halvo {

namespace {

class InterimBankControl final : public BankControl {
 public:
  explicit InterimBankControl(BankControlHost& host) : host_(host) {}

  bool handleMessage(const BridgeMessage& m) override {
    if (m.type == "halvo.setPadOverrides") {
      if (!m.hasPads) return false;
      if (host_.applyPadOverrides(m.pads)) {
        pads_ = m.pads;
        sendBankState("setPadOverrides", nullptr, nullptr);
      }
      return true;
    }
    if (m.type == "halvo.loadBankPreset") {
      if (m.id.empty()) return false;
      // No bank has been adopted, so no bank preset can be found.
      sendBankState("loadBank", "bank-missing", m.id.c_str());
      return true;
    }
    if (m.type == "halvo.loadBank") {
      if (!m.source.empty() && m.source != "embedded") {
        handleRuntimeBank(m);
        return true;
      }
      if (m.id.empty()) return false;
      sendBankState("loadBank", "bank-missing", m.id.c_str());  // no compiled banks
      return true;
    }
    if (m.type == "halvo.pickFolder") {
      std::string path, error;
      bool ok = host_.pickFolder(path, error);
      std::string out = "{\"type\":\"halvo.folderPicked\",\"ok\":";
      out += ok ? "true" : "false";
      if (ok) {
        out += ",\"path\":";
        jsonAppendQuoted(out, path);
      } else if (!error.empty()) {
        out += ",\"error\":";
        jsonAppendQuoted(out, error);
      } else {
        out += ",\"cancelled\":true";
      }
      out += '}';
      host_.sendBankJson(out);
      return true;
    }
    if (m.type == "halvo.getBankState") {
      sendBankState("query", nullptr, nullptr);
      return true;
    }
    return false;
  }

  void sendBankState(const char* reason, const char* code, const char* requestedId) override {
    std::string out = "{\"type\":\"halvo.bankState\",\"reason\":";
    jsonAppendQuoted(out, reason != nullptr ? reason : "query");
    out += ",\"stateVersion\":1,\"pads\":";
    writeSamplerPadOverridesJson(out, pads_);
    out += ",\"banks\":[]";
    if (runtimeActive_ && !source_.empty()) {
      out += ",\"runtime\":{\"source\":";
      jsonAppendQuoted(out, source_);
      out += ",\"locator\":";
      jsonAppendQuoted(out, locator_);
      out += ",\"positionings\":[]}";
    }
    // No bank presets are ever adopted here: the factory presets stand.
    out += ",\"presets\":{\"bankScoped\":false,\"items\":[";
    for (uint32_t i = 0; i < HALVO_FACTORY_PRESET_COUNT; ++i) {
      if (i != 0) out += ',';
      out += "{\"id\":";
      jsonAppendQuoted(out, HALVO_FACTORY_PRESETS[i].id);
      out += ",\"name\":";
      jsonAppendQuoted(out, HALVO_FACTORY_PRESETS[i].name);
      out += '}';
    }
    out += "]}";
    if (code != nullptr) {
      out += ",\"error\":{\"code\":";
      jsonAppendQuoted(out, code);
      out += ",\"requestedId\":";
      jsonAppendQuoted(out, requestedId != nullptr ? requestedId : "");
      out += '}';
    }
    out += '}';
    host_.sendBankJson(out);
  }

  void adoptRuntimeBankReply(const std::string& text) override {
    std::string first = text.substr(0, text.find('\n'));
    if (first != "ok") {
      std::string requested = !requestedInstrument_.empty() ? requestedInstrument_ : locator_;
      clearRuntimeFacts();
      sendBankState("loadBank", first.c_str(), requested.c_str());
      return;
    }
    // The processor of this build never stages a bank; should one be
    // reported, its source is shown without instrument or presets.
    runtimeActive_ = true;
    sendBankState("loadBank", nullptr, nullptr);
  }

  void adoptRestoredPadOverrides(const SamplerPadOverrides& pads) override { pads_ = pads; }
  const SamplerPadOverrides& padOverrides() const override { return pads_; }

 private:
  void handleRuntimeBank(const BridgeMessage& m) {
    if (m.source == "hosted") {
      // Hosted packs need the per-user cache and its download.
      sendBankState("loadBank", "bank-fetch-failed", m.url.c_str());
      return;
    }
    if (m.bankPath.empty()) {
      sendBankState("loadBank", "bank-missing", m.source.c_str());
      return;
    }
    source_ = m.source;
    locator_ = m.bankPath;
    pin_ = m.sha256;
    requestedInstrument_ = m.instrument;
    host_.requestRuntimeBank(m.source, m.bankPath, m.sha256, m.instrument);
  }

  void clearRuntimeFacts() {
    runtimeActive_ = false;
    source_.clear();
    locator_.clear();
    pin_.clear();
  }

  BankControlHost& host_;
  bool runtimeActive_ = false;
  std::string source_;
  std::string locator_;
  std::string pin_;
  std::string requestedInstrument_;
  SamplerPadOverrides pads_;
};

}  // namespace

std::unique_ptr<BankControl> makeBankControl(BankControlHost& host) {
  return std::make_unique<InterimBankControl>(host);
}

}  // namespace halvo
