#pragma once
// Hosted sound packs: a zip archive served over HTTPS and pinned by the
// SHA-256 of its bytes, unpacked once into the per-user cache
//   <user data folder>/Halvo/banks/<pin>
// and trusted from then on as it stands.

#include <string>

namespace halvo {

// What a fetch may be told besides the URL and the pin. Only tests change
// it (their own cache root, CA bundle and short time-outs); the product uses
// the defaults.
struct HostedBankSettings {
  std::string cacheRoot;  // empty: hostedBankCacheRoot()
  std::string caBundle;   // empty: the system's certificate authorities
  double noProgressSeconds = 30.0;
  double totalSeconds = 300.0;
};

// UI thread. The cache root, created with its parents when missing; empty
// when there is no user data folder or the folder cannot be created.
std::string hostedBankCacheRoot();

// UI thread; blocks for the whole download. True with `folder` = the pack's
// cache folder (found there, or downloaded, checked against the pin and
// unpacked); false with `error` saying why and `folder` empty. A failed fetch
// never touches a pack already in the cache.
bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& folder, std::string& error);
bool fetchHostedBank(const std::string& url, const std::string& pin, std::string& folder, std::string& error,
                     const HostedBankSettings& settings);

// UI thread. This build has no folder picker: always false, `path` empty and
// `error` "this build has no folder picker".
bool pickBankFolder(std::string& path, std::string& error);

}  // namespace halvo
