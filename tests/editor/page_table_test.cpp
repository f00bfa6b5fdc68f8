// The page keeps its own copy of the parameter table (the hello carries only
// values); this holds that copy to the plug-in's, so the two cannot drift.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/params.h"

namespace {

std::string pageSource() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/editor/ui/params.mjs");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The quoted strings of `export const NAME = [...]`.
std::vector<std::string> pageList(const std::string& source, const std::string& name) {
  std::vector<std::string> out;
  const std::regex list("export const " + name + " = \\[([^\\]]*)\\]");
  std::smatch m;
  if (!std::regex_search(source, m, list)) return out;
  const std::string body = m[1];
  const std::regex item("\"([^\"]*)\"");
  for (std::sregex_iterator it(body.begin(), body.end(), item), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

std::vector<std::string> options(const halvo_param_desc& p) {
  return std::vector<std::string>(p.options, p.options + p.optionCount);
}

TEST(PageParameterTable, MatchesThePluginsTable) {
  const std::string source = pageSource();
  ASSERT_FALSE(source.empty());
  // row(key, group, label, kind, min, max[, unit[, OPTIONS]])
  const std::regex row(
      "row\\(\"([^\"]+)\", \"[^\"]+\", \"[^\"]*\", \"(list|range)\", ([-0-9.e]+), ([-0-9.e]+)"
      "(?:, \"([^\"]*)\")?(?:, ([A-Z]+))?\\)");
  std::vector<std::smatch> rows;
  for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it) rows.push_back(*it);
  ASSERT_EQ(rows.size(), HALVO_PARAM_COUNT);
  for (uint32_t i = 0; i < HALVO_PARAM_COUNT; ++i) {
    const halvo_param_desc& p = HALVO_PARAMS[i];
    const std::smatch& r = rows[i];
    SCOPED_TRACE(p.key);
    EXPECT_EQ(r[1].str(), p.key);
    // The group is the page's layout ("Master level" sits with the global
    // controls), so only what the values mean is compared.
    EXPECT_EQ(r[2].str(), p.kind == halvo_param_kind::list ? "list" : "range");
    EXPECT_EQ(std::stod(r[3].str()), p.min);
    EXPECT_EQ(std::stod(r[4].str()), p.max);
    EXPECT_EQ(r[5].str(), p.units);
    if (p.kind == halvo_param_kind::list) {
      ASSERT_TRUE(r[6].matched);
      EXPECT_EQ(pageList(source, r[6].str()), options(p));
    }
  }
}

}  // namespace
