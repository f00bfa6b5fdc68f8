/*
 * Turns a URL and a pinned SHA-256 into a local pack folder. The pin serves twice, as the check on
 * the downloaded bytes and as the name of the cache folder, so a folder already there ends the
 * fetch before the URL is looked at or the network used. Otherwise the archive is downloaded into
 * memory, hashed, written and unpacked in a staging folder beside the cache entry, and moved into
 * place by a rename. A failure sets `error` and leaves `folder` empty, and one after staging has
 * begun also removes the staging folder.
 */
#include "banks/hosted_bank.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "banks/bank_files.h"
#include "platform/https_get.h"
#include "platform/random.h"
#include "platform/user_folders.h"
#include "platform/zip_extract.h"
#include "plugin/state_document.h"

namespace halvo {

namespace fs = std::filesystem;

namespace {

// The same 64-digit rule as a stored bank reference's digest.
bool isPin(const std::string& pin) { return pin.size() == 64 && isSha256Hex(pin.c_str()); }

// The folder with its parents; true when a folder is there afterwards.
bool makeFolders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // symlink_status does not follow links, so a path that is itself a link to a directory gives
  // false.
  return !ec && fs::is_directory(fs::symlink_status(path, ec));
}

void removeItem(const std::string& path) {
  // Errors are dropped, and a missing path is not one, so callers can clean up without checking
  // first. Links are removed, not followed.
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool itemExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The "x" mode makes fopen fail when the file already exists, so nothing is overwritten.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (file == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write; it
  // also flushes, so its failure counts as a failed write.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

// The staging folder itself when bank.json lies at its top; else its one
// folder whose name does not start with "."; else the staging folder.
std::string packRootIn(const std::string& staging) {
  if (itemExists(joinPath(staging, "bank.json"))) return staging;
  std::string single;
  int folders = 0;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    if (it->symlink_status(typeError).type() != fs::file_type::directory) continue;
    ++folders;
    single = it->path().string();
  }
  // With `strings/` and `.extra/` the count is 1 and `strings/` is the root; with `strings/` and
  // `more/` it is 2 and the staging folder is used, as it is when the listing fails partway.
  return folders == 1 && !ec ? single : staging;
}

}  // namespace

std::string hostedBankCacheRoot() {
  std::string base = platform::userDataFolder();
  if (base.empty()) return {};
  std::string root = joinPath(joinPath(base, "Halvo"), "banks");
  return makeFolders(root) ? root : std::string();
}

bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& folder, std::string& error) {
  return fetchHostedBank(url, pin, folder, error, HostedBankSettings{});
}

bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& folder, std::string& error,
                     const HostedBankSettings& settings) {
  folder.clear();
  error.clear();
  // Checked before anything else because the pin becomes part of a path below.
  if (!isPin(pin)) {
    error = "a hosted bank must pin a 64-hex sha256";
    return false;
  }
  std::string root = settings.cacheRoot.empty() ? hostedBankCacheRoot()
                                                : (makeFolders(settings.cacheRoot) ? settings.cacheRoot : "");
  if (root.empty()) {
    error = "cannot create the bank cache directory";
    return false;
  }
  const std::string cacheFolder = root + "/" + pin;
  {
    std::error_code ec;
    // A directory with this name is the whole test; its content is not hashed again. This relies
    // on the rename at the end, which gives an entry its final name only after unpacking has
    // succeeded.
    if (fs::is_directory(fs::status(cacheFolder, ec))) {
      folder = cacheFolder;
      return true;
    }
  }

  std::string scheme;
  if (!platform::urlScheme(url, scheme)) {
    error = "hosted bank url is not a valid URL";
    return false;
  }
  if (scheme != "https") {
    error = "hosted banks must be served over https";
    return false;
  }

  platform::HttpsGetSettings get;
  get.caBundle = settings.caBundle;
  get.noProgressSeconds = settings.noProgressSeconds;
  get.totalSeconds = settings.totalSeconds;
  std::vector<uint8_t> bytes;
  std::string recorded;
  // An empty body counts as a failed download even when the request itself succeeded.
  if (!platform::httpsGet(url, get, bytes, recorded) || bytes.empty()) {
    error = recorded.empty() ? "download failed" : recorded;
    return false;
  }

  const std::string digest = sha256Hex(bytes.data(), bytes.size());
  // Compared as exact text, and sha256Hex writes lower-case digits, so the pin has to be in lower
  // case to match.
  if (digest != pin) {
    error = "downloaded bytes hash to " + digest.substr(0, 16) + "\xE2\x80\xA6 which does not match the pinned sha256";
    return false;
  }

  uint32_t number = 0;
  if (!platform::randomBelow(1000000, number)) {
    error = "cannot create the staging directory";
    return false;
  }
  // A sibling of the cache entry, because the rename cannot move a folder to another file system.
  // The random suffix keeps separate fetches of one pin apart.
  const std::string staging = cacheFolder + ".staging-" + std::to_string(number);
  removeItem(staging);
  if (!makeFolders(staging)) {
    removeItem(staging);
    error = "cannot create the staging directory";
    return false;
  }
  const std::string zipPath = staging + "/bank.zip";
  if (!writeFile(zipPath, bytes)) {
    removeItem(staging);
    error = "cannot write the downloaded archive";
    return false;
  }
  const platform::ZipExtractResult unpacked = platform::extractZip(zipPath, staging);
  if (unpacked == platform::ZipExtractResult::cannotStart) {
    removeItem(staging);
    error = "cannot unpack the downloaded archive";
    return false;
  }
  {
    std::error_code ec;
    // The archive lies in the folder being unpacked, so it has to go before that folder can become
    // the pack.
    fs::remove(zipPath, ec);
  }
  if (unpacked != platform::ZipExtractResult::ok) {
    removeItem(staging);
    error = "the downloaded archive is not a readable zip";
    return false;
  }

  const std::string packRoot = packRootIn(staging);
  // Only a directory counted as a cache hit, so a plain file or a dangling link may still hold the
  // name; a folder cannot be renamed over either.
  removeItem(cacheFolder);
  std::error_code moveError;
  fs::rename(packRoot, cacheFolder, moveError);
  if (moveError) {
    removeItem(staging);
    error = "cannot move the unpacked bank into the cache";
    return false;
  }
  // When the root was a subfolder, this clears what lay beside it; when staging itself was
  // renamed, there is nothing left to remove.
  removeItem(staging);
  folder = cacheFolder;
  return true;
}

bool pickBankFolder(std::string& path, std::string& error) {
  path.clear();
  error = "this build has no folder picker";
  return false;
}

}  // namespace halvo
