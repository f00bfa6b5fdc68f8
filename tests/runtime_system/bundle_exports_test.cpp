// The system library's hooks for a host that embeds the runtime are exported
// from the product bundle, and are null or 0 when it loads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <set>
#include <string>

namespace {

// Checks the built shared object from outside, first by listing its dynamic symbols with nm, then
// by loading it and reading the hook variables through dlsym.
const std::string kModule = std::string(ORVANE_BUNDLE_DIR) + "/Contents/" ORVANE_ARCH "-linux/Orvane.so";

TEST(BundleExports, HooksAreInTheDynamicSymbolTable) {
  FILE* nm = popen(("nm -D --defined-only '" + kModule + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, nm)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    // The name follows the last space. Without a space, rfind gives npos, and adding 1 wraps to 0,
    // which keeps the whole line.
    names.insert(l.substr(l.rfind(' ') + 1));
  }
  ASSERT_EQ(pclose(nm), 0);
  for (const char* name : {"lmr_process_exit_hook", "lmr_stdin_destroy_hook", "lmr_process_in_exit", "GetPluginFactory"})
    EXPECT_TRUE(names.count(name)) << name;
}

TEST(BundleExports, HooksAreNullAndTheFlagZeroAtLoad) {
  void* module = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // dlsym yields the address of the variable, hence the extra pointer level: the address must not
  // be null, the hook stored there must be.
  auto* exitHook = static_cast<void (**)(double)>(dlsym(module, "lmr_process_exit_hook"));
  auto* stdinHook = static_cast<void (**)(void)>(dlsym(module, "lmr_stdin_destroy_hook"));
  auto* inExit = static_cast<uint8_t*>(dlsym(module, "lmr_process_in_exit"));
  ASSERT_NE(exitHook, nullptr);
  ASSERT_NE(stdinHook, nullptr);
  ASSERT_NE(inExit, nullptr);
  EXPECT_EQ(*exitHook, nullptr);
  EXPECT_EQ(*stdinHook, nullptr);
  EXPECT_EQ(*inExit, 0);
  dlclose(module);
}

}  // namespace
