// The controller's keeper of the sample-bank state: answers the editor's bank
// messages, fetches hosted packs into the per-user cache, asks the processor
// to load packs, adopts its result texts, applies bank presets and keeps the
// pad overrides. UI thread only.

#include <cstring>
#include <vector>

#include "banks/hosted_bank.h"
#include "banks/runtime_bank_text.h"
#include "controller/bank_control.h"
#include "controller/bridge_message.h"
#include "controller/factory_presets.h"
#include "plugin/json.h"
#include "plugin/params.h"

namespace halvo {

namespace {

// A bank preset as the controller keeps it: the staged preset's fields.
using BankControlPreset = StagedPreset;

// Holds two groups of facts about the runtime bank. source_, locator_, pin_ and
// requestedInstrument_ describe what was asked for and are set when a load is requested or a
// reference restored. runtimeActive_, the instrument fields, positioningLines_ and presets_
// describe what was loaded and change only when a reply is adopted.
class HalvoBankControl final : public BankControl {
 public:
  HalvoBankControl(BankControlHost& host, const HostedBankSettings& hosted) : host_(host), hosted_(hosted) {}

  // True means the message was recognised and dealt with, even when the work itself failed and the
  // page was sent an error. False means an unknown type or a missing required field.
  bool handleMessage(const BridgeMessage& m) override {
    if (m.type == "halvo.setPadOverrides") {
      if (!m.hasPads) return false;
      // The copy is replaced only after the host accepts the pads, so a refused set never shows up
      // in a later state message. A refusal sends nothing.
      if (host_.applyPadOverrides(m.pads)) {
        pads_ = m.pads;
        sendBankState("setPadOverrides", nullptr, nullptr);
      }
      return true;
    }
    if (m.type == "halvo.loadBankPreset") {
      if (m.id.empty()) return false;
      handleBankPreset(m.id);
      return true;
    }
    if (m.type == "halvo.loadBank") {
      // A named source other than "embedded" needs no id; the remaining loads are looked up by id
      // alone.
      if (!m.source.empty() && m.source != "embedded") {
        handleRuntimeBank(m.source, m.bankPath, m.instrument, m.url, m.sha256);
        return true;
      }
      if (m.id.empty()) return false;
      handleCompiledBank(m.id);
      return true;
    }
    if (m.type == "halvo.pickFolder") {
      handlePickFolder();
      return true;
    }
    if (m.type == "halvo.getBankState") {
      sendBankState("query", nullptr, nullptr);
      return true;
    }
    return false;
  }

