// TypeScript clients generated from the real server's /v2/openapi.json, each by another
// generator, compiled under tsc --strict, run their programs (v2_client*/main.ts) against
// that server: none holds a media type, cast or guard of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;

// The node_modules folder a tool of scripts/setup-validators.sh lies in.
fs::path ModulesOf(const std::string& ATool) {
  fs::path modules = fs::path(ATool);
  while (modules.has_parent_path() && modules != modules.root_path() && modules.filename() != "node_modules")
    modules = modules.parent_path();
  return modules;
}

class E2EV2ClientTest : public ::testing::Test {
 protected:
  // Copies the program of ASources beside the server's description, generates the client
  // by the command AGenerate gives (for the folder and the server's base URL), compiles it
  // and runs it.
  void GenerateCompileAndRun(const std::string& AGenerator, const std::vector<std::string>& APackages,
                             const std::string& ASources, const std::vector<std::string>& AFiles,
                             const std::function<std::vector<std::string>(const std::string&, const std::string&)>& AGenerate) {
    const std::string compiler = FindValidator("tsc");
    const std::string node = FindValidator("node");
    if (AGenerator.empty() || compiler.empty() || node.empty())
      GTEST_SKIP() << "node, the generator or typescript is not installed: scripts/setup-validators.sh installs them";
    // The generator's client library lies beside it, in the same node_modules.
    const fs::path modules = ModulesOf(AGenerator);
    for (const std::string& package : APackages) ASSERT_TRUE(fs::exists(modules / package)) << modules / package;

    E2EServer server;
    server.Start();
    TempFolder folder;
    HttpReply description = SendOnce(server.RESTPort(), "GET", "/v2/openapi.json");
    ASSERT_EQ(description.Status, 200);
    WriteFileBytes(folder.File("openapi.json"), description.Body);
    const fs::path sources = fs::path(TARVEX_TEST_SOURCE_DIR) / ASources;
    for (const std::string& file : AFiles) fs::copy_file(sources / file, folder.File(file));
    fs::create_directory_symlink(modules, folder.File("node_modules"));

    const std::string base = "http://127.0.0.1:" + std::to_string(server.RESTPort());
    const CommandResult generated = RunCommand(AGenerate(folder.Path(), base));
    ASSERT_EQ(generated.ExitCode, 0) << generated.Output;
    const CommandResult compiled = RunCommand({compiler, "-p", folder.Path()});
    ASSERT_EQ(compiled.ExitCode, 0) << compiled.Output;
    const CommandResult run = RunCommand({node, folder.File("out/main.js"), base});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("all steps passed"), std::string::npos) << run.Output;
  }
};

TEST_F(E2EV2ClientTest, AGeneratedClientServesAProgramWithoutCodeOfItsOwn) {
  const std::string generator = FindValidator("openapi-ts");
  GenerateCompileAndRun(generator, {"@hey-api/client-fetch"}, "v2_client", {"main.ts", "tsconfig.json"},
                        [&](const std::string& AFolder, const std::string&) -> std::vector<std::string> {
                          return {generator, "-i", AFolder + "openapi.json", "-o", AFolder + "gen", "-c",
                                  "@hey-api/client-fetch"};
                        });
}

// openapi-typescript's types of the description, served by openapi-fetch: the JSON of
// each answer is what a read gives, with no media type named.
TEST_F(E2EV2ClientTest, ATypedFetchClientReadsTheJSONOfEveryAnswerWithoutAMediaTypeNamed) {
  const std::string generator = FindValidator("openapi-typescript");
  GenerateCompileAndRun(generator, {"openapi-fetch"}, "v2_client_fetch", {"main.ts", "tsconfig.json"},
                        [&](const std::string& AFolder, const std::string&) -> std::vector<std::string> {
                          return {generator, AFolder + "openapi.json", "-o", AFolder + "gen/schema.ts"};
                        });
}

// orval's fetch client: every property's type has a name of its own, though names such as
// "Disc $" and "Disc %" differ only in punctuation.
TEST_F(E2EV2ClientTest, AnOrvalClientNamesEveryPropertysTypeApart) {
  const std::string generator = FindValidator("orval");
  // The generator writes the server's URL into the client it makes.
  GenerateCompileAndRun(generator, {}, "v2_client_orval", {"main.ts", "tsconfig.json", "orval.config.cjs"},
                        [&](const std::string& AFolder, const std::string& ABase) -> std::vector<std::string> {
                          return {"env", "TARVEX_V2_URL=" + ABase, generator, "--config", AFolder + "orval.config.cjs"};
                        });
}

}  // namespace
}  // namespace tarvex::server::testing
