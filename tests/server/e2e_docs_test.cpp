// The documentation as its readers use it: README.md, CHANGELOG.md and docs/.
// Every shell block runs as written against a demo of scripts/run-demo.sh, one
// shell per page from a fresh demo, blocks in their order, under set -e with
// curl failing on refusals; a block marked "<!-- not run: why -->" is passed
// over, and an "<!-- output -->" text block after a block names lines its
// output holds. The demo listens on the test's own ports, so the demo's
// default ports in the blocks' URLs are read as those.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/demo_run.h"
#include "support/e2e_server.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;

// The pages, by their path in the sources.
std::vector<std::string> Pages() {
  std::vector<std::string> pages = {"README.md", "CHANGELOG.md"};
  std::vector<std::string> docs;
  for (const auto& entry : fs::directory_iterator(SourceRoot() + "/docs"))
    if (entry.path().extension() == ".md") docs.push_back("docs/" + entry.path().filename().string());
  std::sort(docs.begin(), docs.end());
  pages.insert(pages.end(), docs.begin(), docs.end());
  return pages;
}

std::vector<std::string> Lines(const std::string& APage) {
  std::istringstream text(ReadFileBytes(SourceRoot() + "/" + APage));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string Trimmed(const std::string& AText) {
  const size_t start = AText.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return AText.substr(start, AText.find_last_not_of(" \t\r") - start + 1);
}

// One fenced block of a page.
struct Block {
  int Line = 0;
  // The word after the opening fence: sh, ini, text, ...
  std::string Kind;
  std::string Text;
  // The comment line right above the fence, when there is one.
  std::string Mark;
};

// The fenced blocks of a page; AFaults gets what is not written as the pages
// are: an indented code block, a fence without its kind, a fence left open.
std::vector<Block> Blocks(const std::string& APage, std::vector<std::string>* AFaults = nullptr) {
  const std::vector<std::string> lines = Lines(APage);
  std::vector<Block> blocks;
  const auto fault = [&](size_t ALine, const std::string& AWhat) {
    if (AFaults) AFaults->push_back(APage + ":" + std::to_string(ALine + 1) + ": " + AWhat);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trimmed(lines[i]);
    if (line.rfind("```", 0) != 0) {
      if (i > 0 && Trimmed(lines[i - 1]).empty() && lines[i].rfind("    ", 0) == 0 && !line.empty())
        fault(i, "an indented code block (fence it, with its kind)");
      continue;
    }
    Block block;
    block.Line = static_cast<int>(i) + 1;
    block.Kind = Trimmed(line.substr(3));
    if (block.Kind.empty()) fault(i, "a fence without its kind (sh, ini, text, ...)");
    for (size_t above = i; above-- > 0;) {
      const std::string mark = Trimmed(lines[above]);
      if (mark.empty()) continue;
      if (mark.rfind("<!--", 0) == 0) block.Mark = mark;
      break;
    }
    const size_t indent = lines[i].find('`');
    // A block inside a list item is indented with its fence.
    for (++i; i < lines.size() && Trimmed(lines[i]) != "```"; ++i)
      block.Text += lines[i].substr(std::min({indent, lines[i].find_first_not_of(' '), lines[i].size()})) + "\n";
    if (i == lines.size()) fault(static_cast<size_t>(block.Line - 1), "a fence left open");
    blocks.push_back(block);
  }
  return blocks;
}

bool IsShell(const Block& ABlock) {
  return ABlock.Kind == "sh";
}

const std::regex kNotRun(R"(^<!-- not run: (\S.*\S) -->$)");

bool NotRun(const Block& ABlock) {
  return std::regex_match(ABlock.Mark, kNotRun);
}

bool IsOutput(const Block& ABlock) {
  return ABlock.Mark == "<!-- output -->";
}

std::string PageName(const ::testing::TestParamInfo<std::string>& AInfo) {
  std::string name = AInfo.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

TEST(Documentation, EveryBlockIsFencedWithItsKindAndEveryMarkHasItsPlace) {
  const std::set<std::string> kinds = {"sh", "ini", "yaml", "text", "json", "xml"};
  std::vector<std::string> faults;
  int shell = 0;
  for (const std::string& page : Pages()) {
    const std::vector<Block> blocks = Blocks(page, &faults);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const Block& block = blocks[i];
      const std::string where = page + ":" + std::to_string(block.Line) + ": ";
      if (!block.Kind.empty() && !kinds.count(block.Kind)) faults.push_back(where + "a block of kind " + block.Kind);
      if (IsShell(block)) ++shell;
      // The test reads the demo's ports only behind 127.0.0.1: another name would reach this machine's own.
      if (IsShell(block) && !NotRun(block) && block.Text.find("localhost") != std::string::npos)
        faults.push_back(where + "a block that runs and names localhost (127.0.0.1 is the demo's address)");
      if (block.Mark.empty()) continue;
      if (NotRun(block) && !IsShell(block)) faults.push_back(where + "a \"not run\" mark on a block that is no shell");
      if (IsOutput(block) && (block.Kind != "text" || i == 0 || !IsShell(blocks[i - 1]) || NotRun(blocks[i - 1])))
        faults.push_back(where + "an output block that follows no shell block that runs");
      if (!NotRun(block) && !IsOutput(block))
        faults.push_back(where + "a mark that is neither \"<!-- not run: why -->\" nor \"<!-- output -->\": " +
                         block.Mark);
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_GT(shell, 0);
}

// A heading's anchor as the pages' viewers make it.
std::string Anchor(const std::string& AHeading) {
  std::string anchor;
  for (char c : AHeading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(u));
    else if (c == ' ') anchor += '-';
  }
  return anchor;
}

std::set<std::string> Anchors(const std::string& APage) {
  std::set<std::string> anchors;
  bool fenced = false;
  for (const std::string& line : Lines(APage)) {
    if (Trimmed(line).rfind("```", 0) == 0) fenced = !fenced;
    if (fenced || line.rfind('#', 0) != 0) continue;
    anchors.insert(Anchor(Trimmed(line.substr(line.find_first_not_of('#')))));
  }
  return anchors;
}

TEST(Documentation, EveryLinkReachesItsPageAndHeading) {
  const std::regex link(R"(\]\(([^)\s]+)\))");
  std::vector<std::string> faults;
  int links = 0;
  for (const std::string& page : Pages()) {
    const std::string text = ReadFileBytes(SourceRoot() + "/" + page);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) continue;
      ++links;
      const size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path resolved = file.empty() ? fs::path(page) : fs::path(page).parent_path() / file;
      const std::string relative = resolved.lexically_normal().string();
      if (!fs::exists(SourceRoot() + "/" + relative)) {
        faults.push_back(page + ": " + target + ": no such file");
        continue;
      }
      if (hash != std::string::npos && !Anchors(relative).count(target.substr(hash + 1)))
        faults.push_back(page + ": " + target + ": no such heading");
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_GT(links, 0);
}

// The text with the demo's default ports read as the test demo's.
std::string OnPorts(std::string AText, const DemoPorts& APorts) {
  const std::pair<std::string, uint16_t> ports[] = {
      {"127.0.0.1:8080", APorts.REST},
      {"127.0.0.1:21501", APorts.Script},
      {"127.0.0.1:21502", APorts.Messaging},
      {"127.0.0.1:9431", APorts.Metrics},
  };
  for (const auto& [fixed, port] : ports)
    for (size_t at = AText.find(fixed); at != std::string::npos; at = AText.find(fixed, at + 1))
      AText.replace(at, fixed.size(), "127.0.0.1:" + std::to_string(port));
  return AText;
}

class DocumentationOnTheDemo : public ::testing::TestWithParam<std::string> {};

TEST_P(DocumentationOnTheDemo, ShellBlocksRunAsWritten) {
  const std::string page = GetParam();
  const std::vector<Block> blocks = Blocks(page);
  std::vector<size_t> runs;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (IsShell(blocks[i]) && !NotRun(blocks[i])) runs.push_back(i);
  if (runs.empty()) GTEST_SKIP() << page << " has no shell block that runs";

  TempFolder root;
  THeldPort rest, script, messaging, metrics;
  DemoRun demo(root.Path() + "demo", {rest.Port(), script.Port(), messaging.Port(), metrics.Port()});
  demo.Start();
  // Each block's output follows a line of its own, so that each can be told apart.
  std::string program = "set -euo pipefail\nblock=none\ntrap 'echo \"[the block of line $block failed]\"' ERR\n";
  for (size_t i : runs) {
    const std::string line = std::to_string(blocks[i].Line);
    program += "echo '@@ block " + line + "'\nblock=" + line + "\n" + OnPorts(blocks[i].Text, demo.Ports());
  }
  const CommandResult result = RunBash(program, root.Path(), {CurlFailsOnRefusals(root.Path())});
  EXPECT_EQ(result.Code, 0) << page << "\n" << result.Output;

  for (size_t i = 1; i < blocks.size(); ++i) {
    if (!IsOutput(blocks[i])) continue;
    const std::string start = "@@ block " + std::to_string(blocks[i - 1].Line) + "\n";
    const size_t from = result.Output.find(start);
    ASSERT_NE(from, std::string::npos) << page << ":" << blocks[i - 1].Line;
    const std::string output = result.Output.substr(from + start.size(),
                                                    result.Output.find("@@ block ", from + start.size()) - from -
                                                        start.size());
    std::istringstream expected(blocks[i].Text);
    for (std::string line; std::getline(expected, line);) {
      if (Trimmed(line).empty()) continue;
      EXPECT_NE(output.find(Trimmed(line)), std::string::npos)
          << page << ":" << blocks[i].Line << ": the output of the block above lacks \"" << Trimmed(line) << "\"\n"
          << output;
    }
  }
  EXPECT_EQ(demo.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, DocumentationOnTheDemo, ::testing::ValuesIn(Pages()), PageName);

}  // namespace
}  // namespace tarvex::server::testing