  // Sends the complete state each time, so the page never has to merge partial updates. A null
  // code leaves out the error member, and requestedId matters only when there is a code.
  void sendBankState(const char* reason, const char* code, const char* requestedId) override {
    std::string out = "{\"type\":\"halvo.bankState\",\"reason\":";
    jsonAppendQuoted(out, reason != nullptr ? reason : "query");
    out += ",\"stateVersion\":1,\"pads\":";
    writeSamplerPadOverridesJson(out, pads_);
    out += ",\"banks\":[]";  // no banks are compiled into this plug-in
    // A restored reference sets source_ without making the bank active, so nothing is shown as
    // loaded before a successful reply.
    if (runtimeActive_ && !source_.empty()) appendRuntime(out);
    // The bank's presets take the place of the factory list only if it has some; a bank without
    // presets leaves the factory ones on offer.
    const bool bankScoped = runtimeActive_ && !presets_.empty();
    out += ",\"presets\":{\"bankScoped\":";
    out += bankScoped ? "true" : "false";
    out += ",\"items\":[";
    if (bankScoped) {
      appendBankPresets(out);
    } else {
      appendFactoryPresets(out);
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

  // Takes in the processor's answer to requestRuntimeBank. On failure the facts of the bank shown
  // until then are dropped too, and the reply's outcome goes to the page as the error code.
  void adoptRuntimeBankReply(const std::string& text) override {
    RuntimeBankReply reply = readRuntimeBankReply(text);
    if (reply.outcome != "ok") {
      // Copied before clearRuntimeFacts empties locator_. The error names the requested instrument
      // if there was one, otherwise the pack.
      const std::string requested = !requestedInstrument_.empty() ? requestedInstrument_ : locator_;
      clearRuntimeFacts();
      sendBankState("loadBank", reply.outcome.c_str(), requested.c_str());
      return;
    }
    runtimeActive_ = true;
    instrumentId_ = std::move(reply.instrumentId);
    instrumentName_ = std::move(reply.instrumentName);
    instrumentList_ = std::move(reply.instrumentList);
    positioningLines_ = std::move(reply.positioningLines);
    presets_ = std::move(reply.presets);
    sendBankState("loadBank", nullptr, nullptr);
  }

  void adoptRestoredPadOverrides(const SamplerPadOverrides& pads) override { pads_ = pads; }
  const SamplerPadOverrides& padOverrides() const override { return pads_; }
  const std::string& lastFetchError() const override { return lastFetchError_; }

  // Only records the reference: it neither asks the host for a load nor sends a state message.
  void adoptRestoredRef(const std::string& source, const std::string& locator, const std::string& pin,
                        const std::string& instrument, const std::string& selectedPresetId) override {
    source_ = source;
    locator_ = locator;
    pin_ = pin;
    requestedInstrument_ = instrument;
    selectedPresetId_ = selectedPresetId;
  }

 private:
  // With no compiled banks to search, each id is answered as missing.
  void handleCompiledBank(const std::string& id) { sendBankState("loadBank", "bank-missing", id.c_str()); }

  // Finds the local folder, remembers the request and hands it to the host. For a hosted pack,
  // locator_ keeps the URL while the host is given the folder that fetchHostedBank filled in.
  // Success is not announced here but when adoptRuntimeBankReply gets the result.
  void handleRuntimeBank(const std::string& source, const std::string& path, const std::string& instrument,
                         const std::string& url, const std::string& sha256) {
    std::string localPath = path;
    if (source == "hosted") {
      std::string error;
      // A failed fetch returns before any request field changes, so the page still sees the
      // previous bank along with the error.
      if (!fetchHostedBank(url, sha256, localPath, error, hosted_)) {
        // The page learns only that the fetch failed; the reason stays here.
        lastFetchError_ = error;
        sendBankState("loadBank", "bank-fetch-failed", url.c_str());
        return;
      }
      lastFetchError_.clear();
    }
    // There is no path to name in this case, so the error carries the source instead.
    if (localPath.empty()) {
      sendBankState("loadBank", "bank-missing", source.c_str());
      return;
    }
    // Set before the host is asked, because a failed reply reads requestedInstrument_ and locator_
    // to say what was requested, and then clears most of these fields.
    source_ = source;
    locator_ = source == "hosted" ? url : localPath;
    pin_ = sha256;
    requestedInstrument_ = instrument;
    host_.requestRuntimeBank(source, localPath, sha256, instrument);
  }

  // Applies a preset of the loaded bank, first asking for its instrument if that is not the
  // current one. An unknown id changes nothing and is answered with an error.
  void handleBankPreset(const std::string& id) {
    const BankControlPreset* found = nullptr;
    for (const BankControlPreset& preset : presets_) {
      if (preset.id == id) {
        found = &preset;
        break;
      }
    }
    if (found == nullptr) {
      sendBankState("loadBank", "bank-missing", id.c_str());
      return;
    }
    // A copy: asking for the preset's instrument may replace the list.
    const BankControlPreset preset = *found;
    // A preset that names no instrument applies to whichever one is loaded.
    const bool otherInstrument = !preset.instrument.empty() && preset.instrument != instrumentId_;
    if (otherInstrument && !source_.empty() && !locator_.empty()) {
      // The same pack again with the preset's instrument; a hosted pack is
      // found in its cache folder.
      const std::string source = source_, locator = locator_, pin = pin_;
      // The locator is passed as both path and URL because it is one or the other depending on the
      // source: a hosted source uses it as the URL, any other as the folder. The strings are
      // copies, since the call takes references and assigns the members they came from.
      handleRuntimeBank(source, locator, preset.instrument, locator, pin);
    }
    for (const auto& [key, value] : preset.params) {
      for (uint32_t index = 0; index < HALVO_PARAM_COUNT; ++index) {
        // Parameters are matched by key, not by position, so a preset does not depend on the
        // table's order. A key the plug-in does not have is skipped.
        if (key == HALVO_PARAMS[index].key) {
          host_.editParam(index, value);
          break;
        }
      }
    }
    selectedPresetId_ = preset.id;
    host_.notePresetSelected(id, preset.name);
    // When another instrument was requested, the state message is left to the reply to that load.
    if (!otherInstrument) sendBankState("loadBank", nullptr, nullptr);
  }

  // Reports one of three results: a path, an error text, or a cancellation, which is a failure
  // without any error text.
  void handlePickFolder() {
    std::string path, error;
    const bool ok = host_.pickFolder(path, error);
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
  }

  // Forgets the bank but keeps the pads, the last fetch error and requestedInstrument_, which the
  // next request overwrites.
  void clearRuntimeFacts() {
    runtimeActive_ = false;
    source_.clear();
    locator_.clear();
    pin_.clear();
    instrumentId_.clear();
    instrumentName_.clear();
    instrumentList_.clear();
    positioningLines_.clear();
    presets_.clear();
  }

  // Writes its own leading comma, so it must follow another member of the object.
  void appendRuntime(std::string& out) const {
    out += ",\"runtime\":{\"source\":";
    jsonAppendQuoted(out, source_);
    out += ",\"locator\":";
    jsonAppendQuoted(out, locator_);
    // The id can be empty after a successful load, because the loader may pick an entry without
    // one when no instrument was requested.
    if (!instrumentId_.empty()) {
      out += ",\"instrument\":";
      appendIdNameList(out, instrumentId_, instrumentName_, instrumentList_);
    }
    out += ",\"positionings\":[";
    for (size_t i = 0; i < positioningLines_.size(); ++i) {
      if (i != 0) out += ',';
      // Each line holds id, name and list separated by tabs. The indexing below needs at least
      // three fields back from splitFields.
      const std::vector<std::string> fields = splitFields(positioningLines_[i], '\t', 3);
      appendIdNameList(out, fields[0], fields[1], fields[2]);
    }
    out += "]}";
  }

  // An instrument or a positioning as the page gets it.
  static void appendIdNameList(std::string& out, const std::string& id, const std::string& name,
                               const std::string& list) {
    out += "{\"id\":";
    jsonAppendQuoted(out, id);
    out += ",\"name\":";
    jsonAppendQuoted(out, name);
    out += ",\"list\":";
    jsonAppendQuoted(out, list);
    out += '}';
  }

  // Writes only the items; sendBankState supplies the brackets around them, as it does for the
  // factory list.
  void appendBankPresets(std::string& out) const {
    for (size_t i = 0; i < presets_.size(); ++i) {
      const BankControlPreset& preset = presets_[i];
      if (i != 0) out += ',';
      out += "{\"id\":";
      jsonAppendQuoted(out, preset.id);
      out += ",\"name\":";
      jsonAppendQuoted(out, preset.name);
      out += ",\"instrument\":";
      jsonAppendQuoted(out, preset.instrument);
      out += ",\"params\":{";
      for (size_t p = 0; p < preset.params.size(); ++p) {
        if (p != 0) out += ',';
        jsonAppendQuoted(out, preset.params[p].first);
        out += ':';
        appendG17(out, preset.params[p].second);
      }
      out += "}}";
    }
  }

  // Factory items carry no instrument or params, unlike those of a bank.
  static void appendFactoryPresets(std::string& out) {
    for (uint32_t i = 0; i < HALVO_FACTORY_PRESET_COUNT; ++i) {
      if (i != 0) out += ',';
      out += "{\"id\":";
      jsonAppendQuoted(out, HALVO_FACTORY_PRESETS[i].id);
      out += ",\"name\":";
      jsonAppendQuoted(out, HALVO_FACTORY_PRESETS[i].name);
      out += '}';
    }
  }

  // Held by reference, so the host has to outlive this object.
  BankControlHost& host_;
  // A copy, so the settings passed in may be a temporary, as they are in the one-argument
  // makeBankControl.
  const HostedBankSettings hosted_;
  bool runtimeActive_ = false;
  std::string source_;
  std::string locator_;
  // The sha256 given with the request, kept so that a preset can ask for the same pack again.
  std::string pin_;
  std::string requestedInstrument_;
  std::string instrumentId_;
  std::string instrumentName_;
  std::string instrumentList_;
  // Kept as received in the reply and split only when a state message is written.
  std::vector<std::string> positioningLines_;
  std::vector<BankControlPreset> presets_;
  std::string selectedPresetId_;
  SamplerPadOverrides pads_;
  std::string lastFetchError_;
};

}  // namespace

std::unique_ptr<BankControl> makeBankControl(BankControlHost& host) {
  return makeBankControl(host, HostedBankSettings{});
}

std::unique_ptr<BankControl> makeBankControl(BankControlHost& host, const HostedBankSettings& hosted) {
  return std::make_unique<HalvoBankControl>(host, hosted);
}

}  // namespace halvo
